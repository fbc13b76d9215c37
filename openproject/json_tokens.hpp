#pragma once
// The tokens of one JSON text as RapidJSON's reader found them: a flat list that the record
// readers walk, and walk again for values that they try in several shapes. Tokenising first and
// reading afterwards keeps the readers free of parser state and makes skipping a value O(1).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferndocket::json {

// Arrays and objects may nest this deep, the outermost counting as the first.
inline constexpr size_t MAX_NESTING = 127;

// The most tokens (values, keys and brackets) that one text may hold; a text with more is
// refused at the token that would pass the bound. A page of 1,000 time entries is about 1 MB
// and 100,000 tokens, a work package a few thousand tokens at the most: real answers stay ten
// times below (the program asks for no page size, so pages come in the server's default size).
// The bound keeps the tokens of any text within 8 MiB, where 64 MiB of "[]," would otherwise
// make 45 million of them (360 MB).
inline constexpr size_t MAX_TOKENS = size_t{1} << 20;

enum class TokenKind : uint8_t {
    Null,
    False,
    True,
    Number,
    String,
    Key,
    ObjectStart,
    ObjectEnd,
    ArrayStart,
    ArrayEnd,
};

// One token, eight bytes, so that the tokens of a dense text take little more than the text.
// `position` locates it in the JSON text so that a failure at this token can name where reading
// stopped: for String and Key tokens it is the offset of the opening quote (their end is found
// only when needed, see TokenizedJson::end_of), for every other token the offset just after it.
// The text of a String or Key is decoded in place just after its opening quote, and a Number's
// stays where it stood, ending at its position: see TokenizedJson::text_of.
struct Token {
    TokenKind kind : 4 = TokenKind::Null;
    uint32_t position : 28 = 0;
    // Number, String, Key: length of the text. ObjectStart, ArrayStart: index of the matching
    // end token, or UNCLOSED when the text stopped before it. ObjectEnd, ArrayEnd: the number of
    // members or elements.
    uint32_t size = 0;

    static constexpr uint32_t UNCLOSED = UINT32_MAX;
};
static_assert(sizeof(Token) == 8);

// Malformed JSON, too deep nesting, too many tokens or characters after the value. `offset` is the
// offset just after the character at which the problem was found.
struct SyntaxError {
    std::string message;
    size_t offset = 0;
};

// Line (from 1) and column of the point just after `offset` bytes of `text`: the column is the
// number of characters of that line before the point, so the last character read is at that
// column, and the start of a line is column 0.
struct TextPosition {
    size_t line = 1;
    size_t column = 0;
};
[[nodiscard]] TextPosition position_at(std::string_view text, size_t offset);

// The memory behind a TokenizedJson, handed back and forth so that a thread reading answer
// after answer need not ask the system for fresh pages each time.
struct TokenStorage {
    std::string buffer;
    std::vector<Token> tokens;
};

// The tokens of a JSON text. When the text is malformed, `tokens` holds those read before the
// problem and `error` says what it was; readers that reach the end of the tokens then report it.
class TokenizedJson {
public:
    // `text` must outlive the result. `storage` is cleared and reused.
    [[nodiscard]] static TokenizedJson tokenize(std::string_view text, TokenStorage storage = {});

    // Gives the memory back for the next text.
    [[nodiscard]] TokenStorage release() &&;

    // The tokens of a text tokenized before, from what `release` gave back, for reading values
    // out of them later. The text itself is not kept: `end_of` answers 0, so a reader that fails
    // on these tokens cannot say where; only readers that cannot fail should use them.
    [[nodiscard]] static TokenizedJson adopt(TokenStorage storage);

    [[nodiscard]] std::span<const Token> tokens() const { return storage_.tokens; }
    // The text of a Number, String or Key token, escapes decoded.
    [[nodiscard]] std::string_view text_of(const Token& token) const {
        const size_t start =
            token.kind == TokenKind::Number ? token.position - token.size : token.position + 1;
        return {storage_.buffer.data() + start, token.size};
    }
    [[nodiscard]] const std::optional<SyntaxError>& error() const { return error_; }

    // The offset just after the token in the text.
    [[nodiscard]] size_t end_of(const Token& token) const;

private:
    std::string_view text_;
    TokenStorage storage_;  // the text with its strings decoded in place, and the tokens
    std::optional<SyntaxError> error_;
};

}  // namespace ferndocket::json

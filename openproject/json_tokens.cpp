#include "openproject/json_tokens.hpp"

#include <rapidjson/error/error.h>
#include <rapidjson/reader.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstring>
#include <optional>

namespace ferndocket::json {

// RapidJSON's in-place stream over our token buffer, a type of its own so that the string scan
// below, which relies on the buffer's padding, serves this buffer only.
struct PaddedInsituStream : rapidjson::InsituStringStream {
    using rapidjson::InsituStringStream::GenericInsituStringStream;
};

}  // namespace ferndocket::json

namespace rapidjson {

template <>
struct StreamTraits<ferndocket::json::PaddedInsituStream> {
    enum { copyOptimization = 1 };
};

#if defined(__SSE2__)
// The run of a string up to its next quote, backslash or control character, taken sixteen
// bytes at a time: most strings of an answer are shorter than sixteen bytes, and RapidJSON
// reads such a string byte by byte. Unaligned reads may go up to 15 bytes past that character,
// at the latest past the first NUL after the text, which the buffer's padding covers. Used only
// where encodings are not checked (RapidJSON skips the scan otherwise), like its own SSE2 scan.
template <>
template <>
inline void GenericReader<UTF8<>, UTF8<>, CrtAllocator>::ScanCopyUnescapedString<
    ferndocket::json::PaddedInsituStream, ferndocket::json::PaddedInsituStream>(
    ferndocket::json::PaddedInsituStream& is, ferndocket::json::PaddedInsituStream&) {
    char* from = is.src_;
    char* to = is.dst_;
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i below_space = _mm_set1_epi8(0x1f);
    for (;;) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, below_space), below_space);
        const __m128i stops = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)), control);
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) {
            const auto length = static_cast<size_t>(__builtin_ctz(mask));
            // After an escape the text moves up in place; before one it stays where it is.
            if (to != from) std::memmove(to, from, length);
            from += length;
            to += length;
            break;
        }
        if (to != from) _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
        from += 16;
        to += 16;
    }
    is.src_ = from;
    is.dst_ = to;
}
#endif

}  // namespace rapidjson

namespace ferndocket::json {
namespace {

// RapidJSON reads past a truncated UTF-8 sequence by up to three bytes before it notices, and
// the string scan reads up to 15 bytes past the NUL that stops it at the latest; the buffer
// carries this many NUL bytes after the text so that those reads stay inside it.
constexpr size_t BUFFER_PADDING = 32;

// The longest text that can be tokenized: its offsets must fit in a token's 28 bits.
constexpr size_t MAX_TEXT_BYTES = (size_t{1} << 28) - 1;

// The recursive parser: a good deal faster than the iterative one, whose state machine costs
// more than the tokens themselves. Its recursion is bounded by the handler, which refuses to go
// deeper than MAX_NESTING levels, so it takes little of a thread's stack. Strings are decoded in
// place; numbers stay text. Characters after the value are checked by us.
constexpr unsigned BASE_FLAGS = unsigned{rapidjson::kParseInsituFlag} |
                                unsigned{rapidjson::kParseNumbersAsStringsFlag} |
                                unsigned{rapidjson::kParseStopWhenDoneFlag};
// For texts known to be valid UTF-8 the parser need not check strings byte by byte; the
// others are parsed checking, so that the problem is found where it is.
constexpr unsigned FAST_FLAGS = BASE_FLAGS;
constexpr unsigned VALIDATING_FLAGS = BASE_FLAGS | unsigned{rapidjson::kParseValidateEncodingFlag};

// Whether `text` may hold an escaped low surrogate, "\u" then "D" and "C" to "F" in either case:
// a quick look for the rare texts that can decode to bytes that are no UTF-8 (see below).
bool may_escape_low_surrogate(std::string_view text) {
    for (size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i + 1)) {
        if (text.size() - i < 4 || text[i + 1] != 'u' || (text[i + 2] | 0x20) != 'd') continue;
        const char third = static_cast<char>(text[i + 3] | 0x20);
        if (third >= 'c' && third <= 'f') return true;
    }
    return false;
}

// Receives RapidJSON's events and appends tokens. RapidJSON copies its in-place stream into the
// functions that read strings and numbers and writes it back afterwards, so during those events
// the stream still stands at the start of the token; during null, booleans and brackets it
// stands after the token.
class TokenHandler {
public:
    TokenHandler(std::vector<Token>& tokens, PaddedInsituStream& stream, std::string_view source)
        : tokens_(tokens),
          stream_(stream),
          source_(source),
          check_decoded_texts_(may_escape_low_surrogate(source)) {}

    bool Null() { return push(TokenKind::Null, stream_.Tell(), 0); }
    bool Bool(bool value) {
        return push(value ? TokenKind::True : TokenKind::False, stream_.Tell(), 0);
    }
    bool RawNumber([[maybe_unused]] const char* text, rapidjson::SizeType length, bool) {
        const size_t start = stream_.Tell();
        assert(offset_of(text) == start);  // where Token's text_of looks for it
        return push(TokenKind::Number, start + length, length);
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (check_decoded_texts_ && !decoded_as_utf8(text, length)) return false;
        assert(offset_of(text) == stream_.Tell() + 1);  // just after the opening quote
        return push(TokenKind::String, stream_.Tell(), length);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (check_decoded_texts_ && !decoded_as_utf8(text, length)) return false;
        assert(offset_of(text) == stream_.Tell() + 1);
        return push(TokenKind::Key, stream_.Tell(), length);
    }
    bool StartObject() { return open(TokenKind::ObjectStart); }
    bool EndObject(rapidjson::SizeType count) { return close(TokenKind::ObjectEnd, count); }
    bool StartArray() { return open(TokenKind::ArrayStart); }
    bool EndArray(rapidjson::SizeType count) { return close(TokenKind::ArrayEnd, count); }

    // Never called with kParseNumbersAsStringsFlag.
    bool Int(int) { return false; }
    bool Uint(unsigned) { return false; }
    bool Int64(int64_t) { return false; }
    bool Uint64(uint64_t) { return false; }
    bool Double(double) { return false; }

    bool nesting_exceeded() const { return nesting_exceeded_; }
    // The token that would have passed MAX_TOKENS, when one would have.
    const std::optional<Token>& refused_token() const { return refused_token_; }
    // The offset of the backslash of an escaped low surrogate that no high one went before.
    std::optional<size_t> lone_low_surrogate() const { return lone_low_surrogate_; }

private:
    size_t offset_of(const char* text) const { return static_cast<size_t>(text - stream_.head_); }
    bool push(TokenKind kind, size_t position, size_t size) {
        const Token token{kind, static_cast<uint32_t>(position), static_cast<uint32_t>(size)};
        if (tokens_.size() == MAX_TOKENS) {
            refused_token_ = token;
            return false;
        }
        tokens_.push_back(token);
        return true;
    }
    // RapidJSON refuses a high surrogate escape without its low one, yet decodes a lone low one
    // ("\udc00") to bytes that are no UTF-8 (ED B0..BF ..). The text itself is valid UTF-8 by
    // now, in which ED is followed by 80..9F only, so such bytes come from that escape alone.
    bool decoded_as_utf8(const char* text, size_t length) {
        const char* p = text;
        const char* const end = text + length;
        while ((p = static_cast<const char*>(std::memchr(p, '\xED', end - p))) != nullptr) {
            if (end - p >= 2 && static_cast<unsigned char>(p[1]) >= 0xA0) {
                lone_low_surrogate_ = find_lone_low_surrogate(stream_.Tell());
                return false;
            }
            ++p;
        }
        return true;
    }
    // The escape in the string whose opening quote is at `quote`.
    size_t find_lone_low_surrogate(size_t quote) const {
        const auto hex4 = [this](size_t at) {
            unsigned value = 0;
            std::from_chars(source_.data() + at, source_.data() + at + 4, value, 16);
            return value;
        };
        bool after_high = false;
        for (size_t i = quote + 1; i + 1 < source_.size() && source_[i] != '"';) {
            if (source_[i] != '\\') {
                after_high = false;
                ++i;
                continue;
            }
            if (source_[i + 1] != 'u') {
                after_high = false;
                i += 2;
                continue;
            }
            const unsigned code = hex4(i + 2);
            if (code >= 0xDC00 && code <= 0xDFFF && !after_high) return i;
            after_high = code >= 0xD800 && code <= 0xDBFF;
            i += 6;
        }
        return quote;  // not reached: the decoded bytes came from such an escape
    }
    bool open(TokenKind kind) {
        if (depth_ == MAX_NESTING) {
            nesting_exceeded_ = true;
            return false;
        }
        open_[depth_++] = static_cast<uint32_t>(tokens_.size());
        return push(kind, stream_.Tell(), Token::UNCLOSED);
    }
    bool close(TokenKind kind, rapidjson::SizeType count) {
        const auto end = static_cast<uint32_t>(tokens_.size());
        if (!push(kind, stream_.Tell(), count)) return false;
        tokens_[open_[--depth_]].size = end;
        return true;
    }

    std::vector<Token>& tokens_;
    PaddedInsituStream& stream_;
    std::string_view source_;
    std::optional<size_t> lone_low_surrogate_;
    // Whether decoded texts are looked at: only when the text may need it, since looking at
    // every one of them would make reading an answer nearly twice as slow.
    bool check_decoded_texts_;
    std::array<uint32_t, MAX_NESTING> open_{};
    size_t depth_ = 0;
    bool nesting_exceeded_ = false;
    std::optional<Token> refused_token_;
};

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p != end) {
        // Runs of ASCII 32 bytes at a time, then eight.
        while (end - p >= 32) {
            uint64_t blocks[4];
            std::memcpy(blocks, p, sizeof blocks);
            if (((blocks[0] | blocks[1] | blocks[2] | blocks[3]) & 0x8080808080808080u) != 0) {
                break;
            }
            p += 32;
        }
        while (end - p >= 8) {
            uint64_t block;
            std::memcpy(&block, p, 8);
            if ((block & 0x8080808080808080u) != 0) break;
            p += 8;
        }
        if (p == end) break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - p) < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (size_t i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
        p += length;
    }
    return true;
}

// Our wording for RapidJSON's parse errors. `at_end` says the text ended where the problem was
// found.
std::string syntax_message(rapidjson::ParseErrorCode code, bool at_end, char found) {
    using namespace rapidjson;
    switch (code) {
        case kParseErrorDocumentEmpty:
        case kParseErrorValueInvalid:
            return at_end ? "EOF while parsing a value" : "expected value";
        case kParseErrorObjectMissName:
            return at_end ? "EOF while parsing an object" : "key must be a string";
        case kParseErrorObjectMissColon:
            return at_end ? "EOF while parsing an object" : "expected `:`";
        case kParseErrorObjectMissCommaOrCurlyBracket:
            return at_end ? "EOF while parsing an object" : "expected `,` or `}`";
        case kParseErrorArrayMissCommaOrSquareBracket:
            return at_end ? "EOF while parsing a list" : "expected `,` or `]`";
        case kParseErrorStringUnicodeEscapeInvalidHex:
            return at_end ? "EOF while parsing a string" : "invalid escape";
        case kParseErrorStringUnicodeSurrogateInvalid:
            return "lone surrogate in hex escape";
        case kParseErrorStringEscapeInvalid:
            if (static_cast<unsigned char>(found) < 0x20) {
                return "control character (\\u0000-\\u001F) found while parsing a string";
            }
            return at_end ? "EOF while parsing a string" : "invalid escape";
        case kParseErrorStringMissQuotationMark:
            return at_end ? "EOF while parsing a string"
                          : "control character (\\u0000-\\u001F) found while parsing a string";
        case kParseErrorStringInvalidEncoding:
            return "invalid UTF-8 in string";
        case kParseErrorNumberTooBig:
            return "number out of range";
        case kParseErrorNumberMissFraction:
        case kParseErrorNumberMissExponent:
            return at_end ? "EOF while parsing a value" : "invalid number";
        default:
            return "invalid JSON";
    }
}

std::string token_limit_message() {
    return "token limit exceeded: more than " + std::to_string(MAX_TOKENS) +
           " values, keys and brackets";
}

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

TextPosition position_at(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    TextPosition position;
    size_t line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    // Characters, not bytes: UTF-8 continuation bytes do not start a character.
    for (size_t i = line_start; i < offset; ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position.column;
    }
    return position;
}

size_t TokenizedJson::end_of(const Token& token) const {
    if (token.kind != TokenKind::String && token.kind != TokenKind::Key) return token.position;
    // The string was read whole, so its closing quote is there.
    size_t i = token.position + 1;
    while (i < text_.size() && text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
    return std::min(i + 1, text_.size());
}

TokenStorage TokenizedJson::release() && {
    return std::move(storage_);
}

TokenizedJson TokenizedJson::adopt(TokenStorage storage) {
    TokenizedJson result;
    result.storage_ = std::move(storage);
    return result;
}

TokenizedJson TokenizedJson::tokenize(std::string_view text, TokenStorage storage) {
    TokenizedJson result;
    result.text_ = text;
    result.storage_ = std::move(storage);
    std::string& buffer = result.storage_.buffer;
    std::vector<Token>& tokens = result.storage_.tokens;
    tokens.clear();
    if (text.size() > MAX_TEXT_BYTES) {
        result.error_ = SyntaxError{
            "JSON text of " + std::to_string(text.size()) + " bytes is too large to read", 0};
        return result;
    }
    buffer.reserve(text.size() + BUFFER_PADDING);
    buffer.assign(text);
    buffer.append(BUFFER_PADDING, '\0');
    // Every token takes at least one byte of the text, so this is room for all of them: the
    // tokens never move, and the pages that a text does not fill are never touched.
    tokens.reserve(std::min(text.size(), MAX_TOKENS));

    PaddedInsituStream stream(buffer.data());
    TokenHandler handler(tokens, stream, text);
    rapidjson::Reader reader;
    const rapidjson::ParseResult parsed = is_valid_utf8(text)
                                              ? reader.Parse<FAST_FLAGS>(stream, handler)
                                              : reader.Parse<VALIDATING_FLAGS>(stream, handler);
    if (parsed.IsError()) {
        const size_t offset = parsed.Offset();
        if (handler.nesting_exceeded()) {
            // The parser stands after the bracket that went one level too deep.
            result.error_ = SyntaxError{"recursion limit exceeded", offset};
        } else if (const auto& refused = handler.refused_token()) {
            // After the token that would have passed the bound. The parser stands there, except
            // after a number, which it reports at its start, and after a string, whose end only
            // the parser knows.
            const bool string =
                refused->kind == TokenKind::String || refused->kind == TokenKind::Key;
            result.error_ = SyntaxError{token_limit_message(), string ? offset : refused->position};
        } else if (const auto escape = handler.lone_low_surrogate()) {
            result.error_ = SyntaxError{"lone surrogate in hex escape", *escape + 1};
        } else {
            const bool at_end = offset >= text.size();
            const char found = at_end ? '\0' : text[offset];
            result.error_ = SyntaxError{syntax_message(parsed.Code(), at_end, found),
                                        at_end ? text.size() : offset + 1};
        }
        return result;
    }
    for (size_t i = stream.Tell(); i < text.size(); ++i) {
        if (!is_json_space(text[i])) {
            result.error_ = SyntaxError{"trailing characters", i + 1};
            break;
        }
    }
    return result;
}

}  // namespace ferndocket::json

#pragma once
// The quoted form in which messages and debug output show texts that came from outside: between
// double quotes, with backslash escapes for quotes, backslashes, tab, CR, LF and NUL, and
// \u{hex} for every other character that is not printable or that extends a grapheme.

#include <cstddef>
#include <string>
#include <string_view>

namespace ferndocket {

// The most of a text from outside that a message quotes. A message shows what an answer held
// where it did not fit (a value of the wrong kind or form, the body of an error answer); real
// ones are a few kilobytes at most, and a text of megabytes must not make a message of many
// times its size: the quoted form takes up to six bytes for one.
inline constexpr size_t kMaxQuotedBytes = size_t{64} << 10;

// Bytes that are not valid UTF-8 are shown as U+FFFD.
[[nodiscard]] std::string quoted(std::string_view utf8_text);
// Exact-match overloads, so that an unqualified call with a std::string or a literal never
// picks std::quoted through argument-dependent lookup.
[[nodiscard]] inline std::string quoted(const std::string& utf8_text) {
    return quoted(std::string_view(utf8_text));
}
[[nodiscard]] inline std::string quoted(const char* utf8_text) {
    return quoted(std::string_view(utf8_text));
}

// Like `quoted`, but each byte that is not part of valid UTF-8 is written as \xHH (upper-case hex),
// for operating-system strings such as environment values.
[[nodiscard]] std::string quoted_bytes(std::string_view bytes);

// The longest beginning of `text` of at most `limit` bytes that ends where a UTF-8 character
// starts; all of it when it is not longer.
[[nodiscard]] std::string_view utf8_beginning(std::string_view text, size_t limit);

// " and {left_out} more bytes left out", said after a text cut short; empty for 0.
[[nodiscard]] std::string left_out_note(size_t left_out);

// `quoted` of at most kMaxQuotedBytes of the text, cut by utf8_beginning, and the left_out_note
// of the bytes cut off plus `left_out`, bytes that followed the text and were dropped before.
[[nodiscard]] std::string quoted_beginning(std::string_view utf8_text, size_t left_out = 0);

// Appends the escaped form of one code point, without surrounding quotes.
void append_escaped_code_point(std::string& out, char32_t code_point);

}  // namespace ferndocket

#pragma once
// The quoted form in which messages and debug output show texts that came from outside: between
// double quotes, with backslash escapes for quotes, backslashes, tab, CR, LF and NUL, and
// \u{hex} for every other character that is not printable or that extends a grapheme.

#include <string>
#include <string_view>

namespace ferndocket {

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

// Appends the escaped form of one code point, without surrounding quotes.
void append_escaped_code_point(std::string& out, char32_t code_point);

}  // namespace ferndocket

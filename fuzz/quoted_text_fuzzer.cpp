// The quoted form in which messages show texts from outside.

#include "config/utf8_text.hpp"
#include "fuzz/fuzz_check.hpp"
#include "support/quoted.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace ferndocket;

namespace {

// Between double quotes, valid UTF-8, on one line, and every quote or backslash inside is part
// of an escape.
void check_quoted(const std::string& out) {
    FUZZ_CHECK(out.size() >= 2 && out.front() == '"' && out.back() == '"', out);
    FUZZ_CHECK(is_valid_utf8(out), out);
    for (size_t i = 1; i + 1 < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        FUZZ_CHECK(c >= 0x20 && c != 0x7F, out);
        FUZZ_CHECK(c != '"', out);
        if (c == '\\') {
            ++i;
            FUZZ_CHECK(i + 1 < out.size(), out);
            const std::string_view escapes = "\"\\trn0ux";
            FUZZ_CHECK(escapes.find(out[i]) != std::string_view::npos, out);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string shown = quoted(text);
    check_quoted(shown);
    const std::string bytes = quoted_bytes(text);
    check_quoted(bytes);
    // Both agree on valid UTF-8.
    if (is_valid_utf8(text)) FUZZ_CHECK(shown == bytes, shown);

    // A beginning cut short ends where a character starts, at most three bytes before the limit,
    // and of valid UTF-8 it keeps valid UTF-8.
    const size_t limit = text.size() / 2;
    const std::string_view beginning = utf8_beginning(text, limit);
    FUZZ_CHECK(text.starts_with(beginning), shown);
    FUZZ_CHECK(beginning.size() <= limit && beginning.size() + 3 >= limit, shown);
    if (is_valid_utf8(text)) FUZZ_CHECK(is_valid_utf8(beginning), shown);
    check_quoted(quoted(beginning));
    return 0;
}

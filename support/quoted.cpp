/*
 * Builds the quoted forms of byte strings for messages. quote_with walks the input as UTF-8 with
 * ICU's U8_NEXT. It copies runs of plain ASCII directly and sends every other code point through
 * append_escaped_code_point. The caller's callback decides how invalid sequences look: quoted
 * writes U+FFFD and quoted_bytes writes \xHH per byte. quoted_beginning uses utf8_beginning and
 * left_out_note to bound how much is quoted and to report how much was cut.
 */
#include "support/quoted.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace ferndocket {
namespace {

// The plain ASCII space is the only space separator that stands as it is. Any other character
// outside the escaped categories is escaped only when it extends a grapheme, so that such a mark
// cannot attach to the quote or escape written before it.
bool needs_unicode_escape(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    switch (u_charType(cp)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        case U_SPACE_SEPARATOR:
            return c != U' ';
        default:
            return u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

void append_utf8(std::string& out, char32_t c) {
    char buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    // U8_APPEND sets error for a value that is not a code point, such as a surrogate or a value
    // above U+10FFFF. In that case nothing is appended.
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    if (!error) out.append(buffer, static_cast<size_t>(length));
}

// Walks `bytes` as UTF-8; each maximal invalid sequence reaches `on_invalid` whole.
template <class OnInvalid>
std::string quote_with(std::string_view bytes, OnInvalid on_invalid) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out.push_back('"');
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        // Printable ASCII other than the quote and the backslash stands as it is; most texts are
        // made of nothing else, so it is copied in runs without a property lookup.
        int32_t plain_end = i;
        while (plain_end < length && data[plain_end] >= 0x20 && data[plain_end] < 0x7f &&
               data[plain_end] != '"' && data[plain_end] != '\\') {
            ++plain_end;
        }
        if (plain_end != i) {
            out.append(bytes.data() + i, static_cast<size_t>(plain_end - i));
            i = plain_end;
            continue;
        }
        const int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT moves i past what it read and gives a negative c for ill-formed input. So i -
        // start is the length of the invalid part handed to on_invalid.
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            on_invalid(out, bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        } else {
            append_escaped_code_point(out, static_cast<char32_t>(c));
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace

void append_escaped_code_point(std::string& out, char32_t c) {
    switch (c) {
        case U'"': out += "\\\""; return;
        case U'\\': out += "\\\\"; return;
        case U'\t': out += "\\t"; return;
        case U'\r': out += "\\r"; return;
        case U'\n': out += "\\n"; return;
        case U'\0': out += "\\0"; return;
        default: break;
    }
    if (needs_unicode_escape(c)) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
        out += buffer;
    } else {
        append_utf8(out, c);
    }
}

std::string quoted(std::string_view utf8_text) {
    // The invalid part is replaced by a single U+FFFD, whatever its length.
    return quote_with(utf8_text, [](std::string& out, std::string_view) { append_utf8(out, U'\uFFFD'); });
}

std::string_view utf8_beginning(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    // A character is at most four bytes long: at most three continuation bytes lead back to its
    // start (invalid text may have more; then the cut falls among them).
    size_t cut = limit;
    // Example: with limit 5, where text[5] and text[4] are continuation bytes of a character that
    // starts at 3, cut steps back to 3. The whole character is then left out. text[cut] is in
    // range because the text is longer than limit.
    for (int back = 0;
         back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) {
        --cut;
    }
    return text.substr(0, cut);
}

std::string left_out_note(size_t left_out) {
    if (left_out == 0) return {};
    return " and " + std::to_string(left_out) + " more bytes left out";
}

std::string quoted_beginning(std::string_view utf8_text, size_t left_out) {
    const std::string_view shown = utf8_beginning(utf8_text, kMaxQuotedBytes);
    // The note adds the bytes cut here to those the caller had already dropped, so one count
    // covers both.
    return quoted(shown) + left_out_note(left_out + (utf8_text.size() - shown.size()));
}

std::string quoted_bytes(std::string_view bytes) {
    return quote_with(bytes, [](std::string& out, std::string_view invalid) {
        for (const char byte : invalid) {
            char buffer[8];
            // Each byte of an invalid sequence gets its own escape; for example, a lone 0xFF byte
            // becomes \xFF.
            std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(byte));
            out += buffer;
        }
    });
}

}  // namespace ferndocket

/*
 * Implements byte-level text helpers: ASCII-only case folding and blank trimming, form and query
 * decoding, percent encoding, padded Base64 decoding, UTF-8 repair and decimal parsing. Each
 * function stands alone and depends on no locale. Only trim_blanks returns a view into its input;
 * the others build a new string or value.
 */
#include "text_util.hpp"

#include <array>
#include <cstdint>

namespace ferndocket::standin {

namespace {

// ASCII only: bytes outside A-Z, including UTF-8 bytes, pass unchanged and no locale is consulted.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Texts of different lengths are unequal without any byte being compared.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Strips only spaces and tabs, so CR and LF stay. The result views the same text and must not
// outlive it.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // Two hex digits follow the percent, so "%41" gives 4*16+1 = 65, that is 'A', and
            // "%2B" gives a literal '+'. "%4G" or a trailing "%4" fall through and are copied byte
            // by byte.
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            // Skips both digits; the loop's own ++i moves past the second.
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Empty items from "a&&b" or a trailing "&" are dropped; duplicate names are all kept, in
        // order.
        if (item.empty()) {
            continue;
        }
        const std::size_t eq = item.find('=');
        // A name without '=' gets an empty value, so "flag" and "flag=" give the same pair.
        if (eq == std::string_view::npos) {
            pairs.emplace_back(form_decode(item), std::string{});
        } else {
            // Splits at the first '=' only, so "a=b=c" gives ("a", "b=c"). Decoding comes after
            // the split, so "%3D" never splits.
            pairs.emplace_back(form_decode(item.substr(0, eq)), form_decode(item.substr(eq + 1)));
        }
    }
    return pairs;
}

std::string percent_encode(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        // The unsigned byte keeps digits[byte >> 4] in 0..15 for bytes of 0x80 and above: a space
        // becomes "%20", 0xC3 becomes "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Unpadded input is rejected, and empty text yields an empty string.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::array<int, 4> v{};
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // '=' is accepted only at positions 2 and 3 of the final group. Any other character
            // after a pad rejects "ab=c", and '=' earlier maps to -1 in value().
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
            } else if (padding > 0) {
                return std::nullopt;
            } else {
                v[k] = value(c);
                if (v[k] < 0) {
                    return std::nullopt;
                }
            }
        }
        // Packs four 6-bit values into 24 bits. For "TWFu", 19, 22, 5 and 46 give the bytes 77, 97
        // and 110, that is "Man".
        const std::uint32_t bits =
            (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<char>((bits >> 16) & 0xFF));
        // One pad keeps two bytes and two pads keep one.
        if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t min = 0;
        if (b0 < 0x80) {
            out.push_back(text[i]);
            ++i;
            continue;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
            min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            min = 0x10000;
        }
        bool ok = length != 0 && i + length <= text.size();
        std::uint32_t cp = length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t k = 1; ok && k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) {
                ok = false;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        // min rejects overlong forms such as E0 80 80, which gives 0. Values above 0x10FFFF and
        // the surrogates D800-DFFF are rejected too.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) {
            ok = false;
        }
        if (ok) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            out.append("\xEF\xBF\xBD");
            // Only the lead byte is replaced before scanning resumes. "\xE2\x82A" becomes two
            // U+FFFD followed by 'A'.
            ++i;
        }
    }
    return out;
}

std::optional<unsigned long long> parse_unsigned(std::string_view text) {
    // 20 is the digit count of 18446744073709551615. Leading zeros count toward that limit.
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const unsigned long long digit = static_cast<unsigned long long>(c - '0');
        // Tests value*10+digit against the maximum before computing it. "18446744073709551616"
        // fails at its last digit.
        if (value > (~0ULL - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace ferndocket::standin

/*
 * Validates and repairs UTF-8 by walking the bytes one sequence at a time with sequence_at. Both
 * public functions share it, so they agree on what is ill-formed. is_valid_utf8 stops at the first
 * bad sequence, while utf8_lossy replaces each ill-formed prefix with one U+FFFD and resumes right
 * after it.
 */
#include "config/utf8_text.hpp"

#include <cstddef>
#include <cstdint>

namespace ferndocket {
namespace {

// Length of the well-formed sequence at `pos`, or of its longest well-formed prefix negated
// (at least 1) when it is ill-formed. Follows the Unicode table of well-formed byte sequences.
std::ptrdiff_t sequence_at(std::string_view bytes, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(pos);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint8_t second_low = 0x80;
    uint8_t second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
        if (lead == 0xED) second_high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;   // no overlong forms
        if (lead == 0xF4) second_high = 0x8F;  // nothing past U+10FFFF
    } else {
        // Bare continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so each forms a
        // one-byte ill-formed subsequence.
        return -1;
    }
    for (size_t i = 1; i < length; ++i) {
        // Returning how many bytes were acceptable lets the caller skip exactly those: for E2 82
        // followed by "A", -2 is returned and "A" is examined next.
        if (pos + i >= bytes.size()) return -static_cast<std::ptrdiff_t>(i);
        const uint8_t low = i == 1 ? second_low : 0x80;
        const uint8_t high = i == 1 ? second_high : 0xBF;
        if (byte(pos + i) < low || byte(pos + i) > high) return -static_cast<std::ptrdiff_t>(i);
    }
    return static_cast<std::ptrdiff_t>(length);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        // ASCII bytes are stepped over directly, without calling sequence_at.
        if (static_cast<uint8_t>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::ptrdiff_t length = sequence_at(bytes, pos);
        if (length < 0) return false;
        pos += static_cast<size_t>(length);
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        const std::ptrdiff_t length = sequence_at(bytes, pos);
        if (length > 0) {
            out.append(bytes.substr(pos, static_cast<size_t>(length)));
            pos += static_cast<size_t>(length);
        } else {
            // The UTF-8 encoding of U+FFFD.
            out += "\xEF\xBF\xBD";
            pos += static_cast<size_t>(-length);
        }
    }
    return out;
}

}  // namespace ferndocket

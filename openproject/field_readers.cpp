#include "openproject/field_readers.hpp"

#include "support/quoted.hpp"

namespace ferndocket {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Reads an unsigned 32-bit decimal number at `pos`; fails on no digits or overflow.
std::optional<uint32_t> read_number(std::string_view text, size_t& pos) {
    const size_t start = pos;
    uint64_t value = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        value = value * 10 + static_cast<uint64_t>(text[pos] - '0');
        if (value > UINT32_MAX) return std::nullopt;
        ++pos;
    }
    if (pos == start) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// The fraction of the seconds after "." or ",": its first three digits as milliseconds.
std::optional<uint16_t> read_milliseconds(std::string_view text, size_t& pos) {
    const size_t start = pos;
    unsigned millis = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        if (pos - start < 3) millis = millis * 10 + static_cast<unsigned>(text[pos] - '0');
        ++pos;
    }
    const size_t digits = pos - start;
    if (digits == 0) return std::nullopt;
    for (size_t i = digits; i < 3; ++i) millis *= 10;
    return static_cast<uint16_t>(millis);
}

// One group of designated numbers (Y M D or H M S) in their order, each optional. A number
// whose designator is not one of those still allowed here fails the duration rather than end
// it: "PT7H30" is not seven hours. Only the seconds may carry a fraction.
template <size_t N>
bool read_designated(std::string_view text, size_t& pos, const char (&designators)[N],
                     uint32_t* const (&targets)[N - 1], uint16_t* milliseconds, bool& any) {
    size_t next = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        const auto number = read_number(text, pos);
        if (!number) return false;
        std::optional<uint16_t> fraction;
        if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
            ++pos;
            fraction = read_milliseconds(text, pos);
            if (!fraction) return false;
        }
        if (pos == text.size()) return false;
        size_t slot = next;
        while (slot < N - 1 && designators[slot] != text[pos]) ++slot;
        if (slot == N - 1) return false;
        if (fraction) {
            if (milliseconds == nullptr || slot != N - 2) return false;
            *milliseconds = *fraction;
        }
        *targets[slot] = *number;
        next = slot + 1;
        any = true;
        ++pos;
    }
    return true;
}

}  // namespace

Expected<CivilDate, std::string> read_civil_date(std::string_view text) {
    return parse_civil_date(text);
}

std::optional<IsoDuration> parse_iso_duration(std::string_view text) {
    if (text.empty() || text[0] != 'P') return std::nullopt;
    size_t pos = 1;
    // Weeks form: "P", a number, "W".
    {
        size_t weeks_end = pos;
        const auto weeks = read_number(text, weeks_end);
        if (weeks && weeks_end < text.size() && text[weeks_end] == 'W') {
            return IsoDuration{IsoDurationWeeks{*weeks}};
        }
    }
    IsoDurationComponents components;
    bool any = false;
    if (!read_designated(text, pos, "YMD",
                         {&components.years, &components.months, &components.days}, nullptr, any)) {
        return std::nullopt;
    }
    if (pos < text.size() && text[pos] == 'T') {
        ++pos;
        bool any_time = false;
        if (!read_designated(text, pos, "HMS",
                             {&components.hours, &components.minutes, &components.seconds},
                             &components.milliseconds, any_time) ||
            !any_time) {
            return std::nullopt;
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return IsoDuration{components};
}

Expected<IsoDuration, std::string> read_iso_duration(std::string_view text) {
    auto duration = parse_iso_duration(text);
    if (!duration) {
        return Unexpected("invalid value: string " + quoted_beginning(text) + ", expected " +
                          std::string(ISO_DURATION_EXPECTATION));
    }
    return *duration;
}

Expected<UtcTimestamp, std::string> read_utc_timestamp(std::string_view text) {
    return parse_rfc3339_timestamp(text);
}

}  // namespace ferndocket

#include "gui/cell_text.hpp"

#include <chrono>
#include <cstdint>

namespace ferndocket {

namespace {

// For hours, minutes and seconds of a day (0 to 59).
std::string two_digits(int64_t value) {
    return {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

std::string duration_cell_text(SignedDuration duration) {
    // Seconds and nanoseconds together, so that the magnitude of any value is exact.
    const __int128 total =
        static_cast<__int128>(duration.seconds) * 1'000'000'000 + duration.nanoseconds;
    const bool negative = total < 0;
    const unsigned __int128 magnitude =
        negative ? static_cast<unsigned __int128>(-total) : static_cast<unsigned __int128>(total);
    const uint64_t seconds = static_cast<uint64_t>(magnitude / 1'000'000'000);
    const uint64_t nanoseconds = static_cast<uint64_t>(magnitude % 1'000'000'000);
    const struct {
        uint64_t count;
        const char* designator;
    } units[] = {
        {seconds / 3600, "h"},
        {seconds / 60 % 60, "m"},
        {seconds % 60, "s"},
        {nanoseconds / 1'000'000, "ms"},
        {nanoseconds / 1000 % 1000, "\xC2\xB5s"},
        {nanoseconds % 1000, "ns"},
    };
    std::string text;
    for (const auto& unit : units) {
        if (unit.count == 0) {
            continue;
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += std::to_string(unit.count);
        text += unit.designator;
    }
    if (text.empty()) {
        text = "0s";
    }
    if (negative) {
        text += " ago";
    }
    return text;
}

std::string money_cell_text(const Decimal& amount) {
    // The digits of the mantissa, padded so that at least one integer digit and two fraction
    // digits exist; everything after the second fraction digit is cut off.
    const std::string digits = Decimal::from_parts(false, amount.mantissa(), 0)->to_string();
    const unsigned scale = amount.scale();
    std::string padded = digits;
    if (padded.size() <= scale) {
        padded.insert(0, scale + 1 - padded.size(), '0');
    }
    const std::string integer = padded.substr(0, padded.size() - scale);
    std::string fraction = padded.substr(padded.size() - scale, 2);
    fraction.append(2 - fraction.size(), '0');
    return (amount.is_negative() ? "-" : "") + integer + "." + fraction + " EUR";
}

std::string date_cell_text(CivilDate date) {
    return format_civil_date(date);
}

std::string timestamp_cell_text(UtcTimestamp timestamp) {
    // Rows hold whole seconds; a fraction of a second, should one ever arrive, is not shown.
    const auto day = std::chrono::floor<std::chrono::days>(timestamp.seconds);
    const std::chrono::hh_mm_ss time(timestamp.seconds - day);
    return format_civil_date(CivilDate(day)) + "T" + two_digits(time.hours().count()) + ":" +
           two_digits(time.minutes().count()) + ":" + two_digits(time.seconds().count()) +
           "+00:00[UTC]";
}

std::string work_package_id_cell_text(std::optional<uint64_t> id) {
    if (!id) return {};
    // Appended: "#" + std::string inserts at the front, which g++ 12 at -O3 flags (-Wrestrict).
    std::string text = "#";
    text += std::to_string(*id);
    return text;
}

std::string unpriced_marker_cell_text(bool has_unpriced_entries) {
    // U+26A0 WARNING SIGN, U+FE0F VARIATION SELECTOR-16.
    return has_unpriced_entries ? "\xE2\x9A\xA0\xEF\xB8\x8F" : "";
}

std::string export_range_text(const ExportRange& range) {
    // U+2013 EN DASH.
    return date_cell_text(range.first_day) + " \xE2\x80\x93 " + date_cell_text(range.last_day);
}

std::string optional_text_cell_text(const std::optional<std::string>& text) {
    return text.value_or(std::string());
}

std::string unsigned_cell_text(uint32_t value) {
    return std::to_string(value);
}

}  // namespace ferndocket

/*
 * Converts between fixed ten-character year-month-day text and std::chrono day counts, rejecting
 * any text whose layout, digits or calendar date are off.
 */
#include "civil_date.hpp"

#include <cstdio>

namespace ferndocket::standin {

namespace {

// Reads exactly `count` ASCII digits starting at `from` as a decimal number and returns false at
// the first non-digit, leaving `out` with the partial value; the caller must keep from + count
// within the text.
bool read_digits(std::string_view text, std::size_t from, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::optional<std::chrono::sys_days> parse_civil_date(std::string_view text) {
    // Length and dash positions are checked first so the digit reads below stay in range;
    // "2024-1-31" fails here.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    int year = 0;
    int month = 0;
    int day = 0;
    if (!read_digits(text, 0, 4, year) || !read_digits(text, 5, 2, month) ||
        !read_digits(text, 8, 2, day)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{year},
                                           std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    // ok() rejects values the calendar lacks, such as month 13 or "2023-02-29".
    if (!date.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_days{date};
}

std::string format_civil_date(std::chrono::sys_days day) {
    const std::chrono::year_month_day date{day};
    // Sixteen bytes fit any chrono year, sign and five digits included, plus the two fields and
    // the terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return buffer;
}

}  // namespace ferndocket::standin

#pragma once
// Properties shared by the targets that read server answers.

#include "config/utf8_text.hpp"
#include "fuzz/fuzz_check.hpp"
#include "openproject/record_readers.hpp"
#include "support/calendar.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

namespace ferndocket::fuzzing {

// A failed read names a place inside the body and a message that can be printed.
inline void check_read_error(const JsonReadError& error, std::string_view body) {
    FUZZ_CHECK(error.line >= 1, error.text());
    FUZZ_CHECK(error.line <= static_cast<size_t>(std::count(body.begin(), body.end(), '\n')) + 1,
               error.text());
    FUZZ_CHECK(!error.message.empty());
    const std::string text = error.text();
    FUZZ_CHECK(is_valid_utf8(text), text);
}

// A timestamp read from an answer shows in the debug form; its text reads back to the same
// instant whenever the year stays within 0 to 9999.
inline void check_timestamp_text(const UtcTimestamp& timestamp) {
    const std::string text = format_utc_timestamp(timestamp);
    const auto again = parse_rfc3339_timestamp(text);
    const auto year = static_cast<int>(
        CivilDate(std::chrono::floor<std::chrono::days>(timestamp.seconds)).year());
    if (year >= 0 && year <= 9999) {
        FUZZ_CHECK(again.has_value(), text);
        FUZZ_CHECK(*again == timestamp, text);
    }
}

}  // namespace ferndocket::fuzzing

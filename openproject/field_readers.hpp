#pragma once
// Readers for the values that the server sends as texts: calendar dates, ISO 8601 durations and
// RFC 3339 timestamps. Each takes the decoded JSON string and returns the value, or the message
// of the reading failure without its position (the record readers add that).

#include "openproject/records.hpp"
#include "support/calendar.hpp"
#include "support/expected.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ferndocket {

// What a reader expected, as named in "invalid type: …, expected …" messages.
inline constexpr std::string_view CIVIL_DATE_EXPECTATION = "a formatted date string";
inline constexpr std::string_view ISO_DURATION_EXPECTATION =
    "a string that follows iso8601 Duration format";
inline constexpr std::string_view UTC_TIMESTAMP_EXPECTATION =
    "an RFC 3339 formatted date and time string";

// YYYY-MM-DD; the message of a failure is the calendar's description of the problem.
[[nodiscard]] Expected<CivilDate, std::string> read_civil_date(std::string_view text);

// PnYnMnDTnHnMnS (seconds with a fraction after "." or ",", cut to milliseconds) or PnW; the
// text after a complete duration is not examined. Numbers must fit 32 bits.
[[nodiscard]] std::optional<IsoDuration> parse_iso_duration(std::string_view text);

// `parse_iso_duration` with the invalid-value message that quotes the text.
[[nodiscard]] Expected<IsoDuration, std::string> read_iso_duration(std::string_view text);

// An RFC 3339 date-time with an offset, as the UTC instant.
[[nodiscard]] Expected<UtcTimestamp, std::string> read_utc_timestamp(std::string_view text);

}  // namespace ferndocket

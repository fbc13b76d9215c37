#pragma once
// Calendar values of the program: civil dates, UTC instants, signed durations, with the
// readers and text forms that the configuration, the server answers and the tables use.

#include "support/expected.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferndocket {

using CivilDate = std::chrono::year_month_day;

// A UTC instant to the nanosecond. Whole seconds are kept apart so that every year from
// -9999 to 9999 fits (64-bit nanoseconds cover only about 1678 to 2262).
struct UtcTimestamp {
    std::chrono::sys_seconds seconds{};
    uint32_t nanoseconds = 0;  // below one second

    friend auto operator<=>(const UtcTimestamp&, const UtcTimestamp&) = default;
};

// Signed seconds and nanoseconds; the nanoseconds have the sign of the seconds and stay below one
// second in magnitude.
struct SignedDuration {
    int64_t seconds = 0;
    int32_t nanoseconds = 0;

    friend bool operator==(const SignedDuration&, const SignedDuration&) = default;
};

// Exact sum, nanoseconds carried into seconds; fails when the seconds leave the 64-bit range.
[[nodiscard]] Expected<SignedDuration, std::string> checked_add(SignedDuration a, SignedDuration b);

// Reads an ISO 8601 calendar date of the form YYYY-MM-DD (years 0000 to 9999). The message of a
// failure quotes the text and says what is wrong with it.
[[nodiscard]] Expected<CivilDate, std::string> parse_civil_date(std::string_view text);

// YYYY-MM-DD; a year outside 0 to 9999 is written with its sign and at least four digits.
[[nodiscard]] std::string format_civil_date(const CivilDate& date);

// Reads an RFC 3339 date-time with "Z" or a numeric offset of at most 23:59:59 and returns the
// UTC instant. Accepts "t" and a space in place of "T" and "z" in place of "Z"; any number of
// fraction digits, of which the first nine are kept.
[[nodiscard]] Expected<UtcTimestamp, std::string> parse_rfc3339_timestamp(std::string_view text);

// The UTC instant as YYYY-MM-DDTHH:MM:SS, a fraction only when it is not zero (3, 6 or 9 digits,
// the fewest that show it exactly), then "Z".
[[nodiscard]] std::string format_utc_timestamp(UtcTimestamp timestamp);

// Today's date in the system's local time zone (TZ, else /etc/localtime, else UTC).
[[nodiscard]] CivilDate local_today();

}  // namespace ferndocket

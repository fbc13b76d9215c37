/*
 * Reads and writes the program's civil dates and UTC instants, and adds signed durations with
 * overflow checks. Date text goes through read_digits and parse_date_prefix, which both
 * parse_civil_date and parse_rfc3339_timestamp use, so the date part of a timestamp fails with the
 * same messages but quotes the whole timestamp. A parsed timestamp is shifted by its offset into
 * UTC seconds, and format_utc_timestamp writes it back in UTC ending in Z. Failures come back as
 * Unexpected messages that quote the start of the text.
 */
#include "support/calendar.hpp"

#include "support/quoted.hpp"

#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>

namespace ferndocket {
namespace {

using namespace std::chrono;

// Reads exactly `count` ASCII digits at `pos`.
std::optional<unsigned> read_digits(std::string_view text, size_t pos, size_t count) {
    // The bounds test comes first, so a short text fails here instead of being read past its end;
    // count is at most four, so value cannot overflow.
    if (pos + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

Unexpected<std::string> date_error(std::string_view text, const std::string& reason) {
    return Unexpected("invalid date " + quoted_beginning(text) + ": " + reason);
}

// Parses YYYY-MM-DD at the start of `text`; `whole` is the text shown in messages.
Expected<CivilDate, std::string> parse_date_prefix(std::string_view text, std::string_view whole) {
    const auto year = read_digits(text, 0, 4);
    const auto month = read_digits(text, 5, 2);
    const auto day = read_digits(text, 8, 2);
    // text[4] and text[7] are read only after the day digits at 8 and 9 were found, which proves
    // there are at least ten characters.
    if (!year || !month || !day || text[4] != '-' || text[7] != '-') {
        return date_error(whole, "expected the form YYYY-MM-DD");
    }
    // The month is checked before the date is built, so the last-day lookup below always has a
    // valid month.
    if (*month < 1 || *month > 12) {
        return date_error(whole,
                          "month " + std::to_string(*month) + " is not in the range 1 to 12");
    }
    const CivilDate date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                         std::chrono::day(*day)};
    // With a four-digit year and a month from 1 to 12 already checked, only the day can make the
    // date invalid. For 2023-02-30 the last day is 28, so the message reads "day 30 is not in the
    // range 1 to 28 of its month", while 2024-02-29 passes.
    if (!date.ok()) {
        const unsigned last = static_cast<unsigned>(
            year_month_day_last(date.year(), month_day_last(date.month())).day());
        return date_error(whole, "day " + std::to_string(*day) + " is not in the range 1 to " +
                                     std::to_string(last) + " of its month");
    }
    return date;
}

Unexpected<std::string> timestamp_error(std::string_view text, const std::string& reason) {
    return Unexpected("invalid RFC 3339 timestamp " + quoted_beginning(text) + ": " + reason);
}

std::string two_digits(unsigned value) {
    char buffer[8];
    // Reducing modulo 100 means at most two digits are written.
    std::snprintf(buffer, sizeof buffer, "%02u", value % 100);
    return buffer;
}

}  // namespace

Expected<SignedDuration, std::string> checked_add(SignedDuration a, SignedDuration b) {
    int64_t seconds = 0;
    if (__builtin_add_overflow(a.seconds, b.seconds, &seconds)) {
        return Unexpected(std::string("duration sum overflows 64-bit seconds"));
    }
    int32_t nanos = a.nanoseconds + b.nanoseconds;  // |each| < 1e9, so no overflow
    int64_t carry = 0;
    // The sum lies strictly between -2e9 and 2e9, so carrying one second brings it back below one
    // second in magnitude.
    if (nanos >= 1'000'000'000) {
        nanos -= 1'000'000'000;
        carry = 1;
    } else if (nanos <= -1'000'000'000) {
        nanos += 1'000'000'000;
        carry = -1;
    }
    if (__builtin_add_overflow(seconds, carry, &seconds)) {
        return Unexpected(std::string("duration sum overflows 64-bit seconds"));
    }
    // Bring the nanoseconds to the sign of the seconds.
    if (seconds > 0 && nanos < 0) {
        seconds -= 1;
        nanos += 1'000'000'000;
    } else if (seconds < 0 && nanos > 0) {
        seconds += 1;
        nanos -= 1'000'000'000;
    }
    return SignedDuration{seconds, nanos};
}

Expected<CivilDate, std::string> parse_civil_date(std::string_view text) {
    // Any length other than ten is rejected here, so text trailing a valid date fails.
    if (text.size() != 10) return date_error(text, "expected the form YYYY-MM-DD");
    return parse_date_prefix(text, text);
}

std::string format_civil_date(const CivilDate& date) {
    const int year = static_cast<int>(date.year());
    char buffer[32];
    // Example: year -5 is written as -0005-01-01 and year 10000 as +10000-01-01.
    if (year >= 0 && year <= 9999) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", year,
                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    } else {
        std::snprintf(buffer, sizeof buffer, "%c%04d-%02u-%02u", year < 0 ? '-' : '+',
                      year < 0 ? -year : year, static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()));
    }
    return buffer;
}

Expected<UtcTimestamp, std::string> parse_rfc3339_timestamp(std::string_view text) {
    // Twenty characters is the shortest accepted form, YYYY-MM-DDTHH:MM:SSZ; the check also lets
    // text[10], text[13] and text[16] be read without running past the end.
    if (text.size() < 20)
        return timestamp_error(text, "expected YYYY-MM-DDTHH:MM:SS and an offset");
    auto date = parse_date_prefix(text.substr(0, 10), text);
    if (!date) return Unexpected(std::move(date).error());
    const char separator = text[10];
    if (separator != 'T' && separator != 't' && separator != ' ') {
        return timestamp_error(text, "expected \"T\" between date and time");
    }
    const auto hour = read_digits(text, 11, 2);
    const auto minute = read_digits(text, 14, 2);
    const auto second = read_digits(text, 17, 2);
    if (!hour || !minute || !second || text[13] != ':' || text[16] != ':') {
        return timestamp_error(text, "expected the time as HH:MM:SS");
    }
    // A second of 60 is rejected, so a leap second does not parse.
    if (*hour > 23 || *minute > 59 || *second > 59) {
        return timestamp_error(text, "time of day out of range");
    }
    size_t pos = 19;
    int64_t nanos = 0;
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        // RFC 3339 allows any number of digits; those past the nanoseconds are cut, not rounded.
        size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Only the first nine digits are accumulated, so nanos stays below 10^9 however many
            // digits follow.
            if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0) return timestamp_error(text, "expected fraction digits after the point");
        // Example: ".5" reads nanos 5, and this loop multiplies it by ten eight times to get
        // 500000000.
        for (size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    if (pos >= text.size()) return timestamp_error(text, "missing offset");
    int64_t offset_seconds = 0;
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        const int sign = text[pos] == '-' ? -1 : 1;
        const auto off_hour = read_digits(text, pos + 1, 2);
        const auto off_minute = read_digits(text, pos + 4, 2);
        // text[pos + 3] is read only after both two-digit reads succeeded, which proves the six
        // offset characters exist.
        if (!off_hour || !off_minute || text[pos + 3] != ':') {
            return timestamp_error(text, "expected the offset as +HH:MM or -HH:MM");
        }
        pos += 6;
        unsigned off_second = 0;
        if (pos < text.size() && text[pos] == ':') {
            const auto s = read_digits(text, pos + 1, 2);
            if (!s) return timestamp_error(text, "expected offset seconds as :SS");
            off_second = *s;
            pos += 3;
        }
        if (*off_hour > 23 || *off_minute > 59 || off_second > 59) {
            return timestamp_error(text, "offset out of range");
        }
        // A positive offset is ahead of UTC, so it is subtracted below: 2024-01-01T00:30:00+01:00
        // becomes 2023-12-31T23:30:00 UTC.
        offset_seconds =
            sign * static_cast<int64_t>(*off_hour * 3600 + *off_minute * 60 + off_second);
    } else {
        return timestamp_error(text, "expected \"Z\" or a numeric offset");
    }
    if (pos != text.size()) return timestamp_error(text, "unexpected characters after the offset");
    const sys_days day = *date;
    const sys_seconds local = day + hours(*hour) + minutes(*minute) + seconds(*second);
    return UtcTimestamp{local - seconds(offset_seconds), static_cast<uint32_t>(nanos)};
}

std::string format_utc_timestamp(UtcTimestamp timestamp) {
    // floor rather than truncation keeps the time of day non-negative before 1970: minus one
    // second falls on 1969-12-31 at 23:59:59.
    const auto day = floor<days>(timestamp.seconds);
    const CivilDate date(day);
    const hh_mm_ss<seconds> clock(timestamp.seconds - day);
    std::string out = format_civil_date(date);
    out += 'T';
    out += two_digits(static_cast<unsigned>(clock.hours().count())) + ":" +
           two_digits(static_cast<unsigned>(clock.minutes().count())) + ":" +
           two_digits(static_cast<unsigned>(clock.seconds().count()));
    const auto nanos = static_cast<unsigned long>(timestamp.nanoseconds);
    if (nanos != 0) {
        char buffer[16];
        // Example: 500000000 is written as .500, 123456000 as .123456 and 123456789 in full.
        if (nanos % 1'000'000 == 0) {
            std::snprintf(buffer, sizeof buffer, ".%03lu", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            std::snprintf(buffer, sizeof buffer, ".%06lu", nanos / 1'000);
        } else {
            std::snprintf(buffer, sizeof buffer, ".%09lu", nanos);
        }
        out += buffer;
    }
    out += 'Z';
    return out;
}

CivilDate local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r applies the local zone; if it fails, the UTC date from the system clock is used
    // instead.
    if (localtime_r(&now, &local) == nullptr) return CivilDate(floor<days>(system_clock::now()));
    return CivilDate{std::chrono::year(local.tm_year + 1900),
                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                     std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

}  // namespace ferndocket

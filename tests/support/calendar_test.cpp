/*
 * Tests civil date and RFC 3339 timestamp parsing and UTC formatting, with both valid and refused
 * inputs, and checks carry and overflow in duration addition.
 */
#include "support/calendar.hpp"

#include <gtest/gtest.h>

namespace ferndocket {
namespace {

using namespace std::chrono;

TEST(CalendarTest, ReadsAndWritesCivilDates) {
    const auto date = parse_civil_date("2024-01-31");
    ASSERT_TRUE(date) << date.error();
    EXPECT_EQ(*date, CivilDate(year(2024), January, day(31)));
    EXPECT_EQ(format_civil_date(*date), "2024-01-31");
    // Year 7 is zero-padded to four digits.
    EXPECT_EQ(format_civil_date(CivilDate(year(7), March, day(4))), "0007-03-04");
}

TEST(CalendarTest, RefusesInvalidDates) {
    EXPECT_EQ(parse_civil_date("2024-13-01").error(),
              R"(invalid date "2024-13-01": month 13 is not in the range 1 to 12)");
    EXPECT_EQ(parse_civil_date("2023-02-29").error(),
              R"(invalid date "2023-02-29": day 29 is not in the range 1 to 28 of its month)");
    // 2024 is a leap year, so February 29 parses while the same date in 2023 fails.
    EXPECT_TRUE(parse_civil_date("2024-02-29"));
    // The refused shapes are empty text, an unpadded month, a wrong separator, no separators,
    // trailing space and plain junk.
    for (const char* text : {"", "2024-1-31", "2024/01/31", "20240131", "2024-01-31 ", "x"}) {
        EXPECT_FALSE(parse_civil_date(text)) << text;
    }
}

TEST(CalendarTest, ReadsTimestampsWithOffsets) {
    const auto a = parse_rfc3339_timestamp("2024-05-02T10:15:00+02:00");
    const auto b = parse_rfc3339_timestamp("2024-05-02T08:15:00Z");
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(format_utc_timestamp(*a), "2024-05-02T08:15:00Z");
    // The output keeps 3, 6 or 9 fraction digits, so four digits such as .1234 come out as
    // .123400.
    EXPECT_EQ(format_utc_timestamp(*parse_rfc3339_timestamp("2024-05-02T08:15:00.123Z")),
              "2024-05-02T08:15:00.123Z");
    EXPECT_EQ(format_utc_timestamp(*parse_rfc3339_timestamp("2024-05-02T08:15:00.1234Z")),
              "2024-05-02T08:15:00.123400Z");
    EXPECT_EQ(format_utc_timestamp(*parse_rfc3339_timestamp("2024-05-02T08:15:00.000000001Z")),
              "2024-05-02T08:15:00.000000001Z");
    // An offset of +01:00 subtracts an hour, which crosses from year 0 into year -1.
    EXPECT_EQ(format_utc_timestamp(*parse_rfc3339_timestamp("0000-01-01T00:30:00+01:00")),
              "-0001-12-31T23:30:00Z");
    // An offset of -01:00 adds an hour past year 9999, and the five-digit year is written with a
    // plus sign.
    EXPECT_EQ(format_utc_timestamp(*parse_rfc3339_timestamp("9999-12-31T23:30:00-01:00")),
              "+10000-01-01T00:30:00Z");
}

TEST(CalendarTest, RefusesMalformedTimestamps) {
    // Each case lacks a time or offset, has hour 24, an offset of 24 or without a colon, trailing
    // text, or an empty fraction.
    for (const char* text :
         {"2024-05-02", "2024-05-02T10:15:00", "2024-05-02T24:00:00Z", "2024-05-02T10:15:00+24:00",
          "2024-05-02T10:15:00+0200", "2024-05-02T10:15:00Zx", "2024-05-02T10:15:00.Z"}) {
        EXPECT_FALSE(parse_rfc3339_timestamp(text)) << text;
    }
}

TEST(CalendarTest, AddsDurationsWithCarry) {
    // The sum is 1.1e9 nanoseconds, so one second carries and 100'000'000 remains, giving 4
    // seconds.
    EXPECT_EQ(*checked_add({1, 600'000'000}, {2, 500'000'000}), (SignedDuration{4, 100'000'000}));
    // Seconds overflowing int64 yield an empty result.
    EXPECT_FALSE(checked_add({INT64_MAX, 0}, {1, 0}));
}

}  // namespace
}  // namespace ferndocket

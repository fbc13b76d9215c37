/*
 * Checks the text that each cell formatter writes for durations, money, dates, timestamps,
 * work-package ids, the unpriced marker, export ranges, optional texts and counts. Durations and
 * amounts run as parameterized cases, each pairing one input with its expected text. The other
 * tests call the formatters directly, and no state is shared between tests.
 */
#include "gui/cell_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace ferndocket {
namespace {

using namespace std::chrono;

// One duration row: the value is built from whole seconds and a nanosecond part, and in the
// negative rows both parts carry the sign, so {-1, -500'000'000} is minus 1.5 seconds.
struct DurationCase {
    SignedDuration duration;
    const char* expected;
};

class DurationCellTextTest : public testing::TestWithParam<DurationCase> {};

// Units with a zero count are left out, so 3605 seconds writes "1h 5s" with no minutes. Hours are
// never folded into days, as 36 and 100 hours show, and a zero duration writes "0s" rather than an
// empty text.
TEST_P(DurationCellTextTest, WritesNonZeroUnitsFromHoursDown) {
    EXPECT_EQ(duration_cell_text(GetParam().duration), GetParam().expected);
}

// The last two rows test the ends of the seconds range. INT64_MAX seconds are 2562047788015215
// hours with 1807 seconds left, which is 30m 7s. The magnitude of INT64_MIN is one second more,
// 30m 8s, and that magnitude does not fit in a signed 64-bit value.
INSTANTIATE_TEST_SUITE_P(
    Cases, DurationCellTextTest,
    testing::Values(
        DurationCase{{7 * 3600 + 30 * 60, 0}, "7h 30m"}, DurationCase{{2 * 3600, 0}, "2h"},
        DurationCase{{3600 + 5, 0}, "1h 5s"}, DurationCase{{36 * 3600, 0}, "36h"},
        DurationCase{{100 * 3600, 0}, "100h"}, DurationCase{{15 * 60, 0}, "15m"},
        DurationCase{{59 * 60 + 59, 0}, "59m 59s"}, DurationCase{{90, 0}, "1m 30s"},
        DurationCase{{1, 500'000'000}, "1s 500ms"}, DurationCase{{30, 500'000'000}, "30s 500ms"},
        DurationCase{{0, 1'000'000}, "1ms"}, DurationCase{{0, 1000}, "1\xC2\xB5s"},
        DurationCase{{0, 1}, "1ns"}, DurationCase{{3661, 1'001'001}, "1h 1m 1s 1ms 1\xC2\xB5s 1ns"},
        DurationCase{{0, 0}, "0s"},
        // Never held by rows, but written sensibly: the magnitude and " ago".
        DurationCase{{-90, 0}, "1m 30s ago"}, DurationCase{{-1, -500'000'000}, "1s 500ms ago"},
        DurationCase{{0, -5}, "5ns ago"},
        DurationCase{{INT64_MIN, -999'999'999},
                     "2562047788015215h 30m 8s 999ms 999\xC2\xB5s 999ns ago"},
        DurationCase{{INT64_MAX, 999'999'999},
                     "2562047788015215h 30m 7s 999ms 999\xC2\xB5s 999ns"}));

struct MoneyCase {
    const char* amount;
    const char* expected;
};

class MoneyCellTextTest : public testing::TestWithParam<MoneyCase> {};

// Amounts are cut, not rounded: "0.999" writes "0.99" and "-1.239" writes "-1.23", so negative
// amounts lose digits toward zero. A parse failure stops the case and prints the parser's error.
TEST_P(MoneyCellTextTest, CutsToTwoFractionDigits) {
    const auto amount = Decimal::parse(GetParam().amount);
    ASSERT_TRUE(amount) << amount.error();
    EXPECT_EQ(money_cell_text(*amount), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MoneyCellTextTest,
    testing::Values(MoneyCase{"56", "56.00 EUR"}, MoneyCase{"46", "46.00 EUR"},
                    MoneyCase{"420.0", "420.00 EUR"}, MoneyCase{"0.5", "0.50 EUR"},
                    MoneyCase{"18.6666666666666666666666666", "18.66 EUR"},
                    MoneyCase{"1234567.891", "1234567.89 EUR"}, MoneyCase{"0", "0.00 EUR"},
                    MoneyCase{"0.000", "0.00 EUR"}, MoneyCase{"0.999", "0.99 EUR"},
                    MoneyCase{"0.0166666666666666666666666667", "0.01 EUR"},
                    MoneyCase{"0.7666666666666666666666666682", "0.76 EUR"},
                    MoneyCase{"42.00", "42.00 EUR"}, MoneyCase{"10.05", "10.05 EUR"},
                    MoneyCase{"79228162514264337593543950335",
                              "79228162514264337593543950335.00 EUR"},
                    MoneyCase{"-1.239", "-1.23 EUR"}));

// Years below 1000 are padded to four digits, so year 7 gives "0007".
TEST(CellTextTest, WritesDatesAsYearMonthDay) {
    EXPECT_EQ(date_cell_text(CivilDate(year(2024), June, day(19))), "2024-06-19");
    EXPECT_EQ(date_cell_text(CivilDate(year(7), January, day(2))), "0007-01-02");
}

TEST(CellTextTest, WritesTimestampsInUtcWithZone) {
    // Builds a timestamp from a day and a time of day, with 0 as its second member. The cases
    // include a day before the epoch and the last second of year 9999.
    const auto at = [](CivilDate date, seconds time_of_day) {
        return UtcTimestamp{sys_days(date) + time_of_day, 0};
    };
    EXPECT_EQ(timestamp_cell_text(
                  at(CivilDate(year(2024), June, day(19)), hours(15) + minutes(22) + seconds(45))),
              "2024-06-19T15:22:45+00:00[UTC]");
    EXPECT_EQ(timestamp_cell_text(at(CivilDate(year(2024), January, day(1)), seconds(0))),
              "2024-01-01T00:00:00+00:00[UTC]");
    EXPECT_EQ(timestamp_cell_text(at(CivilDate(year(1969), December, day(31)),
                                     hours(23) + minutes(59) + seconds(59))),
              "1969-12-31T23:59:59+00:00[UTC]");
    EXPECT_EQ(timestamp_cell_text(at(CivilDate(year(9999), December, day(31)),
                                     hours(23) + minutes(59) + seconds(59))),
              "9999-12-31T23:59:59+00:00[UTC]");
}

TEST(CellTextTest, WritesWorkPackageIds) {
    EXPECT_EQ(work_package_id_cell_text(1234), "#1234");
    EXPECT_EQ(work_package_id_cell_text(0), "#0");
    EXPECT_EQ(work_package_id_cell_text(UINT64_MAX), "#18446744073709551615");
    // No id writes an empty cell, while id 0 still writes "#0".
    EXPECT_EQ(work_package_id_cell_text(std::nullopt), "");
}

TEST(CellTextTest, MarksUnpricedEntriesWithTheWarningSign) {
    // True gives a fixed byte sequence and false gives an empty cell.
    EXPECT_EQ(unpriced_marker_cell_text(true), "\xE2\x9A\xA0\xEF\xB8\x8F");
    EXPECT_EQ(unpriced_marker_cell_text(false), "");
}

TEST(CellTextTest, SeparatesExportRangeDaysWithAnEnDash) {
    const ExportRange range{CivilDate(year(2024), January, day(1)),
                            CivilDate(year(2024), March, day(31))};
    // Both days are written as in date cells, with one space on each side of the separator.
    EXPECT_EQ(export_range_text(range), "2024-01-01 \xE2\x80\x93 2024-03-31");
}

TEST(CellTextTest, WritesOptionalTextsAndCounts) {
    EXPECT_EQ(optional_text_cell_text(std::string("Bauhof \xC3\xBC")), "Bauhof \xC3\xBC");
    // An empty text and no text both give an empty cell.
    EXPECT_EQ(optional_text_cell_text(std::string()), "");
    EXPECT_EQ(optional_text_cell_text(std::nullopt), "");
    EXPECT_EQ(unsigned_cell_text(0), "0");
    EXPECT_EQ(unsigned_cell_text(UINT32_MAX), "4294967295");
}

}  // namespace
}  // namespace ferndocket

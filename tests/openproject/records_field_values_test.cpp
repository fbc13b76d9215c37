/*
 * Checks the readers of single field values against tables of accepted and refused texts, and
 * checks the exact message each refusal carries. The field types are euro amounts, ISO 8601
 * durations, calendar dates and RFC 3339 timestamps. Money is checked directly through
 * parse_euro_cent, and through read_euro_cent, which wraps the inner message. The hand-written
 * money check is also compared, text by text, with what MONEY_PATTERN matches. Timestamps are read
 * with read_utc_timestamp and printed back with format_utc_timestamp, so a row passes only when
 * both directions agree on the UTC instant.
 */
#include "openproject/euro_cent.hpp"
#include "openproject/field_readers.hpp"
#include "support/quoted.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace ferndocket {
namespace {

using namespace std::chrono;

// The message for any money text whose value does not fit in 64 unsigned bits. It is compared
// character for character, so the overflow kind named in it must stay as the parser writes it.
constexpr const char* kOverflow =
    "Problem parsing currency number: NumberError { kind: PositiveOverflow }";

// ---- Money texts ---------------------------------------------------------------------------

struct MoneyCase {
    std::string text;
    std::optional<uint64_t> cent;  // none: the text does not match the pattern
};

// Value-parameterised fixture: each MoneyCase row in the table below runs the test once.
class MoneyTextTest : public testing::TestWithParam<MoneyCase> {};

// A row with a cent value must read to exactly that value. A row without one must fail with the
// pattern message, not the overflow message.
TEST_P(MoneyTextTest, ReadsCentsOrRefusesTheText) {
    const MoneyCase& c = GetParam();
    const auto amount = parse_euro_cent(c.text);
    if (c.cent) {
        // On an unexpected failure the parser's own message is printed, which shows why the text
        // was refused.
        ASSERT_TRUE(amount) << amount.error();
        EXPECT_EQ(amount->cent, *c.cent);
    } else {
        ASSERT_FALSE(amount);
        // The message quotes the text as given, so stray spaces, tabs or line breaks are visible
        // inside the quotes.
        EXPECT_EQ(amount.error(),
                  "Money string " + quoted(c.text) + " doesnt match expected pattern");
    }
}

// Dots between digits are dropped wherever they stand, and leading zeros do not count. So
// 000.001,00 reads as 100 cents, 1.2.3,45 as 12345, and ..,00 as 0. The longest accepted row is
// exactly UINT64_MAX cents. The refused rows cover a one-digit fraction, a missing comma, a second
// comma, a sign, lower-case currency, any whitespace before, after or inside, another currency and
// the empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, MoneyTextTest,
    testing::Values(MoneyCase{"0,00 EUR", 0}, MoneyCase{"000.001,00 EUR", 100},
                    MoneyCase{"1.234,56 EUR", 123456}, MoneyCase{"1234,56 EUR", 123456},
                    MoneyCase{"1.2.3,45 EUR", 12345}, MoneyCase{"..,00 EUR", 0},
                    MoneyCase{"184.467.440.737.095.516,15 EUR", 18446744073709551615u},
                    MoneyCase{"1234,5 EUR", std::nullopt}, MoneyCase{"1234 EUR", std::nullopt},
                    MoneyCase{"1,234,56 EUR", std::nullopt}, MoneyCase{"-5,00 EUR", std::nullopt},
                    MoneyCase{"5,00 eur", std::nullopt}, MoneyCase{"5,00 EUR ", std::nullopt},
                    MoneyCase{"5,00 EUR\n", std::nullopt}, MoneyCase{" 5,00 EUR", std::nullopt},
                    MoneyCase{",00 EUR", std::nullopt}, MoneyCase{"5,00EUR", std::nullopt},
                    MoneyCase{"5,00 USD", std::nullopt}, MoneyCase{"", std::nullopt},
                    // Arabic-Indic digits are digits, but not ASCII ones.
                    MoneyCase{"\xd9\xa5,00 EUR", std::nullopt}));

// One cent above UINT64_MAX, and a text with 23 integer digits, both pass the shape check and fail
// only on the value. So they get the overflow message, not the pattern message.
TEST(EuroCentTest, NumbersBeyondSixtyFourBitsOverflow) {
    EXPECT_EQ(parse_euro_cent("184.467.440.737.095.516,16 EUR").error(), kOverflow);
    EXPECT_EQ(parse_euro_cent("99999999999999999999999,00 EUR").error(), kOverflow);
}

// libstdc++'s regex engine recurses per character; a text of 100,000 characters must neither
// crash nor read differently from a short one.
TEST(EuroCentTest, VeryLongTextsReadLikeShortOnes) {
    // 100,000 leading zeros add nothing to the value, so 1,00 EUR behind them is still 100 cents.
    const std::string zeros(100'000, '0');
    EXPECT_EQ(parse_euro_cent(zeros + "1,00 EUR")->cent, 100u);
    // Dots alone may run to any length before the first digit; 7,00 EUR then reads as 700 cents.
    EXPECT_EQ(parse_euro_cent(std::string(100'000, '.') + "7,00 EUR")->cent, 700u);
    // A 1 followed by 100,000 zeros has the right shape but far too many significant digits, so it
    // must report overflow rather than fail the pattern.
    EXPECT_EQ(parse_euro_cent(zeros + "1" + zeros + ",00 EUR").error(), kOverflow);
    // The long prefix must not change the verdict on a bad digit, a one-digit fraction or a
    // trailing line break; only the failure is checked here.
    EXPECT_FALSE(parse_euro_cent(zeros + "x,00 EUR"));
    EXPECT_FALSE(parse_euro_cent(zeros + ",0 EUR"));
    EXPECT_FALSE(parse_euro_cent(zeros + ",00 EUR\n"));
}

// The money shape is checked by hand; it must accept exactly the texts that the pattern
// accepts, and read them as the pattern's digits would.
TEST(EuroCentTest, AcceptsExactlyWhatThePatternAccepts) {
    // Each text is judged both by the regular expression and by the hand-written check. The list
    // includes full-width digits, tabs, line breaks, a missing space before the currency and a
    // longer currency word.
    for (const std::string text :
         {"0,00 EUR",     "1.234,56 EUR", "..1,23 EUR", "1,23 EUR ", " 1,23 EUR",
          "1,2 EUR",      "1,234 EUR",    ",12 EUR",    "1,12EUR",   "1,12 eur",
          "1;12 EUR",     "1,1a EUR",     "1a,12 EUR",  "1,12 EURO", "1,2,34 EUR",
          "1.2.3,45 EUR", "12 EUR",       "EUR",        "",          "1,00 EUR\n",
          "\n1,00 EUR",   "1,00\tEUR",    "１,00 EUR",  "1,0０ EUR", "999,99 EUR"}) {
        // MONEY_PATTERN is the reference: whatever it matches must be accepted, and nothing else.
        const bool matched = std::regex_match(text, MONEY_PATTERN());
        const auto amount = parse_euro_cent(text);
        // The text is streamed with each failure, so a disagreement names the input that caused
        // it.
        EXPECT_EQ(amount.has_value(), matched) << text;
        // Both conditions are required, so the cents are only compared when the two verdicts agree
        // that the text reads; a disagreement has already been reported above.
        if (matched && amount) {
            // Removing the last four characters (the space and EUR) and every match of
            // MONEY_SEPARATOR_PATTERN leaves the bare digit string. For example, 1.234,56 EUR
            // becomes 123456, which must equal the cents read.
            const std::string digits =
                std::regex_replace(text.substr(0, text.size() - 4), MONEY_SEPARATOR_PATTERN(), "");
            EXPECT_EQ(amount->cent, std::stoull(digits)) << text;
        }
    }
}

// read_euro_cent prefixes the inner message, puts it in double quotes and escapes the quotes it
// contains. It does this for both the pattern failure and the overflow failure, and it passes a
// good amount through with its cents unchanged.
TEST(EuroCentTest, FieldReaderQuotesTheInnerMessage) {
    EXPECT_EQ(
        read_euro_cent("5,00 eur").error(),
        R"(Error parsing currency string: "Money string \"5,00 eur\" doesnt match expected pattern")");
    EXPECT_EQ(read_euro_cent("184.467.440.737.095.516,16 EUR").error(),
              std::string("Error parsing currency string: \"") + kOverflow + "\"");
    EXPECT_EQ(read_euro_cent("1.234,56 EUR")->cent, 123456u);
}

// Two threads fetch MONEY_PATTERN at the same time and must get the same object. Two calls to
// MONEY_SEPARATOR_PATTERN must also return one address. The final match shows the shared object
// works after concurrent first use.
TEST(EuroCentTest, PatternsAreSharedAndCompiledOnce) {
    // Slots 0 and 1 hold the addresses seen by the two threads, and slots 2 and 3 hold those of
    // the two calls on this thread.
    const std::regex* seen[4] = {};
    std::thread a([&] { seen[0] = &MONEY_PATTERN(); });
    std::thread b([&] { seen[1] = &MONEY_PATTERN(); });
    // Both threads are joined before the comparison, so their writes into `seen` are visible here.
    a.join();
    b.join();
    seen[2] = &MONEY_SEPARATOR_PATTERN();
    seen[3] = &MONEY_SEPARATOR_PATTERN();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[2], seen[3]);
    EXPECT_TRUE(std::regex_match("1.234,56 EUR", MONEY_PATTERN()));
}

// ---- Durations -----------------------------------------------------------------------------

struct DurationCase {
    std::string text;
    std::optional<IsoDuration> value;  // none: not a duration
};

// Builds the components form of a duration in field order, from years down to milliseconds.
// Milliseconds default to zero, so most rows leave them out.
IsoDurationComponents components(uint32_t years, uint32_t months, uint32_t days, uint32_t hours,
                                 uint32_t minutes, uint32_t seconds, uint16_t millis = 0) {
    return IsoDurationComponents{years, months, days, hours, minutes, seconds, millis};
}

class DurationTest : public testing::TestWithParam<DurationCase> {};

// Accepted rows must equal the expected value exactly. Refused rows must fail with a message that
// quotes the text inside the invalid-value wording.
TEST_P(DurationTest, ReadsTheDurationOrRefusesIt) {
    const DurationCase& c = GetParam();
    const auto duration = read_iso_duration(c.text);
    if (c.value) {
        ASSERT_TRUE(duration) << duration.error();
        EXPECT_EQ(*duration, *c.value);
    } else {
        // The text is printed on an unexpected success, because no error is there to show.
        ASSERT_FALSE(duration) << c.text;
        EXPECT_EQ(duration.error(), "invalid value: string " + quoted(c.text) +
                                        ", expected a string that follows iso8601 Duration format");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DurationTest,
    testing::Values(DurationCase{"PT7H30M", components(0, 0, 0, 7, 30, 0)},
                    DurationCase{"P1DT2H", components(0, 0, 1, 2, 0, 0)},
                    DurationCase{"PT0S", components(0, 0, 0, 0, 0, 0)},
                    DurationCase{"P0D", components(0, 0, 0, 0, 0, 0)},
                    DurationCase{"PT2.25S", components(0, 0, 0, 0, 0, 2, 250)},
                    DurationCase{"PT2,5S", components(0, 0, 0, 0, 0, 2, 500)},
                    DurationCase{"PT1.2345S", components(0, 0, 0, 0, 0, 1, 234)},
                    DurationCase{"PT1.2399S", components(0, 0, 0, 0, 0, 1, 239)},
                    DurationCase{"P1Y2M3DT4H5M6.007S", components(1, 2, 3, 4, 5, 6, 7)},
                    DurationCase{"P1M", components(0, 1, 0, 0, 0, 0)},
                    DurationCase{"PT1M", components(0, 0, 0, 0, 1, 0)},
                    DurationCase{"PT4294967295S", components(0, 0, 0, 0, 0, 4294967295u)},
                    DurationCase{"P3W", IsoDurationWeeks{3}},
                    DurationCase{"P2W", IsoDurationWeeks{2}},
                    // What follows a complete duration is not examined.
                    DurationCase{"PT7H30Mxyz", components(0, 0, 0, 7, 30, 0)},
                    DurationCase{"P1D ", components(0, 0, 1, 0, 0, 0)},
                    DurationCase{"P", std::nullopt}, DurationCase{"7H", std::nullopt},
                    DurationCase{"pt7h", std::nullopt}, DurationCase{"PT7h", std::nullopt},
                    DurationCase{"", std::nullopt}, DurationCase{"PT", std::nullopt},
                    DurationCase{"P1DT", std::nullopt}, DurationCase{"PT4294967296S", std::nullopt},
                    DurationCase{"P1H", std::nullopt}, DurationCase{"PT1D", std::nullopt},
                    DurationCase{"PT30M7H", std::nullopt}, DurationCase{"PT2.S", std::nullopt},
                    DurationCase{"-PT1H", std::nullopt},
                    // A number that the duration cannot take is no end of it: these would otherwise
                    // lose the minutes or the whole fractional hours.
                    DurationCase{"PT7H30", std::nullopt}, DurationCase{"PT2.5H", std::nullopt},
                    DurationCase{"P1.5D", std::nullopt}, DurationCase{"P1Y3W", std::nullopt}));

// ---- Dates and timestamps ------------------------------------------------------------------

TEST(CalendarFieldTest, ReadsDatesAndNamesTheProblem) {
    // A leap-year February has 29 days, so the 29th reads there and fails in a common year. The
    // message names the day and the month's actual range. A month of 13 has its own message, and a
    // day-month-year text with dots is refused; only its failure is checked.
    EXPECT_EQ(*read_civil_date("2024-05-02"), CivilDate(year(2024), May, day(2)));
    EXPECT_EQ(*read_civil_date("2024-02-29"), CivilDate(year(2024), February, day(29)));
    EXPECT_EQ(read_civil_date("2023-02-29").error(),
              R"(invalid date "2023-02-29": day 29 is not in the range 1 to 28 of its month)");
    EXPECT_EQ(read_civil_date("2024-13-01").error(),
              R"(invalid date "2024-13-01": month 13 is not in the range 1 to 12)");
    EXPECT_FALSE(read_civil_date("02.05.2024"));
}

struct TimestampCase {
    std::string text;
    const char* utc;  // format_utc_timestamp of the instant
};

// A timestamp of 2024-05-02T08:15:00Z with `fraction` after the point.
std::string with_fraction(const std::string& fraction, const char* offset = "Z") {
    // The fraction is placed right after the seconds point, and the offset is appended unchanged,
    // Z by default.
    return "2024-05-02T08:15:00." + fraction + offset;
}

TEST(CalendarFieldTest, TimestampsBecomeTheirUtcInstant) {
    // The offset is subtracted to reach UTC: +02:00 moves the instant two hours back, and -05:30
    // moves it forward across a year end. An offset with seconds is accepted. With nine zeros
    // followed by 5000 nines, everything after the ninth digit is dropped, so the formatter prints
    // no fraction at all.
    const TimestampCase cases[] = {
        {"2024-05-02T10:15:00+02:00", "2024-05-02T08:15:00Z"},
        {"2024-05-02T08:15:00Z", "2024-05-02T08:15:00Z"},
        {"2024-05-02T08:15:00.123Z", "2024-05-02T08:15:00.123Z"},
        {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00Z"},
        {"2023-12-31T23:00:00-05:30", "2024-01-01T04:30:00Z"},
        {"2024-05-02T08:15:00+23:59:59", "2024-05-01T08:15:01Z"},
        // Any number of fraction digits; those after the ninth are cut, never rounded.
        {with_fraction("123456789"), "2024-05-02T08:15:00.123456789Z"},
        {with_fraction("1234567891"), "2024-05-02T08:15:00.123456789Z"},
        {with_fraction("1234567899"), "2024-05-02T08:15:00.123456789Z"},
        {with_fraction("9999999999", "+02:00"), "2024-05-02T06:15:00.999999999Z"},
        {with_fraction("000000000" + std::string(5000, '9')), "2024-05-02T08:15:00Z"},
        {with_fraction(std::string(100'000, '9')), "2024-05-02T08:15:00.999999999Z"},
    };
    // Each row must read, and its instant, printed in UTC, must match the expected text.
    for (const auto& c : cases) {
        const auto timestamp = read_utc_timestamp(c.text);
        // Input and error are cut to 40 and 200 characters, because some rows run to 100,000
        // characters.
        ASSERT_TRUE(timestamp) << c.text.substr(0, 40) << ": " << timestamp.error().substr(0, 200);
        EXPECT_EQ(format_utc_timestamp(*timestamp), c.utc) << c.text.substr(0, 40);
    }
    // An offset of +24:00 is out of range, while +23:59:59 above is in. A timestamp without an
    // offset and a bare date are refused.
    EXPECT_EQ(read_utc_timestamp("2024-05-02T10:15:00+24:00").error(),
              R"(invalid RFC 3339 timestamp "2024-05-02T10:15:00+24:00": offset out of range)");
    EXPECT_FALSE(read_utc_timestamp("2024-05-02T10:15:00"));
    EXPECT_FALSE(read_utc_timestamp("2024-05-02"));
    // What follows the fraction digits is read as before, however many of them there are.
    for (const char* fraction : {"1", "1234567891"}) {
        const std::string after = "2024-05-02T08:15:00." + std::string(fraction);
        EXPECT_EQ(
            read_utc_timestamp(after + "x").error(),
            "invalid RFC 3339 timestamp \"" + after + "x\": expected \"Z\" or a numeric offset");
        EXPECT_EQ(read_utc_timestamp(after + "Zx").error(),
                  "invalid RFC 3339 timestamp \"" + after +
                      "Zx\": unexpected characters after the offset");
        EXPECT_EQ(read_utc_timestamp(after).error(),
                  "invalid RFC 3339 timestamp \"" + after + "\": missing offset");
    }
    // A point followed straight by the offset has its own message, rather than being read as an
    // empty fraction.
    EXPECT_EQ(
        read_utc_timestamp("2024-05-02T08:15:00.Z").error(),
        R"(invalid RFC 3339 timestamp "2024-05-02T08:15:00.Z": expected fraction digits after the point)");
}

}  // namespace
}  // namespace ferndocket

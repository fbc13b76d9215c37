/*
 * Checks the checked arithmetic, parsing, printing, building and ordering of Decimal values
 * against exact expected text; the tests bear out a sign, a mantissa below 2^96 and at most 28
 * fractional digits. Parameterised suites pass OperationCase rows through dec(), which parses the
 * operands, and text_of(), which turns a missing result into "overflow" so that failures compare
 * as plain strings. The sum and product suites run each case in both operand orders, so both
 * operations must give the same result either way round. The last test recomputes the hours and
 * the cost for every second up to two hours with plain 128-bit integers and compares mantissa and
 * scale.
 */
#include "support/decimal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ferndocket {
namespace {

using u128 = unsigned __int128;

// The largest integer a Decimal holds; many cases push it one step further to reach overflow.
constexpr const char* kMax = "79228162514264337593543950335";  // 2^96 - 1
// The smallest positive value: mantissa 1 at the largest scale of 28, so one more fractional digit
// fails to parse.
constexpr const char* kTiny = "0.0000000000000000000000000001";

// A parse failure is recorded with the parser's message, and the test goes on with a default
// Decimal, which prints as 0, so one bad literal does not end the whole suite.
Decimal dec(const char* text) {
    auto value = Decimal::parse(text);
    EXPECT_TRUE(value) << value.error();
    return value ? *value : Decimal();
}

// Folds an empty result into the same string space as real values, so expected failures sit in the
// same tables as expected numbers.
std::string text_of(const std::optional<Decimal>& value) {
    return value ? value->to_string() : "overflow";
}

// One binary operation and the exact text of its result (value and scale), or "overflow" when
// the checked operation gives none.
struct OperationCase {
    const char* left;
    const char* right;
    // Compared against to_string(), so the scale counts: "2.0" and "2" are different expectations.
    const char* expected;
};

// Lets gtest show a failing case by its two operands.
std::ostream& operator<<(std::ostream& out, const OperationCase& c) {
    return out << c.left << " and " << c.right;
}

class DecimalQuotientTest : public testing::TestWithParam<OperationCase> {};

TEST_P(DecimalQuotientTest, KeepsExactDigitsOrRoundsTheLastHalfToEven) {
    const auto& c = GetParam();
    // Checked division gives no value instead of failing, so a single string comparison covers
    // both results and refusals.
    EXPECT_EQ(text_of(dec(c.left).checked_div(dec(c.right))), c.expected);
}

// For example, 1 / 7 has no exact end: the 28th fractional digit is 8, and the digits after it,
// 57..., round it up to 9. 1 / 0.03 keeps only 27 fractional digits because its two integer digits
// make 29 significant digits. 33333333333333333333333333333 is still below 2^96, about 7.9×10^28,
// but a 30th digit would not be.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalQuotientTest,
    testing::Values(
        // Hours of time entries.
        OperationCase{"60", "3600", "0.0166666666666666666666666667"},
        OperationCase{"1800", "3600", "0.5"}, OperationCase{"7200", "3600", "2"},
        OperationCase{"5400", "3600", "1.5"}, OperationCase{"900", "3600", "0.25"},
        // Unit price of an exported line.
        OperationCase{"69.0", "1.5", "46"},
        OperationCase{"1", "3", "0.3333333333333333333333333333"},
        OperationCase{"2", "3", "0.6666666666666666666666666667"},
        OperationCase{"1", "7", "0.1428571428571428571428571429"}, OperationCase{"10", "4", "2.5"},
        OperationCase{"1", "8", "0.125"},
        // Exact at the dividend's scale less the divisor's: that scale, trailing zeros kept.
        OperationCase{"1.20", "2", "0.60"}, OperationCase{"1.00", "0.5", "2.0"},
        OperationCase{"1", "1.000", "1"},
        // The divisor has more fractional digits than the dividend.
        OperationCase{"1", "0.5", "2"}, OperationCase{"100", "0.01", "10000"},
        OperationCase{"3", "0.0000000000000000000000000003", "10000000000000000000000000000"},
        // The mantissa fills up before 28 fractional digits.
        OperationCase{"1", "0.03", "33.333333333333333333333333333"},
        OperationCase{"1", "0.0000000000000000000000000003", "3333333333333333333333333333.3"},
        OperationCase{kMax, "11", "7202560228569485235776722757.7"},
        // Rounding up the last digit would need 2^96: one digit fewer, rounded again.
        OperationCase{"55.459713759985036315480765235", "7", "7.922816251426433759354395034"},
        OperationCase{"-55.459713759985036315480765235", "7", "-7.922816251426433759354395034"},
        // Ties go to the even digit; zeros left at the end by rounding are dropped.
        OperationCase{"0.0000000000000000000000000005", "2", "0.0000000000000000000000000002"},
        OperationCase{"0.0000000000000000000000000003", "2", "0.0000000000000000000000000002"},
        OperationCase{"0.0000000000000000000000000019", "2", "0.000000000000000000000000001"},
        OperationCase{kTiny, "2", "0"}, OperationCase{kTiny, "-2", "0"},
        OperationCase{kTiny, kMax, "0"},
        // Signs.
        OperationCase{"-1", "3", "-0.3333333333333333333333333333"}, OperationCase{"6", "-3", "-2"},
        OperationCase{"-6", "-3", "2"},
        // A zero dividend is 0 without fractional digits.
        OperationCase{"0", "3600", "0"}, OperationCase{"0.00", "7", "0"},
        OperationCase{"-0.000", "0.5", "0"},
        // Failures: no divisor, or an integer part beyond 96 bits.
        OperationCase{"1", "0", "overflow"}, OperationCase{"0", "0.00", "overflow"},
        OperationCase{kMax, "0.1", "overflow"}, OperationCase{kMax, "0.11", "overflow"}));

class DecimalProductTest : public testing::TestWithParam<OperationCase> {};

TEST_P(DecimalProductTest, AddsScalesAndRoundsWhatDoesNotFit) {
    const auto& c = GetParam();
    EXPECT_EQ(text_of(dec(c.left).checked_mul(dec(c.right))), c.expected);
    // Running both operand orders checks that the product does not depend on which operand calls
    // the method.
    EXPECT_EQ(text_of(dec(c.right).checked_mul(dec(c.left))), c.expected);
}

// Scales add: 0.75 × 56 gives 42.00. For 0.0166666666666666666666666667 × 46, the mantissa
// 166666666666666666666666667 × 46 = 7666666666666666666666666682 fits at scale 28, so nothing is
// rounded. For 0.00000000000001 × 0.000000000000015, scales 14 + 15 give 29, so mantissa 15 loses
// one digit: 1.5 is a tie and goes to the even 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalProductTest,
    testing::Values(
        // Costs of time entries: the rounded hours are what is multiplied.
        OperationCase{"0.0166666666666666666666666667", "46", "0.7666666666666666666666666682"},
        OperationCase{"0.0166666666666666666666666667", "56", "0.9333333333333333333333333352"},
        OperationCase{"0.5", "46", "23.0"}, OperationCase{"0.75", "56", "42.00"},
        OperationCase{"7.5", "46", "345.0"}, OperationCase{"-1.5", "-1.5", "2.25"},
        OperationCase{"-2", "3.0", "-6.0"}, OperationCase{"-1.5", "0", "0.0"},
        OperationCase{"-0.0000000000000000000000000001", "0.1", "0.0000000000000000000000000000"},
        // Scales above 28: digits dropped, the last one rounded half to even.
        OperationCase{"0.00000000000001", "0.000000000000015", "0.0000000000000000000000000002"},
        OperationCase{"0.00000000000001", "0.000000000000025", "0.0000000000000000000000000002"},
        OperationCase{"0.00000000000001", "0.000000000000035", "0.0000000000000000000000000004"},
        OperationCase{"0.00000000000001", "0.000000000000026", "0.0000000000000000000000000003"},
        OperationCase{"1.0000000000000000000000000000", "1.0000000000000000000000000000",
                      "1.0000000000000000000000000000"},
        // Products beyond 96 bits (computed in full, up to 192 bits).
        OperationCase{"7.9228162514264337593543950335", "7.9228162514264337593543950335",
                      "62.771017353866807638357894230"},
        OperationCase{kMax, "0.5", "39614081257132168796771975168"},
        OperationCase{kMax, "0.1", "7922816251426433759354395033.5"},
        OperationCase{kMax, "1", kMax},
        // The integer part itself does not fit.
        OperationCase{kMax, "2", "overflow"},
        OperationCase{"39614081257132168796771975168", "2.0", "overflow"},
        OperationCase{kMax, kMax, "overflow"}));

class DecimalSumTest : public testing::TestWithParam<OperationCase> {};

TEST_P(DecimalSumTest, KeepsTheLargerScaleAndRoundsWhatDoesNotFit) {
    const auto& c = GetParam();
    EXPECT_EQ(text_of(dec(c.left).checked_add(dec(c.right))), c.expected);
    EXPECT_EQ(text_of(dec(c.right).checked_add(dec(c.left))), c.expected);
}

// Sums take the larger scale. 10 + kTiny would need mantissa 10^29 at scale 28, which is above
// 2^96, so the sum falls back to scale 27 and the tiny part, a tenth of a unit there, rounds away.
// Adding 0.0000000000000000000000000015 instead gives 1.5 units at scale 27, a tie, which rounds
// to the even 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalSumTest,
    testing::Values(
        OperationCase{"23.0", "34.50", "57.50"}, OperationCase{"0", "42.00", "42.00"},
        OperationCase{"0", "0.0166666666666666666666666667", "0.0166666666666666666666666667"},
        OperationCase{"1.5", "-1.5", "0.0"}, OperationCase{"-1.25", "0.5", "-0.75"},
        OperationCase{"-1.25", "-0.5", "-1.75"},
        OperationCase{"0.1", kTiny, "0.1000000000000000000000000001"},
        OperationCase{kMax, "-1", "79228162514264337593543950334"},
        // 29 significant digits do not fit: the last one goes, rounded half to even.
        OperationCase{"10", kTiny, "10.000000000000000000000000000"},
        OperationCase{"10", "0.0000000000000000000000000005", "10.000000000000000000000000000"},
        OperationCase{"10", "0.0000000000000000000000000015", "10.000000000000000000000000002"},
        OperationCase{"7922816251426433759354395033.5", "1.0", "7922816251426433759354395034"},
        OperationCase{"7922816251426433759354395033.5", "2.0", "7922816251426433759354395036"},
        OperationCase{"7922816251426433759354395033.5", "0.1", "7922816251426433759354395034"},
        OperationCase{kMax, "0.4", kMax},
        // Only integer digits that do not fit fail, rounding included.
        OperationCase{kMax, "1", "overflow"}, OperationCase{kMax, "0.5", "overflow"},
        OperationCase{"-79228162514264337593543950335", "-1", "overflow"}));

// The results follow the sum rules: the larger scale is kept, so 0.5 − 0.5 prints "0.0", and the
// limit applies at the negative end as well.
TEST(DecimalTest, SubtractsBySignedSum) {
    EXPECT_EQ(text_of(dec("57.50").checked_sub(dec("34.50"))), "23.00");
    EXPECT_EQ(text_of(dec("1").checked_sub(dec("2"))), "-1");
    EXPECT_EQ(text_of(dec("0").checked_sub(dec("0.5"))), "-0.5");
    EXPECT_EQ(text_of(dec("0.5").checked_sub(dec("0.5"))), "0.0");
    EXPECT_EQ(text_of(dec("-79228162514264337593543950335").checked_sub(dec("1"))), "overflow");
}

// The plain operators give the same value and scale as the checked ones; identical() also compares
// the scale, unlike ==.
TEST(DecimalTest, OperatorsGiveTheCheckedResults) {
    EXPECT_TRUE((dec("23.0") + dec("34.50")).identical(dec("57.50")));
    EXPECT_TRUE((dec("57.50") - dec("34.50")).identical(dec("23.00")));
    EXPECT_TRUE((dec("0.75") * Decimal::from_integer(56)).identical(dec("42.00")));
}

// On overflow the plain operators end the process with a message containing "decimal overflow";
// EXPECT_DEATH runs each expression in a child process.
TEST(DecimalDeathTest, OperatorsAbortOnOverflow) {
    EXPECT_DEATH((void)(dec(kMax) + dec("1")), "decimal overflow");
    EXPECT_DEATH((void)(dec(kMax) * dec("2")), "decimal overflow");
}

// Printing gives back the parsed text exactly, so the scale and trailing zeros survive a round
// trip.
TEST(DecimalTest, TextRoundTrips) {
    for (const char* text :
         {"0", "0.00", "46", "-1.5", "0.0166666666666666666666666667", kMax,
          "-7922816251426433759354395033.5", kTiny, "1.0000000000000000000000000000"}) {
        const auto value = Decimal::parse(text);
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(value->to_string(), text);
    }
    // Negative zero is the one exception: the sign is dropped and only the scale of one digit
    // stays.
    const auto negative_zero = Decimal::parse("-0.0");
    ASSERT_TRUE(negative_zero);
    EXPECT_FALSE(negative_zero->is_negative());
    EXPECT_EQ(negative_zero->to_string(), "0.0");
}

// Accepted text is an optional leading minus, digits, and an optional fraction with at least one
// digit; the last two entries are one past the integer limit and one past the fractional limit.
TEST(DecimalTest, RefusesMalformedText) {
    for (const char* text : {"", "-", ".5", "1.", "+1", "1,5", " 1", "1 ", "1e5", "--1", "1.2.3",
                             "79228162514264337593543950336", "0.00000000000000000000000000001"}) {
        EXPECT_FALSE(Decimal::parse(text)) << text;
    }
    EXPECT_EQ(Decimal::parse("1,5").error(),
              "invalid decimal \"1,5\": expected digits with an optional \"-\" and fraction");
}

// from_parts checks both limits, a mantissa below 2^96 and a scale of at most 28, and clears the
// sign of a zero. from_integer spans all of int64, including INT64_MIN, whose magnitude no
// positive int64 can hold.
TEST(DecimalTest, BuildsFromPartsAndIntegers) {
    EXPECT_EQ(text_of(Decimal::from_parts(false, 4200, 2)), "42.00");
    EXPECT_EQ(text_of(Decimal::from_parts(true, 5, 28)), "-0.0000000000000000000000000005");
    EXPECT_EQ(text_of(Decimal::from_parts(false, u128(1) << 96, 0)), "overflow");
    EXPECT_EQ(text_of(Decimal::from_parts(false, 1, 29)), "overflow");
    EXPECT_FALSE(Decimal::from_parts(true, 0, 3)->is_negative());
    EXPECT_EQ(Decimal::from_integer(0).to_string(), "0");
    EXPECT_EQ(Decimal::from_integer(46).to_string(), "46");
    EXPECT_EQ(Decimal::from_integer(INT64_MIN).to_string(), "-9223372036854775808");
    EXPECT_EQ(Decimal::from_integer(INT64_MAX).to_string(), "9223372036854775807");
    EXPECT_EQ(Decimal().to_string(), "0");
}

// The expected result of left <=> right.
struct OrderCase {
    const char* left;
    const char* right;
    std::strong_ordering expected;
};

// Cases pair equal values at different scales, both signs, and the extremes kTiny and kMax.
TEST(DecimalTest, ComparesValuesAcrossScales) {
    const OrderCase cases[] = {
        {"1.50", "1.5", std::strong_ordering::equal},
        {"0.00", "0", std::strong_ordering::equal},
        {"-0.0", "0", std::strong_ordering::equal},
        {"-1", "0", std::strong_ordering::less},
        {"0", kTiny, std::strong_ordering::less},
        {"-2", "-1.5", std::strong_ordering::less},
        {"-0.0000000000000000000000000002", "-0.0000000000000000000000000001",
         std::strong_ordering::less},
        {kMax, "7922816251426433759354395033.5", std::strong_ordering::greater},
        {kTiny, kMax, std::strong_ordering::less},
        {"1.0000000000000000000000000001", "1", std::strong_ordering::greater},
    };
    for (const auto& c : cases) {
        const Decimal a = dec(c.left);
        const Decimal b = dec(c.right);
        EXPECT_EQ(a <=> b, c.expected) << c.left << " vs " << c.right;
        // Swapping the operands must reverse the ordering: 0 <=> x turns less into greater and the
        // reverse, and keeps equal.
        EXPECT_EQ(b <=> a, 0 <=> (a <=> b)) << c.left << " vs " << c.right;
        // == follows the value alone, so "1.50" equals "1.5" even though identical() tells them
        // apart.
        EXPECT_EQ(a == b, c.expected == std::strong_ordering::equal) << c.left << " vs " << c.right;
    }
    EXPECT_FALSE(dec("1.50").identical(dec("1.5")));
    EXPECT_TRUE(dec("1.50").identical(dec("1.50")));
}

// The value a decimal should have, worked out here without the class: mantissa and scale.
struct Expectation {
    u128 mantissa;
    // Fractional digits, compared directly with Decimal::scale().
    unsigned scale;
};

// 10^exponent by repeated multiplication; the callers need at most 10^28, and 7200 × 10^28 still
// fits easily in 128 bits.
u128 ten_to(unsigned exponent) {
    u128 result = 1;
    for (unsigned i = 0; i < exponent; ++i) {
        result *= 10;
    }
    return result;
}

// seconds / 3600: exact at the fewest fractional digits when it ends within 28 of them,
// otherwise 28 digits rounded half to even with trailing zeros dropped. Hours up to 2 leave 28
// fractional digits room in 96 bits.
Expectation expected_hours(u128 seconds) {
    // Scales are tried upward, so the first hit is the shortest exact quotient. For 5400 s: 5400 %
    // 3600 ≠ 0 at scale 0, but 54000 % 3600 == 0 at scale 1, giving 15 at scale 1, printed as 1.5.
    for (unsigned scale = 0; scale <= Decimal::kMaxScale; ++scale) {
        if (seconds * ten_to(scale) % 3600 == 0) {
            return {seconds * ten_to(scale) / 3600, scale};
        }
    }
    // No exact quotient within 28 digits, so divide at scale 28 and round. For 60 s: 60×10^28 /
    // 3600 = 166666666666666666666666666, remainder 2400.
    const u128 scaled = seconds * ten_to(Decimal::kMaxScale);
    u128 mantissa = scaled / 3600;
    // Doubling the remainder compares the dropped fraction with one half without fractions. For 60
    // s, 4800 > 3600, so the quotient rounds up to ...667.
    const u128 twice_remainder = scaled % 3600 * 2;
    if (twice_remainder > 3600 || (twice_remainder == 3600 && mantissa % 2 == 1)) {
        ++mantissa;
    }
    unsigned scale = Decimal::kMaxScale;
    // Rounding can leave trailing zeros, which Decimal drops as well. For example,
    // 0.0000000000000000000000000019 / 2 rounds 9.5 to the even 10, which then becomes 1 at scale
    // 27.
    while (scale > 0 && mantissa % 10 == 0) {
        mantissa /= 10;
        --scale;
    }
    return {mantissa, scale};
}

// hours * rate with the hours' scale; when the mantissa needs more than 96 bits, the fewest
// trailing digits are divided away at once and the quotient rounded half to even.
Expectation expected_cost(Expectation hours, u128 rate) {
    // The rate is an integer with scale 0, so the product keeps the hours' scale. An hours
    // mantissa below 2^96 times 56 stays below 2^102, well inside 128 bits.
    const u128 product = hours.mantissa * rate;
    const u128 limit = u128(1) << 96;
    // Each pass divides the whole product by 10^dropped and rounds once; with dropped = 0 the
    // divisor is 1, the remainder is 0, and a product that fits is kept unchanged.
    for (unsigned dropped = 0;; ++dropped) {
        const u128 divisor = ten_to(dropped);
        u128 mantissa = product / divisor;
        const u128 twice_remainder = product % divisor * 2;
        if (twice_remainder > divisor || (twice_remainder == divisor && mantissa % 2 == 1)) {
            ++mantissa;
        }
        // The first count of dropped digits whose rounded mantissa fits wins; each further pass
        // shrinks the quotient tenfold, so the loop ends.
        if (mantissa < limit) {
            return {mantissa, hours.scale - dropped};
        }
    }
}

// Decimal text of a u128, so that a mismatch shows the two numbers as digits; zero gives "0"
// because the do-while body runs once.
std::string digits(u128 value) {
    std::string text;
    do {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return text;
}

// Every whole second from 0 to 7200 at two rates, checked by mantissa and scale rather than by
// text alone.
TEST(DecimalTest, HoursAndCostsOfEverySecondCountUpToTwoHours) {
    const Decimal seconds_per_hour = Decimal::from_integer(3600);
    for (const int64_t rate : {46, 56}) {
        for (int64_t seconds = 0; seconds <= 7200; ++seconds) {
            // The cost is then computed from these rounded hours, not from the exact fraction,
            // which is why expected_cost starts from want_hours.
            const auto hours = Decimal::from_integer(seconds).checked_div(seconds_per_hour);
            ASSERT_TRUE(hours) << seconds;
            const Expectation want_hours = expected_hours(static_cast<u128>(seconds));
            ASSERT_EQ(digits(hours->mantissa()), digits(want_hours.mantissa)) << seconds;
            ASSERT_EQ(hours->scale(), want_hours.scale) << seconds;

            const auto cost = hours->checked_mul(Decimal::from_integer(rate));
            ASSERT_TRUE(cost) << seconds;
            const Expectation want_cost = expected_cost(want_hours, static_cast<u128>(rate));
            ASSERT_EQ(digits(cost->mantissa()), digits(want_cost.mantissa))
                << seconds << " s at " << rate;
            ASSERT_EQ(cost->scale(), want_cost.scale) << seconds << " s at " << rate;
            // Zero seconds gives a cost of 0, which must not carry a minus sign.
            ASSERT_FALSE(cost->is_negative());
        }
    }
}

}  // namespace
}  // namespace ferndocket

#pragma once
// Exact decimal numbers: a sign, a 96-bit mantissa and a scale of 0 to 28 fractional digits that
// every value keeps. Rates, hours, costs and sums are computed with it; never floating point.

#include "support/expected.hpp"

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace ferndocket {

class Decimal {
public:
    static constexpr unsigned kMaxScale = 28;

    // Zero with no fractional digits.
    constexpr Decimal() = default;

    [[nodiscard]] static Decimal from_integer(int64_t value);
    // None when the mantissa needs more than 96 bits or the scale is above 28.
    [[nodiscard]] static std::optional<Decimal> from_parts(bool negative,
                                                           unsigned __int128 mantissa,
                                                           unsigned scale);
    // Reads "-"? digits ("." digits)?, keeping every written fractional digit as scale.
    [[nodiscard]] static Expected<Decimal, std::string> parse(std::string_view text);

    [[nodiscard]] bool is_negative() const { return negative_; }
    [[nodiscard]] bool is_zero() const { return mantissa_ == 0; }
    [[nodiscard]] unsigned scale() const { return scale_; }
    [[nodiscard]] unsigned __int128 mantissa() const { return mantissa_; }

    // Exact while the result fits; fractional digits that do not fit are dropped from the end,
    // the last kept digit rounded half to even. None only when even the integer part overflows.
    [[nodiscard]] std::optional<Decimal> checked_add(const Decimal& other) const;
    [[nodiscard]] std::optional<Decimal> checked_sub(const Decimal& other) const;
    [[nodiscard]] std::optional<Decimal> checked_mul(const Decimal& other) const;
    // A quotient exact at (this scale - divisor scale) keeps that scale; otherwise digits are added
    // until it is exact or no further digit fits, the last rounded half to even and trailing
    // fractional zeros dropped. A zero dividend gives 0 without fractional digits. None for a zero
    // divisor or an integer part that overflows.
    [[nodiscard]] std::optional<Decimal> checked_div(const Decimal& other) const;

    // The operators abort on overflow, which no computation of the program can reach.
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);

    // "-" for a negative value, the integer digits ("0" when zero), and "." with exactly `scale`
    // digits when the scale is not zero. No exponent, no grouping.
    [[nodiscard]] std::string to_string() const;

    // Numeric comparison: 1.50 == 1.5.
    friend bool operator==(const Decimal& a, const Decimal& b);
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b);
    // Same value and same scale: 1.50 is not identical to 1.5.
    [[nodiscard]] bool identical(const Decimal& other) const {
        return negative_ == other.negative_ && mantissa_ == other.mantissa_ &&
               scale_ == other.scale_;
    }

    // Writes to_string(); also how test failures show a value.
    friend std::ostream& operator<<(std::ostream& out, const Decimal& value);

private:
    unsigned __int128 mantissa_ = 0;  // below 2^96
    uint8_t scale_ = 0;
    bool negative_ = false;  // never set for zero
};

}  // namespace ferndocket

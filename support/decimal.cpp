/*
 * Implements decimal arithmetic on a sign, a magnitude below 2^96 and a count of fractional digits
 * of at most Decimal::kMaxScale. Sums, products and comparisons first align or combine the
 * magnitudes in Wide, a 256-bit unsigned number, so no intermediate result overflows. For sums and
 * products, fit then brings the exact result back into range with a single half-to-even rounding.
 * Division runs its own digit-by-digit long division in 128 bits. The checked_ methods report
 * overflow as an empty optional, while the operators built on them print a message and abort.
 */
#include "support/decimal.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ostream>

namespace ferndocket {

namespace {

using u128 = unsigned __int128;

// Every stored mantissa stays below this bound; from_parts refuses anything at or above it.
constexpr u128 kMantissaLimit = u128(1) << 96;

// An unsigned 256-bit number for the intermediate results that exceed 128 bits: full products
// of two mantissas (up to 192 bits) and mantissas aligned to a larger scale (up to 190 bits).
struct Wide {
    uint64_t limbs[4] = {0, 0, 0, 0};  // least significant first

    static Wide from(u128 value) {
        Wide wide;
        wide.limbs[0] = static_cast<uint64_t>(value);
        wide.limbs[1] = static_cast<uint64_t>(value >> 64);
        return wide;
    }

    [[nodiscard]] bool fits_mantissa() const {
        // True when the value is below 2^96: the top two limbs are zero and the second limb uses
        // at most its low 32 bits.
        return limbs[3] == 0 && limbs[2] == 0 && (limbs[1] >> 32) == 0;
    }
    [[nodiscard]] u128 low() const { return (u128(limbs[1]) << 64) | limbs[0]; }
    [[nodiscard]] bool is_odd() const { return (limbs[0] & 1) != 0; }

    // Callers keep the product below 2^256.
    void multiply_by(uint64_t factor) {
        // The carry out of the top limb is dropped, which is why callers must keep the product
        // below 2^256.
        u128 carry = 0;
        for (uint64_t& limb : limbs) {
            const u128 part = u128(limb) * factor + carry;
            limb = static_cast<uint64_t>(part);
            carry = part >> 64;
        }
    }

    // Divides in place and returns the remainder.
    uint64_t divide_by(uint64_t divisor) {
        u128 remainder = 0;
        for (int i = 3; i >= 0; --i) {
            // The remainder is below the 64-bit divisor, so shifting it by 64 and adding the next
            // limb still fits in 128 bits.
            const u128 part = (remainder << 64) | limbs[i];
            limbs[i] = static_cast<uint64_t>(part / divisor);
            remainder = part % divisor;
        }
        return static_cast<uint64_t>(remainder);
    }

    void add(const Wide& other) {
        u128 carry = 0;
        for (int i = 0; i < 4; ++i) {
            const u128 part = u128(limbs[i]) + other.limbs[i] + carry;
            limbs[i] = static_cast<uint64_t>(part);
            carry = part >> 64;
        }
    }

    // Requires *this >= other.
    void subtract(const Wide& other) {
        uint64_t borrow = 0;
        for (int i = 0; i < 4; ++i) {
            const uint64_t a = limbs[i];
            const uint64_t b = other.limbs[i];
            limbs[i] = a - b - borrow;
            // A borrow carries on when the subtrahend limb is larger, or equal with a borrow
            // already pending, because the limb difference then wraps.
            borrow = (a < b || (a == b && borrow != 0)) ? 1 : 0;
        }
    }

    void increment() { add(from(1)); }

    friend std::strong_ordering operator<=>(const Wide& a, const Wide& b) {
        for (int i = 3; i >= 0; --i) {
            if (a.limbs[i] != b.limbs[i]) {
                return a.limbs[i] <=> b.limbs[i];
            }
        }
        return std::strong_ordering::equal;
    }
};

Wide multiply(u128 a, u128 b) {
    const uint64_t x[2] = {static_cast<uint64_t>(a), static_cast<uint64_t>(a >> 64)};
    const uint64_t y[2] = {static_cast<uint64_t>(b), static_cast<uint64_t>(b >> 64)};
    Wide product;
    // Schoolbook multiplication over two 64-bit limbs each; inputs below 2^96 give a product below
    // 2^192, so limbs[3] ends up zero for them.
    for (int i = 0; i < 2; ++i) {
        u128 carry = 0;
        for (int j = 0; j < 2; ++j) {
            const u128 part = u128(x[i]) * y[j] + product.limbs[i + j] + carry;
            product.limbs[i + j] = static_cast<uint64_t>(part);
            carry = part >> 64;
        }
        product.limbs[i + 2] = static_cast<uint64_t>(carry);
    }
    return product;
}

// value * 10^exponent for exponent <= 28 and value below 2^96, which stays below 2^190.
Wide scale_up(u128 value, unsigned exponent) {
    Wide wide = Wide::from(value);
    // 10^19 is the largest power of ten below 2^64, so steps of it come first; exponent 28 takes
    // one such step and then nine steps of ten.
    for (; exponent >= 19; exponent -= 19) {
        wide.multiply_by(10'000'000'000'000'000'000ull);
    }
    for (; exponent > 0; --exponent) {
        wide.multiply_by(10);
    }
    return wide;
}

struct Magnitude {
    u128 mantissa;
    unsigned scale;
};

// Brings `value` with `scale` fractional digits (the scale may exceed 28) into a mantissa below
// 2^96 and a scale of at most 28 by dropping the fewest fractional digits, rounding once, half to
// even, from the exact value. None when integer digits would have to go.
std::optional<Magnitude> fit(const Wide& value, unsigned scale) {
    Wide truncated = value;
    unsigned dropped = 0;
    uint64_t last_dropped = 0;  // the most significant of the dropped digits
    bool sticky = false;        // whether any digit below it was not zero
    const auto drop_digit = [&] {
        // Before a new digit is dropped, the previous one joins the digits below the rounding
        // digit, so sticky records whether anything non-zero lies there.
        sticky = sticky || last_dropped != 0;
        last_dropped = truncated.divide_by(10);
        ++dropped;
    };
    // Digits beyond the maximum scale must go, whatever the magnitude.
    while (scale - dropped > Decimal::kMaxScale) {
        drop_digit();
    }
    for (;;) {
        Wide rounded = truncated;
        // Half to even: with 12345 at scale 3 and one digit to drop, truncated is 1234 and
        // last_dropped is 5 with nothing below it. Because 1234 is even, the result is 12.34,
        // while 12355 gives 12.36.
        if (last_dropped > 5 || (last_dropped == 5 && (sticky || rounded.is_odd()))) {
            rounded.increment();
        }
        // Each retry rounds from truncated, not from rounded. So when 2^96 - 1 rounds up to 2^96,
        // one more digit is dropped and the exact value is rounded only once.
        if (rounded.fits_mantissa()) {
            return Magnitude{rounded.low(), scale - dropped};
        }
        // Once every fractional digit is gone, no digit is left that may be dropped, so the value
        // does not fit.
        if (dropped == scale) {
            return std::nullopt;
        }
        drop_digit();
    }
}

std::string mantissa_digits(u128 mantissa) {
    std::string digits;
    // A do-while, so a zero mantissa still yields the digit "0".
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(mantissa % 10)));
        mantissa /= 10;
    } while (mantissa != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// The operators return a plain Decimal and cannot report overflow, so this names the operation on
// stderr and aborts the process.
[[noreturn]] void overflow(const char* operation) {
    std::fprintf(stderr, "decimal overflow in %s\n", operation);
    std::abort();
}

}  // namespace

Decimal Decimal::from_integer(int64_t value) {
    Decimal result;
    result.negative_ = value < 0;
    // The value is widened to 128 bits before negating, so INT64_MIN gets its magnitude 2^63
    // without overflow.
    result.mantissa_ = value < 0 ? u128(0) - static_cast<u128>(static_cast<__int128>(value))
                                 : static_cast<u128>(value);
    return result;
}

std::optional<Decimal> Decimal::from_parts(bool negative, unsigned __int128 mantissa,
                                           unsigned scale) {
    if (mantissa >= kMantissaLimit || scale > kMaxScale) {
        return std::nullopt;
    }
    Decimal result;
    result.mantissa_ = mantissa;
    result.scale_ = static_cast<uint8_t>(scale);
    // A zero is never marked negative, so -0 and 0 print and compare alike.
    result.negative_ = negative && mantissa != 0;
    return result;
}

Expected<Decimal, std::string> Decimal::parse(std::string_view text) {
    const std::string original(text);
    const auto failure = [&](const char* why) {
        return Unexpected("invalid decimal \"" + original + "\": " + why);
    };
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const auto point = text.find('.');
    const std::string_view integer = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto all_digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Both parts must be non-empty runs of digits: ".5", "5.", "+5", "-" and an empty text are all
    // rejected, as is a second point, which leaves a non-digit in the fraction.
    if (integer.empty() || !all_digits(integer) ||
        (point != std::string_view::npos && (fraction.empty() || !all_digits(fraction)))) {
        return failure("expected digits with an optional \"-\" and fraction");
    }
    if (fraction.size() > kMaxScale) {
        return failure("more than 28 fractional digits");
    }
    u128 mantissa = 0;
    // Integer and fraction digits form one mantissa whose scale is the fraction's length, so
    // "1.50" becomes 150 at scale 2 and trailing zeros are kept. Testing after each digit keeps
    // every intermediate below 2^100.
    for (const std::string_view part : {integer, fraction}) {
        for (const char c : part) {
            mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
            if (mantissa >= kMantissaLimit) {
                return failure("the mantissa does not fit in 96 bits");
            }
        }
    }
    // from_parts cannot return none here, because the mantissa was kept below 2^96 and the
    // fraction length was checked against kMaxScale above.
    return *from_parts(negative, mantissa, static_cast<unsigned>(fraction.size()));
}

std::optional<Decimal> Decimal::checked_add(const Decimal& other) const {
    const unsigned scale = std::max(scale_, other.scale_);
    // Both magnitudes are aligned exactly to the larger scale in Wide before they are added or
    // subtracted.
    Wide a = scale_up(mantissa_, scale - scale_);
    Wide b = scale_up(other.mantissa_, scale - other.scale_);
    bool negative = negative_;
    if (negative_ == other.negative_) {
        a.add(b);
    } else if (a >= b) {
        a.subtract(b);
    } else {
        b.subtract(a);
        a = b;
        negative = other.negative_;
    }
    // With the scale within range, fit changes nothing unless the result reaches 2^96; then it
    // drops fractional digits with rounding, or fails when none are left.
    const auto magnitude = fit(a, scale);
    if (!magnitude) {
        return std::nullopt;
    }
    return from_parts(negative, magnitude->mantissa, magnitude->scale);
}

std::optional<Decimal> Decimal::checked_sub(const Decimal& other) const {
    Decimal negated = other;
    // Negating a zero leaves it non-negative, which matches from_parts.
    negated.negative_ = !other.negative_ && other.mantissa_ != 0;
    return checked_add(negated);
}

std::optional<Decimal> Decimal::checked_mul(const Decimal& other) const {
    // The exact product's scale is the sum of both scales, up to twice kMaxScale, and fit drops
    // any excess with one rounding. For example, 0.1 times 0.1 is 1 at scale 2, which is 0.01.
    const auto magnitude = fit(multiply(mantissa_, other.mantissa_), scale_ + other.scale_);
    if (!magnitude) {
        return std::nullopt;
    }
    return from_parts(negative_ != other.negative_, magnitude->mantissa, magnitude->scale);
}

std::optional<Decimal> Decimal::checked_div(const Decimal& other) const {
    // A zero divisor gives none before the dividend is looked at, so 0 / 0 is none as well.
    if (other.mantissa_ == 0) {
        return std::nullopt;
    }
    if (mantissa_ == 0) {
        return Decimal();
    }
    const u128 divisor = other.mantissa_;
    // Long division, one decimal digit at a time. The quotient digits so far stand for a value
    // with `scale` fractional digits, which starts at this scale less the divisor's.
    int scale = static_cast<int>(scale_) - static_cast<int>(other.scale_);
    u128 quotient = mantissa_ / divisor;
    u128 remainder = mantissa_ % divisor;
    const auto next_digit = [&] {
        const u128 shifted = remainder * 10;  // below 2^100
        quotient = quotient * 10 + shifted / divisor;
        remainder = shifted % divisor;
        ++scale;
    };
    // A negative starting scale means the quotient still needs decimal shifts: 1 / 0.25 starts at
    // scale -2 with quotient 0 and remainder 1, and two digits make it 4 at scale 0. Reaching 2^96
    // here means the integer part does not fit.
    while (scale < 0) {
        next_digit();
        if (quotient >= kMantissaLimit) {
            return std::nullopt;
        }
    }
    // Further digits are produced only while a remainder is left, the scale allows them and the
    // next quotient stays below 2^96; 1 / 3 stops at 28 threes with remainder 1.
    while (remainder != 0 && scale < static_cast<int>(kMaxScale) &&
           quotient * 10 + remainder * 10 / divisor < kMantissaLimit) {
        next_digit();
    }
    if (remainder != 0) {
        const u128 twice = remainder * 2;
        // Half to even on the rest: twice the remainder above the divisor means more than half a
        // unit is left, and equal means exactly half.
        if (twice > divisor || (twice == divisor && (quotient & 1) != 0)) {
            ++quotient;
        }
        if (quotient == kMantissaLimit) {
            // The truncated quotient was 2^96 - 1 with a remainder: round again from one digit
            // fewer. The dropped digit is 5 and a remainder follows it, so this rounds up.
            if (scale == 0) {
                return std::nullopt;
            }
            quotient = kMantissaLimit - 1;
            const unsigned dropped = static_cast<unsigned>(quotient % 10);
            quotient = quotient / 10 + (dropped >= 5 ? 1 : 0);
            --scale;
        }
        // Trailing zeros of an inexact quotient are removed, while an exact quotient keeps the
        // scale it reached, so 1.00 / 1 stays 1.00.
        while (scale > 0 && quotient % 10 == 0) {
            quotient /= 10;
            --scale;
        }
    }
    return from_parts(negative_ != other.negative_, quotient, static_cast<unsigned>(scale));
}

Decimal operator+(const Decimal& a, const Decimal& b) {
    const auto sum = a.checked_add(b);
    if (!sum) {
        overflow("addition");
    }
    return *sum;
}

Decimal operator-(const Decimal& a, const Decimal& b) {
    const auto difference = a.checked_sub(b);
    if (!difference) {
        overflow("subtraction");
    }
    return *difference;
}

Decimal operator*(const Decimal& a, const Decimal& b) {
    const auto product = a.checked_mul(b);
    if (!product) {
        overflow("multiplication");
    }
    return *product;
}

std::string Decimal::to_string() const {
    std::string digits = mantissa_digits(mantissa_);
    // Padding leaves at least one digit before the point: mantissa 5 at scale 3 becomes 0005, then
    // 0.005.
    if (digits.size() <= scale_) {
        digits.insert(0, scale_ + 1 - digits.size(), '0');
    }
    if (scale_ > 0) {
        digits.insert(digits.size() - scale_, 1, '.');
    }
    if (negative_) {
        digits.insert(0, 1, '-');
    }
    return digits;
}

std::ostream& operator<<(std::ostream& out, const Decimal& value) {
    return out << value.to_string();
}

bool operator==(const Decimal& a, const Decimal& b) {
    // Equality goes through the ordering, so 1.5 and 1.50 are equal despite their different
    // scales.
    return (a <=> b) == std::strong_ordering::equal;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    // The signs alone decide when they differ; this holds because from_parts, from_integer and
    // checked_sub never mark a zero as negative.
    if (a.negative_ != b.negative_) {
        return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    // Magnitudes are compared exactly after aligning scales; for two negatives, 0 <=> magnitudes
    // reverses their order.
    const unsigned scale = std::max(a.scale_, b.scale_);
    const auto magnitudes =
        scale_up(a.mantissa_, scale - a.scale_) <=> scale_up(b.mantissa_, scale - b.scale_);
    return a.negative_ ? 0 <=> magnitudes : magnitudes;
}

}  // namespace ferndocket

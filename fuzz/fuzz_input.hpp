#pragma once
// Typed values read off the front of a fuzz input. Every read succeeds: once the bytes run out,
// numbers are zero, flags false and texts empty, so a short input still makes a whole value.

#include "support/calendar.hpp"
#include "support/decimal.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace ferndocket::fuzzing {

// Reads values in order; texts take a backslash followed by another backslash as one backslash
// and end at a backslash followed by anything else, so that a mutation can grow or cut a text
// without shifting every later value.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    [[nodiscard]] bool empty() const { return position_ >= size_; }

    [[nodiscard]] uint8_t byte() { return empty() ? 0 : data_[position_++]; }

    [[nodiscard]] bool flag() { return (byte() & 1) != 0; }

    // Little-endian from the next sizeof(T) bytes, fewer when the input ends.
    template <class T>
    requires std::is_unsigned_v<T>
    [[nodiscard]] T unsigned_integer() {
        T value = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            value |= static_cast<T>(static_cast<T>(byte()) << (8 * i));
        }
        return value;
    }

    // A value from 0 to count - 1; count must not be zero.
    [[nodiscard]] size_t below(size_t count) {
        return static_cast<size_t>(unsigned_integer<uint32_t>() % count);
    }

    [[nodiscard]] std::string text(size_t max_length = 256) {
        std::string out;
        while (!empty() && out.size() < max_length) {
            const char c = static_cast<char>(data_[position_++]);
            if (c == '\\' && !empty()) {
                const char next = static_cast<char>(data_[position_++]);
                if (next != '\\') break;
            }
            out.push_back(c);
        }
        return out;
    }

    // Everything not read yet.
    [[nodiscard]] std::string rest() {
        std::string out(reinterpret_cast<const char*>(data_ + position_), size_ - position_);
        position_ = size_;
        return out;
    }

    // A decimal with a mantissa below 2^mantissa_bits (at most 96) and a scale of 0 to 28.
    [[nodiscard]] Decimal decimal(unsigned mantissa_bits = 96) {
        const bool negative = flag();
        const unsigned scale = byte() % (Decimal::kMaxScale + 1);
        unsigned __int128 mantissa = unsigned_integer<uint64_t>();
        mantissa |= static_cast<unsigned __int128>(unsigned_integer<uint32_t>()) << 64;
        mantissa &= (static_cast<unsigned __int128>(1) << mantissa_bits) - 1;
        return Decimal::from_parts(negative, mantissa, scale).value_or(Decimal());
    }

    // A valid date within about 30000 years either side of 1970, so that every year fits
    // std::chrono::year.
    [[nodiscard]] CivilDate date() {
        constexpr int32_t kSpan = 11'000'000;  // days
        const auto offset = static_cast<int32_t>(unsigned_integer<uint32_t>() % (2 * kSpan + 1));
        return CivilDate(std::chrono::sys_days(std::chrono::days(offset - kSpan)));
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace ferndocket::fuzzing

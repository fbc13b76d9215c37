// The value texts inside answers: money, ISO 8601 durations, RFC 3339 timestamps and calendar
// dates. Every reader gets the same text.

#include "config/utf8_text.hpp"
#include "fuzz/answer_properties.hpp"
#include "fuzz/fuzz_check.hpp"
#include "openproject/euro_cent.hpp"
#include "openproject/field_readers.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using namespace ferndocket;

namespace {

// The cents of a money text worked out without the reader: digits and points, a comma, two
// digits and " EUR"; the separators dropped; nullopt when the shape is wrong or the number does
// not fit 64 bits.
struct MoneyOracle {
    bool shape_ok = false;
    std::optional<uint64_t> cent;
};

MoneyOracle expected_money(std::string_view text) {
    MoneyOracle result;
    constexpr std::string_view suffix = " EUR";
    if (!text.ends_with(suffix)) return result;
    text.remove_suffix(suffix.size());
    if (text.size() < 4 || text[text.size() - 3] != ',') return result;
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!is_digit(text[text.size() - 2]) || !is_digit(text.back())) return result;
    for (size_t i = 0; i + 3 < text.size(); ++i) {
        if (!is_digit(text[i]) && text[i] != '.') return result;
    }
    result.shape_ok = true;
    uint64_t value = 0;
    for (const char c : text) {
        if (!is_digit(c)) continue;
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) {
            return result;
        }
    }
    result.cent = value;
    return result;
}

void check_money(std::string_view text) {
    const auto amount = parse_euro_cent(text);
    const MoneyOracle oracle = expected_money(text);
    if (amount) {
        FUZZ_CHECK(oracle.cent.has_value() && *oracle.cent == amount->cent, text);
    } else {
        FUZZ_CHECK(!oracle.cent.has_value(), text);
        FUZZ_CHECK(is_valid_utf8(amount.error()), amount.error());
    }
    const auto field = read_euro_cent(text);
    FUZZ_CHECK(field.has_value() == amount.has_value());
    if (!field) FUZZ_CHECK(field.error().starts_with("Error parsing currency string: \""));
}

void check_duration(std::string_view text) {
    const auto duration = read_iso_duration(text);
    if (!duration) {
        FUZZ_CHECK(is_valid_utf8(duration.error()), duration.error());
        return;
    }
    FUZZ_CHECK(text.starts_with("P"), text);
    if (const auto* components = std::get_if<IsoDurationComponents>(&*duration)) {
        FUZZ_CHECK(components->milliseconds < 1000, text);
    }
}

void check_timestamp(std::string_view text) {
    const auto timestamp = read_utc_timestamp(text);
    if (!timestamp) {
        FUZZ_CHECK(is_valid_utf8(timestamp.error()), timestamp.error());
        return;
    }
    FUZZ_CHECK(timestamp->nanoseconds < 1'000'000'000u, text);
    fuzzing::check_timestamp_text(*timestamp);
}

void check_date(std::string_view text) {
    const auto date = read_civil_date(text);
    if (!date) {
        FUZZ_CHECK(is_valid_utf8(date.error()), date.error());
        return;
    }
    FUZZ_CHECK(date->ok(), text);
    // Only the one form reads, so writing the date gives the text back.
    FUZZ_CHECK(format_civil_date(*date) == text, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_money(text);
    check_duration(text);
    check_timestamp(text);
    check_date(text);
    return 0;
}

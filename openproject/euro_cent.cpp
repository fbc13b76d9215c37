#include "openproject/euro_cent.hpp"

#include "support/quoted.hpp"

#include <algorithm>
#include <charconv>

namespace ferndocket {
namespace {

// MONEY_PATTERN is checked by hand: libstdc++'s regex executor costs microseconds per text (a
// work package carries three of them) and recurses once per character of a repetition, so a
// long money text would exhaust a thread's stack. `matches_money_shape` accepts exactly what
// MONEY_PATTERN accepts.

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The number before " EUR" when `text` has the shape of MONEY_PATTERN.
std::optional<std::string_view> matches_money_shape(std::string_view text) {
    constexpr std::string_view suffix = " EUR";
    if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix) {
        return std::nullopt;
    }
    const std::string_view number = text.substr(0, text.size() - suffix.size());
    if (number.size() < 4) return std::nullopt;
    const size_t comma = number.size() - 3;
    if (number[comma] != ',' || !is_digit(number[comma + 1]) || !is_digit(number[comma + 2])) {
        return std::nullopt;
    }
    const bool euro_part_ok = std::all_of(number.begin(), number.begin() + comma,
                                          [](char c) { return is_digit(c) || c == '.'; });
    if (!euro_part_ok) return std::nullopt;
    return number;
}

std::optional<std::string> money_digits(std::string_view text) {
    const auto number = matches_money_shape(text);
    if (!number) return std::nullopt;
    std::string digits;
    digits.reserve(number->size());
    std::copy_if(number->begin(), number->end(), std::back_inserter(digits),
                 [](char c) { return c != ',' && c != '.'; });
    return digits;
}

}  // namespace

const std::regex& MONEY_PATTERN() {
    static const std::regex pattern("^([0-9.]+,[0-9][0-9]) EUR$");
    return pattern;
}

const std::regex& MONEY_SEPARATOR_PATTERN() {
    static const std::regex pattern("[,.]");
    return pattern;
}

Expected<EuroCent, std::string> parse_euro_cent(std::string_view text) {
    const auto digits = money_digits(text);
    if (!digits) {
        return Unexpected("Money string " + quoted_beginning(text) +
                          " doesnt match expected pattern");
    }
    uint64_t cent = 0;
    const auto [end, error] =
        std::from_chars(digits->data(), digits->data() + digits->size(), cent);
    if (error == std::errc::result_out_of_range) {
        return Unexpected(
            std::string("Problem parsing currency number: NumberError { kind: PositiveOverflow }"));
    }
    // The pattern leaves only ASCII digits, at least two of them.
    if (error != std::errc() || end != digits->data() + digits->size()) {
        return Unexpected(
            std::string("Problem parsing currency number: NumberError { kind: InvalidDigit }"));
    }
    return EuroCent{cent};
}

Expected<EuroCent, std::string> read_euro_cent(std::string_view text) {
    auto amount = parse_euro_cent(text);
    if (!amount) return Unexpected("Error parsing currency string: " + quoted(amount.error()));
    return amount;
}

}  // namespace ferndocket

#pragma once
// Money texts of the server ("1.234,56 EUR") as whole euro cents.

#include "openproject/records.hpp"
#include "support/expected.hpp"

// g++ 12 warns falsely about libstdc++'s regex automaton at some optimisation levels; clang
// does not know that warning.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <string>
#include <string_view>

namespace ferndocket {

inline constexpr std::string_view EURO_CENT_EXPECTATION = "a string with the format `0,00 EUR`";

// "^([0-9.]+,[0-9][0-9]) EUR$": compiled on first use, shared by all threads, never freed.
[[nodiscard]] const std::regex& MONEY_PATTERN();

// "[,.]": the separators removed from the number before it is read.
[[nodiscard]] const std::regex& MONEY_SEPARATOR_PATTERN();

// The amount of a money text; the error text says why it does not read.
[[nodiscard]] Expected<EuroCent, std::string> parse_euro_cent(std::string_view text);

// `parse_euro_cent` for a JSON field: an error text e becomes
// "Error parsing currency string: " followed by e in quoted form.
[[nodiscard]] Expected<EuroCent, std::string> read_euro_cent(std::string_view text);

}  // namespace ferndocket

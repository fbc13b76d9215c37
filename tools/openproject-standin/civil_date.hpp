#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ferndocket::standin {

// Strict year-month-day text ("2024-01-31") as a day count; nullopt for anything else.
[[nodiscard]] std::optional<std::chrono::sys_days> parse_civil_date(std::string_view text);

// The year-month-day text of a day ("2024-01-31").
[[nodiscard]] std::string format_civil_date(std::chrono::sys_days day);

}  // namespace ferndocket::standin

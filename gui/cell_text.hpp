#pragma once
// The texts of table cells and of the export-range selector: every cell is plain UTF-8 text,
// computed anew from the row on each request.

#include "gui/configuration.hpp"
#include "support/calendar.hpp"
#include "support/decimal.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ferndocket {

// Compact form with hours as the largest unit: "7h 30m", "1s 500ms", "0s"; a negative duration
// is its magnitude followed by " ago".
[[nodiscard]] std::string duration_cell_text(SignedDuration duration);

// Two fraction digits cut off (never rounded) and " EUR": "18.66 EUR" for 18.666....
[[nodiscard]] std::string money_cell_text(const Decimal& amount);

// YYYY-MM-DD.
[[nodiscard]] std::string date_cell_text(CivilDate date);

// The instant in UTC to the whole second: "2024-06-19T15:22:45+00:00[UTC]".
[[nodiscard]] std::string timestamp_cell_text(UtcTimestamp timestamp);

// "#1234", or the empty text when there is no work package.
[[nodiscard]] std::string work_package_id_cell_text(std::optional<uint64_t> id);

// The warning sign with emoji presentation when set, the empty text otherwise.
[[nodiscard]] std::string unpriced_marker_cell_text(bool has_unpriced_entries);

// "2024-01-01 – 2024-03-31", an en dash between two spaces.
[[nodiscard]] std::string export_range_text(const ExportRange& range);

[[nodiscard]] std::string optional_text_cell_text(const std::optional<std::string>& text);

[[nodiscard]] std::string unsigned_cell_text(uint32_t value);

}  // namespace ferndocket

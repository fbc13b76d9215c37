#pragma once
// The names under which an invoice is written: its export directory and its XML file. Every
// part goes through one sanitiser, so that no part holds "/" or "_" and a directory name splits
// back into its five parts at "_".

#include "invoice/invoice.hpp"

#include <string>
#include <string_view>

namespace ferndocket {

// Trims Unicode White_Space at both ends, then replaces "/", "_" and space (in that order) by "-"
// and "&" by "-und-". A NUL, which no file name can hold either, becomes "-" like "/". White
// space inside the text other than the space stays as it is.
[[nodiscard]] std::string sanitize_name_component(std::string_view text);

// issue date _ seller legal name _ number _ accounting reference ("unknown" when absent) _ user.
[[nodiscard]] std::string export_directory_name(const Invoice& invoice, std::string_view user_name);

// issue date "_Rechnung_" seller legal name "_" accounting reference ("unknown" when absent)
// ".xml"; neither number nor user, so it repeats across the directories of one day.
[[nodiscard]] std::string xrechnung_file_name(const Invoice& invoice);

}  // namespace ferndocket

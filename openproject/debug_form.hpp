#pragma once
// The one-line debug form of a work package and of the values inside it, printed after each
// fetch for diagnostics: records as `Name { field: value, … }`, Some(…)/None for optional
// fields, texts in quoted form.

#include "openproject/records.hpp"

#include <string>

namespace ferndocket {

[[nodiscard]] std::string debug_form(const OpenProjectWorkPackage& work_package);
[[nodiscard]] std::string debug_form(const OpenProjectWorkPackageLinks& links);
[[nodiscard]] std::string debug_form(const OpenProjectLink& link);
[[nodiscard]] std::string debug_form(const OpenProjectLinkOrLinks& entry);
[[nodiscard]] std::string debug_form(const FormattableText& text);
[[nodiscard]] std::string debug_form(TextFormat format);
[[nodiscard]] std::string debug_form(const EuroCent& amount);
[[nodiscard]] std::string debug_form(const JsonValue& value);

}  // namespace ferndocket

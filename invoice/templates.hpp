#pragma once
// The two fixed templates, compiled in from invoice/templates/: the XRechnung invoice and the
// ".directory" metadata file of an export directory.

#include <string_view>

namespace ferndocket {

extern const std::string_view INVOICE_TEMPLATE;
extern const std::string_view DIRECTORY_TEMPLATE;

}  // namespace ferndocket

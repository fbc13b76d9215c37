#pragma once
// Renders an invoice into the texts of its two files.

#include "invoice/invoice.hpp"
#include "support/expected.hpp"
#include "support/template_engine.hpp"

#include <string>
#include <string_view>

namespace ferndocket {

// The XRechnung invoice file; its context holds "invoice" and "total". Fails when a printed text
// holds a character that XML cannot carry (a control character, bytes that are not UTF-8).
[[nodiscard]] Expected<std::string, TemplateError> render_invoice_xml(const Invoice& invoice);

// The ".directory" metadata file, which names the invoice file as `xml_file_name`; its context
// holds "invoice", "total" and "xrechnung_filename". Fails like the XML file, and also when a
// printed text holds a line break, which would break the file's one-value-per-line layout.
[[nodiscard]] Expected<std::string, TemplateError> render_directory_file(
    const Invoice& invoice, std::string_view xml_file_name);

}  // namespace ferndocket

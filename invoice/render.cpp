#include "invoice/render.hpp"

#include "invoice/template_values.hpp"
#include "invoice/templates.hpp"

namespace ferndocket {

Expected<std::string, TemplateError> render_invoice_xml(const Invoice& invoice) {
    const TemplateValue::Map context{
        {"invoice", to_template_value(invoice)},
        {"total", to_template_value(invoice_total(invoice))},
    };
    return render_template(INVOICE_TEMPLATE, context, PrintableText::Xml);
}

Expected<std::string, TemplateError> render_directory_file(const Invoice& invoice,
                                                           std::string_view xml_file_name) {
    const TemplateValue::Map context{
        {"invoice", to_template_value(invoice)},
        {"total", to_template_value(invoice_total(invoice))},
        {"xrechnung_filename", xml_file_name},
    };
    // A line break in a value would start a line of its own in the key file.
    return render_template(DIRECTORY_TEMPLATE, context, PrintableText::SingleLine);
}

}  // namespace ferndocket

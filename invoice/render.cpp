#include "invoice/render.hpp"

#include "invoice/template_values.hpp"
#include "invoice/templates.hpp"

namespace ferndocket {

Expected<std::string, TemplateError> render_invoice_xml(const Invoice& invoice) {
    const TemplateValue::Map context{
        {"invoice", to_template_value(invoice)},
        {"total", to_template_value(invoice_total(invoice))},
    };
    return render_template(INVOICE_TEMPLATE, context);
}

Expected<std::string, TemplateError> render_directory_file(const Invoice& invoice,
                                                           std::string_view xml_file_name) {
    const TemplateValue::Map context{
        {"invoice", to_template_value(invoice)},
        {"total", to_template_value(invoice_total(invoice))},
        {"xrechnung_filename", xml_file_name},
    };
    return render_template(DIRECTORY_TEMPLATE, context);
}

}  // namespace ferndocket

#pragma once
// The invoice records as the templates see them: a map from each field name to its value, dates
// as year-month-day, decimals in their exact text form, absent optionals as null.

#include "invoice/invoice.hpp"
#include "invoice/party_data.hpp"
#include "support/template_value.hpp"

namespace ferndocket {

[[nodiscard]] TemplateValue to_template_value(const Invoice& invoice);
[[nodiscard]] TemplateValue to_template_value(const InvoiceLine& line);
[[nodiscard]] TemplateValue to_template_value(const InvoicingPeriod& period);
[[nodiscard]] TemplateValue to_template_value(const InvoiceTotal& total);
[[nodiscard]] TemplateValue to_template_value(const PartyData& party);
[[nodiscard]] TemplateValue to_template_value(const AddressData& address);
[[nodiscard]] TemplateValue to_template_value(const ContactData& contact);

}  // namespace ferndocket

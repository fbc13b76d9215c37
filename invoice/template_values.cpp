/*
 * Converts invoice records into TemplateValue trees that the templates read. Each public
 * to_template_value builds a map keyed by field name, and the private value_of overloads choose
 * the conversion from the field's type. Texts pass as they are, dates go through format_civil_date
 * and decimals through their to_string. Optionals and vectors unwrap their elements, and any other
 * record goes back through to_template_value, so nested records recurse until every leaf is a
 * text, a null or a list.
 */
#include "invoice/template_values.hpp"

#include <optional>
#include <string>

namespace ferndocket {
namespace {

TemplateValue value_of(const std::string& text) {
    return text;
}
TemplateValue value_of(const CivilDate& date) {
    return format_civil_date(date);
}
TemplateValue value_of(const Decimal& decimal) {
    return decimal.to_string();
}

// Catch-all for records: for a std::string, CivilDate or Decimal the exact non-template overloads
// above win over this template, so only other types land here.
template <class T>
TemplateValue value_of(const T& record) {
    return to_template_value(record);
}

// More specialized than the catch-all, so std::optional fields take this path; an empty one gives
// a default TemplateValue, the null the templates see.
template <class T>
TemplateValue value_of(const std::optional<T>& optional) {
    return optional ? value_of(*optional) : TemplateValue();
}

template <class T>
TemplateValue value_of(const std::vector<T>& items) {
    TemplateValue::List list;
    // Reserving once avoids regrowing the list while every item is converted in order.
    list.reserve(items.size());
    for (const auto& item : items) list.push_back(value_of(item));
    return list;
}

}  // namespace

TemplateValue to_template_value(const Invoice& invoice) {
    // The map keys are the names the templates refer to, so a key renamed here must be renamed
    // there too.
    return TemplateValue::Map{
        {"number", value_of(invoice.number)},
        {"issue_date", value_of(invoice.issue_date)},
        {"invoicing_period", value_of(invoice.invoicing_period)},
        {"buyer_reference", value_of(invoice.buyer_reference)},
        {"buyer_accounting_reference", value_of(invoice.buyer_accounting_reference)},
        {"seller", value_of(invoice.seller)},
        {"buyer", value_of(invoice.buyer)},
        {"lines", value_of(invoice.lines)},
    };
}

TemplateValue to_template_value(const InvoiceLine& line) {
    return TemplateValue::Map{
        {"buyer_accounting_reference", value_of(line.buyer_accounting_reference)},
        {"description", value_of(line.description)},
        {"hours", value_of(line.hours)},
        {"cost", value_of(line.cost)},
        {"item_net_price", value_of(line.item_net_price)},
    };
}

TemplateValue to_template_value(const InvoicingPeriod& period) {
    return TemplateValue::Map{
        {"start_date", value_of(period.start_date)},
        {"end_date", value_of(period.end_date)},
    };
}

TemplateValue to_template_value(const InvoiceTotal& total) {
    return TemplateValue::Map{
        {"cost", value_of(total.cost)},
        {"payable_rounding", value_of(total.payable_rounding)},
        {"payable_amount", value_of(total.payable_amount)},
    };
}

TemplateValue to_template_value(const PartyData& party) {
    return TemplateValue::Map{
        {"legal_name", value_of(party.legal_name)},
        {"leitweg_id", value_of(party.leitweg_id)},
        {"address", value_of(party.address)},
        {"contact", value_of(party.contact)},
    };
}

TemplateValue to_template_value(const AddressData& address) {
    return TemplateValue::Map{
        {"line_1", value_of(address.line_1)},
        {"line_2", value_of(address.line_2)},
        {"line_3", value_of(address.line_3)},
        {"city", value_of(address.city)},
        {"post_code", value_of(address.post_code)},
        {"country_code", value_of(address.country_code)},
    };
}

TemplateValue to_template_value(const ContactData& contact) {
    return TemplateValue::Map{
        {"name", value_of(contact.name)},
        {"telephone_number", value_of(contact.telephone_number)},
        {"email", value_of(contact.email)},
    };
}

}  // namespace ferndocket

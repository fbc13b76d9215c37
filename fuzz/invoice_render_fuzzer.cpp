// The two files of an export: invoices with texts, decimals and dates from the input rendered
// with the two fixed templates. The XML file must stay well-formed XML that gives the texts
// back, and the metadata file must keep its 32 lines.

#include "fuzz/fuzz_check.hpp"
#include "fuzz/fuzz_input.hpp"
#include "fuzz/xml_wellformedness.hpp"
#include "invoice/file_naming.hpp"
#include "invoice/render.hpp"
#include "invoice/templates.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace ferndocket;

namespace {

// Small enough that the total of three lines cannot overflow the decimal's 96 bits.
constexpr unsigned kMantissaBits = 94;
constexpr size_t kMaxLines = 3;

std::optional<std::string> optional_text(fuzzing::FuzzInput& input) {
    if (!input.flag()) return std::nullopt;
    return input.text();
}

PartyData party(fuzzing::FuzzInput& input) {
    PartyData made;
    made.legal_name = input.text();
    made.leitweg_id = input.text();
    made.address.line_1 = input.text();
    made.address.line_2 = optional_text(input);
    made.address.line_3 = optional_text(input);
    made.address.city = input.text();
    made.address.post_code = input.text();
    made.address.country_code = input.text();
    made.contact.name = input.text();
    made.contact.telephone_number = input.text();
    made.contact.email = input.text();
    return made;
}

Invoice invoice_from(fuzzing::FuzzInput& input) {
    Invoice invoice;
    invoice.number = input.text(32);
    invoice.issue_date = input.date();
    if (input.flag()) invoice.invoicing_period = InvoicingPeriod{input.date(), input.date()};
    invoice.buyer_reference = optional_text(input);
    invoice.buyer_accounting_reference = optional_text(input);
    invoice.seller = party(input);
    invoice.buyer = party(input);
    const size_t lines = input.byte() % (kMaxLines + 1);
    for (size_t i = 0; i < lines; ++i) {
        InvoiceLine line;
        line.buyer_accounting_reference = input.text();
        line.description = optional_text(input);
        line.hours = input.decimal(kMantissaBits);
        line.cost = input.decimal(kMantissaBits);
        line.item_net_price = input.decimal(kMantissaBits);
        invoice.lines.push_back(std::move(line));
    }
    return invoice;
}

std::string unescape_markup(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'},  {"&lt;", '<'},    {"&gt;", '>'},
        {"&quot;", '"'}, {"&#x27;", '\''}, {"&#x2F;", '/'},
    };
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            if (text.substr(i, entity.size()) == entity) {
                out.push_back(c);
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(text[i++]);
    }
    return out;
}

// The text of the first element `<name>` in `xml`.
std::string_view element_text(std::string_view xml, std::string_view name) {
    const std::string open = std::string("<").append(name).append(">");
    const std::string close = std::string("</").append(name).append(">");
    const size_t start = xml.find(open);
    FUZZ_CHECK(start != std::string_view::npos, open);
    const size_t end = xml.find(close, start);
    FUZZ_CHECK(end != std::string_view::npos, close);
    return xml.substr(start + open.size(), end - start - open.size());
}

// The texts of an invoice, to tell whether a refusal to render was called for.
std::vector<std::string_view> texts_of(const Invoice& invoice) {
    std::vector<std::string_view> texts{invoice.number};
    for (const auto* optional : {&invoice.buyer_reference, &invoice.buyer_accounting_reference}) {
        if (*optional) texts.push_back(**optional);
    }
    for (const PartyData* party : {&invoice.seller, &invoice.buyer}) {
        texts.insert(texts.end(),
                     {party->legal_name, party->leitweg_id, party->address.line_1,
                      party->address.city, party->address.post_code, party->address.country_code,
                      party->contact.name, party->contact.telephone_number, party->contact.email});
        if (party->address.line_2) texts.push_back(*party->address.line_2);
        if (party->address.line_3) texts.push_back(*party->address.line_3);
    }
    for (const InvoiceLine& line : invoice.lines) {
        texts.push_back(line.buyer_accounting_reference);
        if (line.description) texts.push_back(*line.description);
    }
    return texts;
}

// Whether every text is well-formed UTF-8 of characters that XML allows (and, for a key file,
// holds no line break).
bool all_printable(const Invoice& invoice, bool single_line) {
    for (const std::string_view text : texts_of(invoice)) {
        if (fuzzing::xml_wellformedness_problem("<a>" + escape_markup(text) + "</a>")) return false;
        if (single_line && text.find_first_of("\r\n") != std::string_view::npos) return false;
    }
    return true;
}

void check_xml(const Invoice& invoice) {
    const auto xml = render_invoice_xml(invoice);
    if (!xml) {
        // Only a text that XML cannot carry may stop the file, and only with its own error.
        FUZZ_CHECK(xml.error().kind == TemplateError::Kind::NotPrintable, xml.error().message());
        FUZZ_CHECK(!all_printable(invoice, false), xml.error().message());
        return;
    }
    const auto problem = fuzzing::xml_wellformedness_problem(*xml);
    FUZZ_CHECK(!problem, *problem + "\n" + *xml);
    FUZZ_CHECK(xml->back() == '\n');
    // The first cbc:ID is the invoice number; escaping must give it back unchanged.
    FUZZ_CHECK(unescape_markup(element_text(*xml, "cbc:ID")) == invoice.number, *xml);
    FUZZ_CHECK(
        unescape_markup(element_text(*xml, "cbc:RegistrationName")) == invoice.seller.legal_name,
        *xml);
}

void check_directory_file(const Invoice& invoice) {
    const std::string xml_name = xrechnung_file_name(invoice);
    const auto text = render_directory_file(invoice, xml_name);
    if (!text) {
        FUZZ_CHECK(text.error().kind == TemplateError::Kind::NotPrintable, text.error().message());
        FUZZ_CHECK(!all_printable(invoice, true), text.error().message());
        return;
    }
    FUZZ_CHECK(std::count(text->begin(), text->end(), '\n') == 32, *text);
    FUZZ_CHECK(text->back() == '\n', *text);
    FUZZ_CHECK(text->find('\r') == std::string::npos, *text);
    // Every line starts with the fixed text of its template line.
    std::string_view rest = *text;
    std::string_view pattern = DIRECTORY_TEMPLATE;
    for (int line = 0; line < 32; ++line) {
        const std::string_view got = rest.substr(0, rest.find('\n'));
        const std::string_view want = pattern.substr(0, pattern.find('\n'));
        const std::string_view fixed = want.substr(0, want.find("{{"));
        FUZZ_CHECK(got.starts_with(fixed), std::string(got) + " / " + std::string(want));
        rest.remove_prefix(got.size() + 1);
        pattern.remove_prefix(std::min(pattern.size(), want.size() + 1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput input(data, size);
    const Invoice invoice = invoice_from(input);
    check_xml(invoice);
    check_directory_file(invoice);
    return 0;
}

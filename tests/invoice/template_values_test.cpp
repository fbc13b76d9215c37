/*
 * Tests how invoices, invoice totals and decimals become template value trees of maps, lists,
 * strings and nulls, and how invoice_total sums line costs. Each test builds domain records, calls
 * to_template_value and compares the result with a hand-built tree. The PrintTo overload beside
 * them lets GoogleTest print a whole tree when a comparison fails. Two parameterised suites check
 * that decimal text passes through unchanged and that sums keep the widest scale of their
 * operands.
 */
#include "invoice/template_values.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

namespace ferndocket {

// Shows template values readably in failure messages.
void PrintTo(const TemplateValue& value, std::ostream* os) {
    // The alternatives are tried in a fixed order: null, bool, integer, string, list, map. A value
    // that matches none of them prints nothing.
    if (value.is_null()) {
        *os << "null";
    } else if (const auto* flag = value.if_bool()) {
        *os << (*flag ? "true" : "false");
    } else if (const auto* integer = value.if_integer()) {
        *os << *integer;
    } else if (const auto* text = value.if_string()) {
        *os << '"' << *text << '"';
    } else if (const auto* list = value.if_list()) {
        *os << '[';
        // Every element is followed by ", ", the last one too, so a list of the integers 1 and 2
        // prints as "[1, 2, ]". Nested lists and maps print through the recursive call.
        for (const auto& item : *list) {
            PrintTo(item, os);
            *os << ", ";
        }
        *os << ']';
    } else if (const auto* map = value.if_map()) {
        *os << '{';
        // Entries print in the map's own iteration order, with the key unquoted and the value
        // rendered recursively.
        for (const auto& [key, item] : *map) {
            *os << key << ": ";
            PrintTo(item, os);
            *os << ", ";
        }
        *os << '}';
    }
}

namespace {

using namespace std::chrono_literals;
using Map = TemplateValue::Map;
using List = TemplateValue::List;

// A text that does not parse records a non-fatal failure that names the text. It then returns a
// default-constructed Decimal, so the rest of the test still runs.
Decimal decimal(std::string_view text) {
    auto value = Decimal::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.has_value() ? *value : Decimal();
}

// Every field except legal_name is fixed, so the seller and buyer built from this helper differ
// only in their name. line_3 is left empty so that the test can check how an absent optional is
// mapped.
PartyData party(std::string name) {
    return PartyData{
        .legal_name = std::move(name),
        .leitweg_id = "991-12345-67",
        .address = {.line_1 = "Am Bauhof 1",
                    .line_2 = "Halle 2",
                    .line_3 = std::nullopt,
                    .city = "Musterstadt",
                    .post_code = "01234",
                    .country_code = "DE"},
        .contact = {.name = "Erika Mustermann",
                    .telephone_number = "+49 1234 5678-0",
                    .email = "bauhof@musterstadt.example"},
    };
}

// Each member must appear under its own member name. Dates become "YYYY-MM-DD" text, and decimals
// keep the text they were parsed from, so "69.0" keeps its trailing zero and "46" gets no
// fraction.
TEST(InvoiceTemplateValue, HoldsEveryFieldUnderItsName) {
    Invoice invoice;
    invoice.number = "7";
    invoice.issue_date = CivilDate{2025y, std::chrono::March, 4d};
    invoice.invoicing_period = InvoicingPeriod{.start_date = {2025y, std::chrono::February, 1d},
                                               .end_date = {2025y, std::chrono::February, 28d}};
    invoice.buyer_reference = "Spielplatz";
    // An empty string is still a present value and must map to "" rather than null. The next test
    // covers the unset case, which maps to null.
    invoice.buyer_accounting_reference = "";
    invoice.seller = party("Bauhof");
    invoice.buyer = party("Schulamt");
    invoice.lines.push_back(InvoiceLine{.buyer_accounting_reference = "",
                                        .description = std::nullopt,
                                        .hours = decimal("1.5"),
                                        .cost = decimal("69.0"),
                                        .item_net_price = decimal("46")});

    // This is the template form of party(): the same fixed fields, with the absent line_3 given as
    // nullptr, meaning null.
    const auto party_value = [](const char* name) {
        return Map{
            {"legal_name", name},
            {"leitweg_id", "991-12345-67"},
            {"address", Map{{"line_1", "Am Bauhof 1"},
                            {"line_2", "Halle 2"},
                            {"line_3", nullptr},
                            {"city", "Musterstadt"},
                            {"post_code", "01234"},
                            {"country_code", "DE"}}},
            {"contact", Map{{"name", "Erika Mustermann"},
                            {"telephone_number", "+49 1234 5678-0"},
                            {"email", "bauhof@musterstadt.example"}}},
        };
    };
    const TemplateValue expected = Map{
        {"number", "7"},
        {"issue_date", "2025-03-04"},
        {"invoicing_period", Map{{"start_date", "2025-02-01"}, {"end_date", "2025-02-28"}}},
        {"buyer_reference", "Spielplatz"},
        {"buyer_accounting_reference", ""},
        {"seller", party_value("Bauhof")},
        {"buyer", party_value("Schulamt")},
        {"lines", List{Map{{"buyer_accounting_reference", ""},
                           {"description", nullptr},
                           {"hours", "1.5"},
                           {"cost", "69.0"},
                           {"item_net_price", "46"}}}},
    };
    EXPECT_EQ(to_template_value(invoice), expected);
}

// Only issue_date is set, so every other optional member keeps its unset default.
TEST(InvoiceTemplateValue, AbsentOptionalsAreNull) {
    Invoice invoice;
    invoice.issue_date = CivilDate{999y, std::chrono::January, 2d};
    const TemplateValue value = to_template_value(invoice);
    // The top-level value has to be a map for this dereference to work.
    const auto& map = *value.if_map();
    EXPECT_TRUE(map.at("invoicing_period").is_null());
    EXPECT_TRUE(map.at("buyer_reference").is_null());
    EXPECT_TRUE(map.at("buyer_accounting_reference").is_null());
    // An invoice with no lines still gets a "lines" entry, holding an empty list rather than null.
    EXPECT_EQ(map.at("lines"), TemplateValue(List{}));
    // Years below 1000 are zero-padded to four digits, so year 999 becomes "0999".
    EXPECT_EQ(map.at("issue_date"), TemplateValue("0999-01-02"));
}

// Decimals reach the templates as their exact text: every carried digit, no exponent.
class DecimalTemplateValueTest : public testing::TestWithParam<const char*> {};

// Each parameter is parsed and converted back, and the result must equal the parameter's own text.
// So "1.50" keeps its trailing zero, "-0.5" keeps its sign and the long fractions keep every
// digit.
TEST_P(DecimalTemplateValueTest, PrintsCarriedDigits) {
    // Only cost is read by this test; the other two amounts keep their defaults.
    const InvoiceTotal total{
        .cost = decimal(GetParam()), .payable_rounding = {}, .payable_amount = {}};
    EXPECT_EQ(to_template_value(total).if_map()->at("cost"), TemplateValue(GetParam()));
}

// The cases cover zero with and without a scale, trailing zeros, negative values, a long fraction
// and long integer and fractional digit strings. Any exponent or rounding would make the text
// differ from its parameter.
INSTANTIATE_TEST_SUITE_P(Amounts, DecimalTemplateValueTest,
                         testing::Values("0", "0.00", "1.50", "46", "-0.5", "-1234.5600",
                                         "0.0166666666666666666666666667",
                                         "79228162514264337593543950335",
                                         "7.9228162514264337593543950335"));

// name serves both as the generated test-name suffix and as the printed parameter. line_costs
// holds one decimal text per invoice line, and expected is the exact text of their sum.
struct TotalCase {
    const char* name;
    std::vector<const char*> line_costs;
    const char* expected;
};

// Only the case name is printed, so failure messages stay short.
void PrintTo(const TotalCase& c, std::ostream* os) {
    *os << c.name;
}

class InvoiceTotalTest : public testing::TestWithParam<TotalCase> {};

// Each line gets only a cost. The total must report a payable_rounding of "0" and a payable_amount
// equal to the summed cost.
TEST_P(InvoiceTotalTest, SumsLineCostsExactly) {
    Invoice invoice;
    for (const char* cost : GetParam().line_costs) {
        InvoiceLine line;
        line.cost = decimal(cost);
        invoice.lines.push_back(line);
    }
    const TemplateValue total = to_template_value(invoice_total(invoice));
    EXPECT_EQ(total, TemplateValue(Map{{"cost", GetParam().expected},
                                       {"payable_rounding", "0"},
                                       {"payable_amount", GetParam().expected}}));
}

// Worked sums: "1.5" + "2.25" gives "3.75", at the wider scale of two digits. "69.00" + "-10.50"
// gives "58.50", and no lines at all gives "0". The name generator uses each case's name, so names
// must be unique and may contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, InvoiceTotalTest,
                         testing::Values(TotalCase{"NoLines", {}, "0"},
                                         TotalCase{"OneLineKeepsItsDigits", {"69.0"}, "69.0"},
                                         TotalCase{"OneLineTrailingZeros", {"12.500"}, "12.500"},
                                         TotalCase{"WidestScaleWins", {"1.5", "2.25"}, "3.75"},
                                         TotalCase{"NegativeLine", {"69.00", "-10.50"}, "58.50"},
                                         TotalCase{"LongFraction",
                                                   {"0.0166666666666666666666666667", "1"},
                                                   "1.0166666666666666666666666667"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferndocket

/*
 * Checks the invoice renderers against expected files, against external XML validators, and
 * against text that a file cannot carry. Builder functions create a fresh invoice for each case.
 * The parameterized suites render it with render_invoice_xml and render_directory_file and compare
 * the output to golden files named after the case. The schema checks write the XML into a
 * temporary directory and run xmllint or a validation script through the shell. Paths pass through
 * shell_quoted before they enter a command line, and run_command turns the tool's exit status and
 * merged output into the test verdict.
 */
#include "invoice/render.hpp"
#include "invoice/file_naming.hpp"
#include "tests/invoice/test_files.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ferndocket {
namespace {

using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TemporaryDirectory;

// All test data paths resolve against the source tree named by the FERNDOCKET_SOURCE_DIR build
// macro, so the tests do not depend on the working directory.
const std::filesystem::path kSourceDir = FERNDOCKET_SOURCE_DIR;
const std::filesystem::path kGoldenDir = kSourceDir / "tests/invoice/golden";
const std::filesystem::path kXrechnungDir = kSourceDir / "tests/data/xrechnung";

// Parses a literal for the fixtures. A bad literal fails the current test and shows the text, but
// the helper still returns a default Decimal so the builder can finish.
Decimal decimal(std::string_view text) {
    auto value = Decimal::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.has_value() ? *value : Decimal();
}

struct CommandResult {
    // Stays -1 when the pipe could not be opened or the command did not exit normally, for example
    // when a signal ended it.
    int status = -1;
    std::string output;  // standard output and standard error together
};

// Runs the command through the shell with standard error redirected into the same pipe. It reads
// to the end of the stream in chunks of up to 4096 bytes, then decodes the pclose wait status into
// an exit code.
CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), count);
    }
    // pclose waits for the child and returns a wait status rather than the exit code, so the value
    // must go through WIFEXITED and WEXITSTATUS before it can be compared with 0.
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Wraps the path in single quotes, inside which the shell takes every character literally. An
// embedded quote is closed, escaped and reopened, so O'x becomes 'O'\''x'. Without this, a space
// or quote in a path would split or break the command.
std::string shell_quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (const char c : path.native()) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// --- The invoices behind the expected files in golden/ ---

PartyData building_yard() {
    // Seller shared by two golden cases, with both optional address lines absent.
    return PartyData{
        .legal_name = "Bauhof & Werkstatt",
        .leitweg_id = "991-12345-67",
        .address = {.line_1 = "Am Bauhof 1",
                    .line_2 = std::nullopt,
                    .line_3 = std::nullopt,
                    .city = "Musterstadt",
                    .post_code = "12345",
                    .country_code = "DE"},
        .contact = {.name = "Erika Mustermann",
                    .telephone_number = "+49 1234 5678-0",
                    .email = "bauhof@musterstadt.example"},
    };
}

// Buyer shared by two golden cases. It fills all three address lines and puts an apostrophe in the
// contact name.
PartyData school_office() {
    return PartyData{
        .legal_name = "Amt für Schulen/Kitas",
        .leitweg_id = "991-54321-01",
        .address = {.line_1 = "Rathausplatz 2",
                    .line_2 = "Zimmer 3",
                    .line_3 = "Eingang B",
                    .city = "Musterstadt",
                    .post_code = "12345",
                    .country_code = "DE"},
        .contact = {.name = "Max O'Neill",
                    .telephone_number = "+49 1234 5678-100",
                    .email = "schulamt@musterstadt.example"},
    };
}

// Golden case with every reference and a description present. The description holds <, > and &,
// which XML must escape. Hours times price gives the cost: 1.5 × 46.0 = 69.00.
Invoice reference_and_description() {
    Invoice invoice;
    invoice.number = "0";
    invoice.issue_date = CivilDate{2025y, std::chrono::March, 4d};
    invoice.invoicing_period = InvoicingPeriod{.start_date = {2025y, std::chrono::February, 1d},
                                               .end_date = {2025y, std::chrono::February, 28d}};
    invoice.buyer_reference = "Spielplatz Nord";
    invoice.buyer_accounting_reference = "12345.67890/1";
    invoice.seller = building_yard();
    invoice.buyer = school_office();
    invoice.lines.push_back(InvoiceLine{
        .buyer_accounting_reference = "12345.67890/1",
        .description = "Reparatur Spielplatz <Nord> & Zaun",
        .hours = decimal("1.5"),
        .cost = decimal("69.00"),
        .item_net_price = decimal("46.0"),
    });
    return invoice;
}

Invoice empty_reference_zero_amounts() {
    Invoice invoice;
    invoice.number = "1";
    invoice.issue_date = CivilDate{2025y, std::chrono::December, 31d};
    invoice.invoicing_period = InvoicingPeriod{.start_date = {2025y, std::chrono::December, 1d},
                                               .end_date = {2025y, std::chrono::December, 31d}};
    invoice.buyer_reference = "";
    invoice.buyer_accounting_reference = "";
    invoice.seller = PartyData{
        .legal_name = "O'Brien's Hof",
        .leitweg_id = "991-00000-00",
        .address = {.line_1 = "Hauptstraße 5",
                    .line_2 = "Hinterhaus",
                    .line_3 = std::nullopt,
                    .city = "Neustadt a. d. Weinstraße",
                    .post_code = "67433",
                    .country_code = "DE"},
        .contact = {.name = "Anna Schmidt",
                    .telephone_number = "06321 000",
                    .email = "hof@neustadt.example"},
    };
    invoice.buyer = PartyData{
        .legal_name = "Kämmerei",
        .leitweg_id = "991-11111-11",
        .address = {.line_1 = "Marktplatz 1",
                    .line_2 = std::nullopt,
                    .line_3 = "Postfach 10 20",
                    .city = "Neustadt",
                    .post_code = "67434",
                    .country_code = "DE"},
        .contact = {.name = "Jan Peters",
                    .telephone_number = "06321 111",
                    .email = "kaemmerei@neustadt.example"},
    };
    invoice.lines.push_back(InvoiceLine{
        .buyer_accounting_reference = "",
        .description = "",
        .hours = decimal("0.0025"),
        .cost = Decimal(),
        .item_net_price = Decimal(),
    });
    return invoice;
}

// Golden case that leaves the invoicing period and buyer reference unset and uses long fractions.
// Here 1.0025 × 1231.48916720544318105736 = 1234.56789012345678901000340, which matches the cost
// to all its given digits. The issue date is a leap day.
Invoice absent_reference_long_fractions() {
    Invoice invoice;
    invoice.number = "12";
    invoice.issue_date = CivilDate{2024y, std::chrono::February, 29d};
    invoice.seller = PartyData{
        .legal_name = "Tiefbau / Straßen & Wege",
        .leitweg_id = "991-33333-33",
        .address = {.line_1 = "Werkhof 7",
                    .line_2 = "c/o Betriebshof",
                    .line_3 = "Tor 2",
                    .city = "Musterstadt",
                    .post_code = "12345",
                    .country_code = "DE"},
        .contact = {.name = "Uwe Brandt",
                    .telephone_number = "+49 1234 5678-300",
                    .email = "tiefbau@musterstadt.example"},
    };
    invoice.buyer = PartyData{
        .legal_name = "Grundschule \"Am Park\"",
        .leitweg_id = "991-44444-44",
        // An empty line counts as absent.
        .address = {.line_1 = "Parkweg 3",
                    .line_2 = "",
                    .line_3 = std::nullopt,
                    .city = "Musterstadt",
                    .post_code = "12346",
                    .country_code = "DE"},
        .contact = {.name = "Petra Lang",
                    .telephone_number = "+49 1234 5678-400",
                    .email = "grundschule@musterstadt.example"},
    };
    invoice.lines.push_back(InvoiceLine{
        .buyer_accounting_reference = "K'7/2024",
        .description = std::nullopt,
        .hours = decimal("1.0025"),
        .cost = decimal("1234.56789012345678901"),
        .item_net_price = decimal("1231.48916720544318105736"),
    });
    return invoice;
}

// Golden case without an invoicing period and with two lines, the second a negative correction
// without a description: 2 × 34.50 = 69.00 and -0.5 × 21.00 = -10.50.
Invoice two_lines_without_period() {
    Invoice invoice;
    invoice.number = "3";
    invoice.issue_date = CivilDate{2025y, std::chrono::March, 4d};
    invoice.buyer_accounting_reference = "4711";
    invoice.seller = building_yard();
    invoice.buyer = school_office();
    invoice.lines.push_back(InvoiceLine{
        .buyer_accounting_reference = "4711",
        .description = "Rasen mähen",
        .hours = decimal("2"),
        .cost = decimal("69.00"),
        .item_net_price = decimal("34.50"),
    });
    invoice.lines.push_back(InvoiceLine{
        .buyer_accounting_reference = "4711",
        .description = std::nullopt,
        .hours = decimal("-0.5"),
        .cost = decimal("-10.50"),
        .item_net_price = decimal("21.00"),
    });
    return invoice;
}

// One golden case. make is a function pointer, so each test builds its own invoice and can change
// it without affecting other tests.
struct GoldenCase {
    const char* name;  // also the stem of the expected files
    Invoice (*make)();
};

// Lets gtest show the case name in failure output instead of dumping the struct's bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name;
}

class GoldenRenderTest : public testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRenderTest, InvoiceXmlMatchesExpectedFile) {
    const auto rendered = render_invoice_xml(GetParam().make());
    ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
    // The comparison is byte for byte, so whitespace and line endings in the golden file matter.
    EXPECT_EQ(*rendered, read_file(kGoldenDir / (std::string(GetParam().name) + ".xml")));
}

TEST_P(GoldenRenderTest, DirectoryFileMatchesExpectedFile) {
    const Invoice invoice = GetParam().make();
    // The directory file is rendered with the name that xrechnung_file_name derives from the same
    // invoice.
    const auto rendered = render_directory_file(invoice, xrechnung_file_name(invoice));
    ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
    EXPECT_EQ(*rendered, read_file(kGoldenDir / (std::string(GetParam().name) + ".directory")));
}

TEST_P(GoldenRenderTest, InvoiceXmlIsValidAgainstUblSchema) {
    const auto rendered = render_invoice_xml(GetParam().make());
    ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
    TemporaryDirectory directory;
    const auto file = directory.path() / "invoice.xml";
    // The temporary stream is flushed and closed at the end of this statement, before xmllint
    // reads the file. Binary mode writes line endings unchanged.
    std::ofstream(file, std::ios::binary) << *rendered;
    // --nonet stops xmllint from fetching anything over the network, so the schema is read from
    // the local xsd tree. An exit status of 0 means the document validated.
    const auto result = run_command(
        "xmllint --noout --nonet --schema " +
        shell_quoted(kXrechnungDir / "xsd/maindoc/UBL-Invoice-2.1.xsd") + " " + shell_quoted(file));
    EXPECT_EQ(result.status, 0) << result.output;
}

// The last argument names each instance after its case, for example
// Invoices/GoldenRenderTest.InvoiceXmlMatchesExpectedFile/reference_and_description.
INSTANTIATE_TEST_SUITE_P(
    Invoices, GoldenRenderTest,
    testing::Values(GoldenCase{"reference_and_description", reference_and_description},
                    GoldenCase{"empty_reference_zero_amounts", empty_reference_zero_amounts},
                    GoldenCase{"absent_reference_long_fractions", absent_reference_long_fractions},
                    GoldenCase{"two_lines_without_period", two_lines_without_period}),
    [](const auto& info) { return std::string(info.param.name); });

// The full XRechnung check: schema, EN 16931 and XRechnung rules. Type code 751 is meant for
// internal accounting, so its "should" rule BR-DE-17 is the one finding.
TEST(XRechnungValidation, InvoiceWithReferenceHasOnlyTheTypeCodeWarning) {
    const auto rendered = render_invoice_xml(reference_and_description());
    ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
    TemporaryDirectory directory;
    const auto file = directory.path() / "invoice.xml";
    std::ofstream(file, std::ios::binary) << *rendered;

    // The test expects validate.sh to exit with 0 and to print one line per finding that starts
    // with its severity, plus a line starting with "result: ".
    const auto result = run_command("bash " + shell_quoted(kXrechnungDir / "validate.sh") + " " +
                                    shell_quoted(file));
    EXPECT_EQ(result.status, 0) << result.output;
    std::istringstream lines(result.output);
    std::vector<std::string> findings;
    std::string line;
    std::string summary;
    while (std::getline(lines, line)) {
        // rfind(prefix, 0) == 0 is a prefix test. Each finding is cut at its first colon, which
        // keeps, for example, "warning BR-DE-17" and drops the message.
        if (line.rfind("fatal ", 0) == 0 || line.rfind("error ", 0) == 0 ||
            line.rfind("warning ", 0) == 0) {
            findings.push_back(line.substr(0, line.find(':')));
        }
        // If several summary lines appear, the last one wins.
        if (line.rfind("result: ", 0) == 0) summary = line;
    }
    EXPECT_EQ(findings, std::vector<std::string>{"warning BR-DE-17"}) << result.output;
    EXPECT_EQ(summary, "result: xsd=valid fatal/error=0 warning=1 -> VALID") << result.output;
}

// With no lines, the renderer still writes the tab-indented line where line elements would stand,
// and the taxable amount falls to 0.
TEST(InvoiceXml, WithoutLinesOnlyTheTabLineStandsBeforeTheEnd) {
    Invoice invoice = reference_and_description();
    invoice.lines.clear();
    const auto rendered = render_invoice_xml(invoice);
    ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
    // A tab-only line sits between the monetary total and the closing root element.
    const std::string ending = "\t</cac:LegalMonetaryTotal>\n\t\n</ubl:Invoice>\n";
    // Guards the substr below: if the output were shorter, the start index would underflow and
    // substr would throw.
    ASSERT_GE(rendered->size(), ending.size());
    EXPECT_EQ(rendered->substr(rendered->size() - ending.size()), ending);
    EXPECT_NE(rendered->find("<cbc:TaxableAmount currencyID=\"EUR\">0</cbc:TaxableAmount>"),
              std::string::npos);
}

// Texts from the server and the configuration that a file cannot carry: the rendering fails
// with an error naming the value, so the export writes neither file, instead of writing an XML
// file that no reader accepts or a key file with a line of its own injected.
struct UnprintableCase {
    const char* name;
    // Alters the fresh reference invoice so that it carries the unprintable text.
    void (*spoil)(Invoice&);
    // Whether render_invoice_xml must fail for this case.
    bool xml_refused;
    // Whether render_directory_file must fail for this case.
    bool directory_refused;
    // Empty when neither renderer refuses, since it is only checked on refusal.
    const char* path;  // as the error names it
};

void PrintTo(const UnprintableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnprintableTextTest : public testing::TestWithParam<UnprintableCase> {};

// Renders the same altered invoice both ways and checks each result against its own flag. An
// accepted result must hold a value; a refused one must hold a NotPrintable error whose detail
// names the field.
TEST_P(UnprintableTextTest, RefusesOnlyWhereTheFileCannotCarryIt) {
    const UnprintableCase& c = GetParam();
    Invoice invoice = reference_and_description();
    c.spoil(invoice);
    const auto xml = render_invoice_xml(invoice);
    const auto directory = render_directory_file(invoice, xrechnung_file_name(invoice));
    // Looping over addresses lets the test tell each result apart by comparing it with &xml.
    for (const auto* result : {&xml, &directory}) {
        const bool refused = result == &xml ? c.xml_refused : c.directory_refused;
        if (!refused) {
            EXPECT_TRUE(result->has_value()) << result->error().message();
            continue;
        }
        // If rendering wrongly succeeds, the produced text is printed to show what got through.
        ASSERT_FALSE(result->has_value()) << **result;
        EXPECT_EQ(result->error().kind, TemplateError::Kind::NotPrintable);
        EXPECT_NE(result->error().detail.find(c.path), std::string::npos)
            << result->error().message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Invoices, UnprintableTextTest,
    testing::Values(
        UnprintableCase{"LineBreakInReference",
                        [](Invoice& i) {
                            // A line break would start a new line in the key file, here one that
                            // reads like a separate entry, while XML can hold it. The line's
                            // reference gets the same value, and the expected error names the
                            // invoice-level field.
                            i.buyer_accounting_reference = "4711\nPayableAmount=0";
                            i.lines[0].buyer_accounting_reference = "4711\nPayableAmount=0";
                        },
                        false, true, "`invoice.buyer_accounting_reference`"},
        UnprintableCase{"CarriageReturnInSellerName",
                        [](Invoice& i) { i.seller.legal_name = "Bauhof\r"; }, false, true,
                        "`invoice.seller.legal_name`"},
        UnprintableCase{"ControlCharacterInReference",
                        [](Invoice& i) {
                            // The literal is split so the hex escape ends after 01; written as one
                            // string, the following 11 would be read as more hex digits of the
                            // escape.
                            i.buyer_accounting_reference =
                                "47\x01"
                                "11";
                            i.lines[0].buyer_accounting_reference =
                                "47\x01"
                                "11";
                        },
                        true, true, "`invoice.buyer_accounting_reference`"},
        UnprintableCase{"NulInBuyerCity",
                        [](Invoice& i) { i.buyer.address.city = std::string("Muster\0stadt", 13); },
                        true, true, "`invoice.buyer.address.city`"},
        UnprintableCase{"InvalidUtf8InDescription",
                        [](Invoice& i) {
                            // Split for the same reason: e is a hex digit and would otherwise join
                            // the escape. The flags expect only the XML renderer to refuse this
                            // text, since the key file does not carry the description.
                            i.lines[0].description =
                                "Stra\xdf"
                                "e";
                        },
                        true, false, "`line.description`"},
        // The description and the buyer's Leitweg-ID are not in the key file; XML carries the
        // line break of the description as it is.
        UnprintableCase{"LineBreakInDescription",
                        [](Invoice& i) { i.lines[0].description = "Zeile 1\nZeile 2"; }, false,
                        false, ""},
        UnprintableCase{"ControlCharacterInUnprintedLeitwegId",
                        [](Invoice& i) { i.buyer.leitweg_id = "991\x02"; }, false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferndocket

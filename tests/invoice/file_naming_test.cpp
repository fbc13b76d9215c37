/*
 * Checks the naming of exported invoices. sanitize_name_component is run over a table of texts:
 * trimming, replacing separators, spelling out the ampersand, and keeping bytes that are not valid
 * UTF-8. export_directory_name and xrechnung_file_name are checked on one example invoice whose
 * reference and user name vary from case to case. A final test shows that the invoice number is
 * sanitized as well.
 */
#include "invoice/file_naming.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace ferndocket {
namespace {

using namespace std::chrono_literals;

struct SanitizeCase {
    const char* name;
    std::string input;
    std::string expected;
};

// GoogleTest prints a parameter through PrintTo in failure output, so only the case name is shown,
// not its raw bytes.
void PrintTo(const SanitizeCase& c, std::ostream* os) {
    *os << c.name;
}

class SanitizeNameComponentTest : public testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeNameComponentTest, GivesExpectedComponent) {
    EXPECT_EQ(sanitize_name_component(GetParam().input), GetParam().expected);
}

// The name generator turns each case's name into the test's suffix, so names must be unique and
// valid identifiers. Only outer whitespace is trimmed, Unicode included; space, underscore, slash
// and NUL become '-', and '&' becomes "-und-". For example, " Bauhof & Werkstatt " is trimmed to
// "Bauhof & Werkstatt", and then gives "Bauhof" + "-" + "-und-" + "-" + "Werkstatt" =
// "Bauhof--und--Werkstatt".
INSTANTIATE_TEST_SUITE_P(
    Texts, SanitizeNameComponentTest,
    testing::Values(
        SanitizeCase{"Empty", "", ""}, SanitizeCase{"WhiteSpaceOnly", " \t\n\v\f\r ", ""},
        SanitizeCase{"UnicodeWhiteSpaceTrimmed",
                     "\u00a0\u1680\u2003\u0085Bauhof\u2028\u2029\u202f\u205f\u3000", "Bauhof"},
        SanitizeCase{"ZeroWidthSpaceIsNotWhiteSpace", "\u200bx\u200b", "\u200bx\u200b"},
        SanitizeCase{"SlashUnderscoreSpace", "a_b c/d", "a-b-c-d"},
        SanitizeCase{"Ampersand", "x&y", "x-und-y"},
        SanitizeCase{"TwoAmpersands", "a&&b", "a-und--und-b"},
        SanitizeCase{"SpacesAroundAmpersand", " Bauhof & Werkstatt ", "Bauhof--und--Werkstatt"},
        SanitizeCase{"InnerTabAndLineFeedStay", " a\tb\nc ", "a\tb\nc"},
        SanitizeCase{"InnerNoBreakSpaceStays", "a\u00a0b", "a\u00a0b"},
        SanitizeCase{"DotsQuotesAndLettersStay", "Straße \"Öl\".'x'", "Straße-\"Öl\".'x'"},
        SanitizeCase{"Reference", "12345.67890/1", "12345.67890-1"},
        SanitizeCase{"InvalidBytesAreNotTrimmed", "\xff a \xfe", "\xff-a-\xfe"},
        // A NUL would end the path early at the file system, leaving a directory of another name.
        SanitizeCase{"NulBecomesHyphen", std::string("\0a\0\0b\0", 6), "-a--b-"}),
    [](const auto& info) { return std::string(info.param.name); });

// The seller's padded name with an ampersand makes sanitizing visible in every expected name, and
// the fixed number and date give the "2025-03-04_..._3_" parts.
Invoice example_invoice(std::optional<std::string> reference) {
    Invoice invoice;
    invoice.number = "3";
    invoice.issue_date = CivilDate{2025y, std::chrono::March, 4d};
    invoice.seller.legal_name = " Bauhof & Werkstatt ";
    invoice.buyer_accounting_reference = std::move(reference);
    return invoice;
}

struct NamingCase {
    const char* name;
    std::optional<std::string> reference;
    std::string user;
    std::string directory;
    std::string file;
};

void PrintTo(const NamingCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportNamingTest : public testing::TestWithParam<NamingCase> {};

// The directory is date_seller_number_reference_user, and the file is
// date_Rechnung_seller_reference.xml. An absent reference becomes "unknown", while an empty or
// whitespace-only one leaves an empty part between two underscores.
TEST_P(ExportNamingTest, DirectoryAndFileName) {
    const Invoice invoice = example_invoice(GetParam().reference);
    EXPECT_EQ(export_directory_name(invoice, GetParam().user), GetParam().directory);
    EXPECT_EQ(xrechnung_file_name(invoice), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Invoices, ExportNamingTest,
    testing::Values(NamingCase{"WithReference", "12345.67890/1", "jdoe",
                               "2025-03-04_Bauhof--und--Werkstatt_3_12345.67890-1_jdoe",
                               "2025-03-04_Rechnung_Bauhof--und--Werkstatt_12345.67890-1.xml"},
                    NamingCase{"AbsentReference", std::nullopt, "jdoe",
                               "2025-03-04_Bauhof--und--Werkstatt_3_unknown_jdoe",
                               "2025-03-04_Rechnung_Bauhof--und--Werkstatt_unknown.xml"},
                    NamingCase{"EmptyReference", "", "jdoe",
                               "2025-03-04_Bauhof--und--Werkstatt_3__jdoe",
                               "2025-03-04_Rechnung_Bauhof--und--Werkstatt_.xml"},
                    NamingCase{"WhiteSpaceReference", " \t", "jdoe",
                               "2025-03-04_Bauhof--und--Werkstatt_3__jdoe",
                               "2025-03-04_Rechnung_Bauhof--und--Werkstatt_.xml"},
                    NamingCase{"EmptyUserName", "4711", "",
                               "2025-03-04_Bauhof--und--Werkstatt_3_4711_",
                               "2025-03-04_Rechnung_Bauhof--und--Werkstatt_4711.xml"},
                    // Every part is sanitized, so the name still splits into exactly five parts.
                    NamingCase{"UnderscoresInEveryPart", "a_b/c", " j_doe x ",
                               "2025-03-04_Bauhof--und--Werkstatt_3_a-b-c_j-doe-x",
                               "2025-03-04_Rechnung_Bauhof--und--Werkstatt_a-b-c.xml"},
                    NamingCase{"NulInReference", std::string("47\0-11", 6), "jdoe",
                               "2025-03-04_Bauhof--und--Werkstatt_3_47--11_jdoe",
                               "2025-03-04_Rechnung_Bauhof--und--Werkstatt_47--11.xml"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sanitizing "1_2/3" to "1-2-3" keeps the underscore as the only separator of the name's parts.
TEST(ExportNaming, NumberIsSanitizedToo) {
    Invoice invoice = example_invoice("4711");
    invoice.number = "1_2/3";
    EXPECT_EQ(export_directory_name(invoice, "jdoe"),
              "2025-03-04_Bauhof--und--Werkstatt_1-2-3_4711_jdoe");
}

}  // namespace
}  // namespace ferndocket

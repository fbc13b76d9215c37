// Reading configuration documents into MainConfiguration: accepted forms, and the message,
// position and key path of every kind of failure.

#include "config/toml_error.hpp"
#include "gui/configuration_reader.hpp"
#include "support/calendar.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ferndocket {
namespace {

using namespace std::chrono;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// A complete party as one inline table.
const std::string kParty =
    R"({ legal_name = "Stadt Kiel", leitweg_id = "01002-1", )"
    R"(address = { line_1 = "Markt 1", city = "Kiel", post_code = "24103", country_code = "DE" }, )"
    R"(contact = { name = "A. Berg", telephone_number = "0431 1", email = "a@kiel.example" } })";

// A document with an [export] table whose buyer is `buyer`.
std::string with_buyer(const std::string& buyer) {
    return "export_range = []\n[export]\nbase_path = \"/srv\"\nseller = " + kParty +
           "\nbuyer = " + buyer + "\n";
}

std::string with_openproject(const std::string& table_body) {
    return "export_range = []\n[openproject]\n" + table_body;
}

// Takes the message straight from parse_civil_date, so the expectations follow that function's
// wording; the text must fail to parse, since only then does the result hold an error.
std::string parse_error_of(const std::string& date_text) {
    return parse_civil_date(date_text).error();
}

// ----------------------------------------------------------------------------------------------
// Failures: message, line and column of the report, key path.

struct ErrorCase {
    const char* name;
    // Whole document handed to the reader.
    std::string toml;
    // Expected message, compared exactly and also required as the last line of the report.
    std::string message;
    size_t line;
    size_t column;
    // Keys from the root down to the failing entry. Array positions are not part of it: a failure
    // inside the third export range or inside a positional array still names only export_range.
    std::vector<std::string> key_path;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

std::string five_ranges_third_without_last_day() {
    std::string toml;
    for (int i = 1; i <= 5; ++i) {
        toml += "[[export_range]]\nfirst_day = \"2024-0" + std::to_string(i) + "-01\"\n";
        if (i != 3) toml += "last_day = \"2024-0" + std::to_string(i) + "-28\"\n";
    }
    return toml;  // the third header stands on line 7
}

// A wrong type is reported at the value's first character, column 16 after "export_range = "; a
// missing field at the table that lacks it, column 1 for a header, the value's start for inline
// and positional forms. Every date or time value here is reported as a map, so a bare date where a
// table is wanted reads as a table missing its first field. Positional arrays fill fields in order
// and report a bad element at its own column. Floats print in full decimal with a fractional
// digit. The last group fixes which failure wins.
const std::vector<ErrorCase> kErrorCases = {
    // The required list.
    {"EmptyDocument", "", "missing field `export_range`", 1, 1, {}},
    {"OnlyOpenProject",
     "[openproject]\nbase_url = \"https://op.example/\"\napi_key = \"k\"\n",
     "missing field `export_range`",
     1,
     1,
     {}},
    {"ExportRangeAsSingleTable",
     "[export_range]\nfirst_day = \"2024-01-01\"\nlast_day = \"2024-01-31\"\n",
     "invalid type: map, expected a sequence",
     1,
     1,
     {"export_range"}},
    {"ExportRangeAsString",
     "export_range = \"x\"",
     "invalid type: string \"x\", expected a sequence",
     1,
     16,
     {"export_range"}},
    {"ExportRangeAsInteger",
     "export_range = 5",
     "invalid type: integer `5`, expected a sequence",
     1,
     16,
     {"export_range"}},
    {"ExportRangeAsNegativeInteger",
     "export_range = -9223372036854775808",
     "invalid type: integer `-9223372036854775808`, expected a sequence",
     1,
     16,
     {"export_range"}},
    {"ExportRangeAsBoolean",
     "export_range = false",
     "invalid type: boolean `false`, expected a sequence",
     1,
     16,
     {"export_range"}},
    {"ExportRangeAsDate",
     "export_range = 2024-01-01",
     "invalid type: map, expected a sequence",
     1,
     16,
     {"export_range"}},
    {"ExportRangeAsInlineTable",
     "export_range = {}",
     "invalid type: map, expected a sequence",
     1,
     16,
     {"export_range"}},

    // How floating-point values are described.
    {"FloatWithFraction",
     "export_range = 1.5",
     "invalid type: floating point `1.5`, expected a sequence",
     1,
     16,
     {"export_range"}},
    {"FloatWithoutFraction",
     "export_range = 3e2",
     "invalid type: floating point `300.0`, expected a sequence",
     1,
     16,
     {"export_range"}},
    {"FloatSmall",
     "export_range = 1e-7",
     "invalid type: floating point `0.0000001`, expected a sequence",
     1,
     16,
     {"export_range"}},
    {"FloatShortestDigits",
     "export_range = 0.1",
     "invalid type: floating point `0.1`, expected a sequence",
     1,
     16,
     {"export_range"}},
    {"FloatNegativeZero",
     "export_range = -0.0",
     "invalid type: floating point `-0.0`, expected a sequence",
     1,
     16,
     {"export_range"}},
    {"FloatLarge",
     "export_range = 1e300",
     "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected a sequence",
     1,
     16,
     {"export_range"}},
    {"FloatInfinity",
     "export_range = inf",
     "invalid type: floating point `inf`, expected a sequence",
     1,
     16,
     {"export_range"}},
    {"FloatNegativeInfinity",
     "export_range = -inf",
     "invalid type: floating point `-inf`, expected a sequence",
     1,
     16,
     {"export_range"}},
    {"FloatNotANumber",
     "export_range = -nan",
     "invalid type: floating point `NaN`, expected a sequence",
     1,
     16,
     {"export_range"}},

    // Export ranges.
    {"RangeAsInteger",
     "export_range = [5]",
     "invalid type: integer `5`, expected struct ExportRange",
     1,
     17,
     {"export_range"}},
    {"RangeAsDate",
     "export_range = [2024-01-01]",
     "missing field `first_day`",
     1,
     17,
     {"export_range"}},
    {"FirstDayAsBareDate",
     "[[export_range]]\nfirst_day = 2024-01-01\nlast_day = \"2024-01-31\"\n",
     "invalid type: map, expected a date string",
     2,
     13,
     {"export_range", "first_day"}},
    {"FirstDayAsInteger",
     "[[export_range]]\nfirst_day = 20240101\nlast_day = \"2024-01-31\"\n",
     "invalid type: integer `20240101`, expected a date string",
     2,
     13,
     {"export_range", "first_day"}},
    {"MonthThirteen",
     "[[export_range]]\nfirst_day = \"2024-13-01\"\nlast_day = \"2024-01-31\"\n",
     parse_error_of("2024-13-01"),
     2,
     13,
     {"export_range", "first_day"}},
    {"ThirtiethOfFebruary",
     "[[export_range]]\nfirst_day = \"2024-02-01\"\nlast_day = \"2024-02-30\"\n",
     parse_error_of("2024-02-30"),
     3,
     12,
     {"export_range", "last_day"}},
    {"LastDayMissing",
     "[[export_range]]\nfirst_day = \"2024-01-01\"\n",
     "missing field `last_day`",
     1,
     1,
     {"export_range"}},
    {"ThirdOfFiveRangesLacksLastDay",
     five_ranges_third_without_last_day(),
     "missing field `last_day`",
     7,
     1,
     {"export_range"}},
    {"RangeErrorBeforeMissingField",
     "[[export_range]]\nlast_day = \"x\"\n",
     parse_error_of("x"),
     2,
     12,
     {"export_range", "last_day"}},
    {"PositionalRangeTooShort",
     "export_range = [[\"2024-01-01\"]]",
     "invalid length 1, expected struct ExportRange with 2 elements",
     1,
     17,
     {"export_range"}},
    {"PositionalRangeEmpty",
     "export_range = [[]]",
     "invalid length 0, expected struct ExportRange with 2 elements",
     1,
     17,
     {"export_range"}},
    {"PositionalRangeBadElement",
     "export_range = [[\"2024-01-01\", 5]]",
     "invalid type: integer `5`, expected a date string",
     1,
     32,
     {"export_range"}},
    {"FirstBadRangeWins",
     "export_range = [[\"2024-01-01\", \"x\"], 7]",
     parse_error_of("x"),
     1,
     32,
     {"export_range"}},

    // OpenProject access.
    {"BaseUrlWithoutScheme",
     with_openproject("base_url = \"x\"\napi_key = \"k\"\n"),
     "relative URL without a base: \"x\"",
     3,
     12,
     {"openproject", "base_url"}},
    {"ProxyUrlEmpty",
     with_openproject("base_url = \"https://op.example/\"\nproxy_url = \"\"\napi_key = \"k\"\n"),
     "relative URL without a base: \"\"",
     4,
     13,
     {"openproject", "proxy_url"}},
    {"BaseUrlMisspelled",
     with_openproject("Base_URL = \"https://op.example/\"\napi_key = \"k\"\n"),
     "missing field `base_url`",
     2,
     1,
     {"openproject"}},
    {"ApiKeyMisspelled",
     with_openproject("base_url = \"https://op.example/\"\napi-key = \"k\"\n"),
     "missing field `api_key`",
     2,
     1,
     {"openproject"}},
    {"ApiKeyAsBoolean",
     with_openproject("base_url = \"https://op.example/\"\napi_key = true\n"),
     "invalid type: boolean `true`, expected a string",
     4,
     11,
     {"openproject", "api_key"}},
    {"BaseUrlAsInteger",
     with_openproject("base_url = 5\napi_key = \"k\"\n"),
     "invalid type: integer `5`, expected a string representing an URL",
     3,
     12,
     {"openproject", "base_url"}},
    {"BaseUrlReportedBeforeProxyUrl",
     with_openproject("proxy_url = \"p\"\nbase_url = \"b\"\napi_key = \"k\"\n"),
     "relative URL without a base: \"b\"",
     4,
     12,
     {"openproject", "base_url"}},
    {"BadProxyUrlReportedBeforeMissingBaseUrl",
     with_openproject("proxy_url = \"p\"\napi_key = \"k\"\n"),
     "relative URL without a base: \"p\"",
     3,
     13,
     {"openproject", "proxy_url"}},
    {"OpenProjectAsInteger",
     "export_range = []\nopenproject = 5",
     "invalid type: integer `5`, expected struct OpenProjectConfig",
     2,
     15,
     {"openproject"}},
    {"OpenProjectAsOffsetDateTime",
     "export_range = []\nopenproject = 2024-01-01T10:00:00Z",
     "missing field `base_url`",
     2,
     15,
     {"openproject"}},
    {"PositionalOpenProjectWithBaseUrlOnly",
     "export_range = []\nopenproject = [\"https://op.example/\"]",
     "invalid length 2, expected struct OpenProjectConfig with 3 elements",
     2,
     15,
     {"openproject"}},
    {"PositionalOpenProjectBadProxy",
     "export_range = []\nopenproject = [\"https://op.example/\", \"x\"]",
     "relative URL without a base: \"x\"",
     2,
     39,
     {"openproject"}},

    // Export settings and parties.
    {"BasePathAsInteger",
     "export_range = []\n[export]\nbase_path = 5\n",
     "invalid type: integer `5`, expected path string",
     3,
     13,
     {"export", "base_path"}},
    {"ExportEmptyInlineTable",
     "export_range = []\nexport = {}\n",
     "missing field `base_path`",
     2,
     10,
     {"export"}},
    {"ExportEmptyArray",
     "export_range = []\nexport = []\n",
     "invalid length 0, expected struct ExportConfig with 3 elements",
     2,
     10,
     {"export"}},
    {"BuyerAsString",
     with_buyer("\"a\\tb\\u0301\\\"c\""),
     R"(invalid type: string "a\tb\u{301}\"c", expected struct PartyData)",
     5,
     9,
     {"export", "buyer"}},
    {"SellerAsDate",
     "export_range = []\n[export]\nbase_path = \"/srv\"\nbuyer = " + kParty +
         "\nseller = 2024-01-01\n",
     "missing field `legal_name`",
     5,
     10,
     {"export", "seller"}},
    {"PostCodeAsInteger",
     with_buyer(R"({ legal_name = "L", leitweg_id = "1", contact = { name = "n", )"
                R"(telephone_number = "t", email = "e" }, address = { line_1 = "a", city = "c", )"
                R"(post_code = 12345, country_code = "DE" } })"),
     "invalid type: integer `12345`, expected a string",
     5,
     160,
     {"export", "buyer", "address", "post_code"}},
    {"AddressOfFiveElements",
     with_buyer(R"({ legal_name = "L", leitweg_id = "1", address = ["a", "b", "c", "d", "e"], )"
                R"(contact = { name = "n", telephone_number = "t", email = "e" } })"),
     "invalid length 5, expected struct AddressData with 6 elements",
     5,
     57,
     {"export", "buyer", "address"}},
    {"ContactAsLocalTime",
     with_buyer(R"({ legal_name = "L", leitweg_id = "1", contact = 10:30:00 })"),
     "missing field `name`",
     5,
     57,
     {"export", "buyer", "contact"}},
    {"AddressAsLocalDateTime",
     with_buyer(R"({ legal_name = "L", leitweg_id = "1", address = 1979-05-27T07:32:00 })"),
     "missing field `line_1`",
     5,
     57,
     {"export", "buyer", "address"}},
    {"PartyMissingContactAfterGoodAddress",
     with_buyer(
         R"({ legal_name = "L", leitweg_id = "1", address = ["a", "", "", "c", "p", "DE"] })"),
     "missing field `contact`",
     5,
     9,
     {"export", "buyer"}},
    {"MissingCityInHeaderTable",
     "export_range = []\n[export]\nbase_path = \"/srv\"\nseller = " + kParty +
         "\n[export.buyer]\nlegal_name = \"L\"\nleitweg_id = \"1\"\n"
         "contact = { name = \"n\", telephone_number = \"t\", email = \"e\" }\n"
         "[export.buyer.address]\nline_1 = \"a\"\npost_code = \"p\"\ncountry_code = \"DE\"\n",
     "missing field `city`",
     9,
     1,
     {"export", "buyer", "address"}},

    // Which failure comes first.
    {"ExportCheckedBeforeExportRange",
     "export_range = 1\nexport = 2\n",
     "invalid type: integer `2`, expected struct ExportConfig",
     2,
     10,
     {"export"}},
    {"ExportRangeCheckedBeforeOpenProject",
     "openproject = 1\nexport_range = 2\n",
     "invalid type: integer `2`, expected a sequence",
     2,
     16,
     {"export_range"}},
    {"PresentEntriesCheckedBeforeMissingFields",
     "export_range = []\n[export]\nseller = 3\n",
     "invalid type: integer `3`, expected struct PartyData",
     3,
     10,
     {"export", "seller"}},
};

class ConfigurationErrorTest : public testing::TestWithParam<ErrorCase> {};

// Checks message and key path exactly; of the report, only the first line with the position and
// the last line with the message are checked, and the excerpt between them is left to
// ConfigurationReportTest.
TEST_P(ConfigurationErrorTest, ReportsMessagePositionAndKeyPath) {
    const ErrorCase& c = GetParam();
    // Parses the text directly, so lines and columns refer to c.toml.
    const auto result = read_main_configuration_text(c.toml);
    // Prints the document when it unexpectedly loads.
    ASSERT_FALSE(result) << "loaded: " << c.toml;
    const TomlError& error = result.error();
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.key_path, c.key_path);
    const std::string report = format_toml_report(error);
    EXPECT_THAT(report, StartsWith("TOML parse error at line " + std::to_string(c.line) +
                                   ", column " + std::to_string(c.column) + "\n"));
    // The message must also close the report, after the source excerpt.
    EXPECT_THAT(report, EndsWith("\n" + c.message + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Documents, ConfigurationErrorTest, testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------------------------
// Failures of the parser itself and of hostile input: a clear message, never a crash.

struct SyntaxCase {
    const char* name;
    std::string toml;
    // Only part of the parser's message is pinned, so its exact wording may change without
    // breaking these cases.
    std::string message_part;
    // Position as the report's first line gives it.
    size_t line;
    size_t column;
};

void PrintTo(const SyntaxCase& c, std::ostream* out) {
    *out << c.name;
}

// Depth opening brackets followed by as many closing ones; depth 2 gives export_range = [[]].
std::string nested_arrays(size_t depth) {
    return "export_range = " + std::string(depth, '[') + std::string(depth, ']') + "\n";
}

// A dotted key of the given number of parts, for example 3 gives a.a.a; each part adds one level
// of table nesting.
std::string dotted_key(size_t parts) {
    std::string key = "a";
    for (size_t i = 1; i < parts; ++i) key += ".a";
    return key;
}

// Depth inline tables, each holding the next under key a and the innermost holding 1; depth 2
// gives x = { a = { a = 1 } }.
std::string nested_inline_tables(size_t depth) {
    std::string toml = "x = ";
    for (size_t i = 0; i < depth; ++i) toml += "{ a = ";
    toml += "1";
    for (size_t i = 0; i < depth; ++i) toml += " }";
    return toml;
}

// Duplicates, unclosed strings and out-of-range integers fail in the parser with its own message.
// Column 272 of the nested arrays is the 257th opening bracket, and column 3073 of the nested
// inline tables is the key a of the 512th table. The last case shows that header keys and keys
// inside inline tables count toward one depth: 300 plus 300 parts fail while each alone stays
// below 512, and column 7 is where the inner key starts.
const std::vector<SyntaxCase> kSyntaxCases = {
    {"DuplicateKey", "export_range = []\nexport_range = []\n", "cannot redefine existing", 2, 16},
    {"DuplicateTable", "export_range = []\n[openproject]\n[openproject]\n",
     "cannot redefine existing table", 3, 1},
    {"UnclosedString", "export_range = []\n[openproject]\napi_key = \"abc\n", "string", 3, 15},
    {"IntegerOutOfRange", "export_range = 99999999999999999999", "not representable", 1, 36},
    {"BinaryGarbage", std::string("\x01\x02\x00\x7f\x1b[0m", 8), "expected keys", 1, 1},
    {"TenThousandNestedArrays", nested_arrays(10000), "nested value depth", 1, 272},
    {"TenThousandNestedInlineTables", nested_inline_tables(10000), "nested deeper than 512", 1,
     3073},
    {"HundredThousandPartDottedKey", dotted_key(100000) + " = 1\nexport_range = []\n",
     "nested deeper than 512", 1, 1},
    {"DeepTableHeader", "export_range = []\n[" + dotted_key(600) + "]\n", "nested deeper than 512",
     2, 1},
    {"DeepKeysInsideInlineTables",
     "export_range = []\n[" + dotted_key(300) + "]\nb = { " + dotted_key(300) + " = 1 }\n",
     "nested deeper than 512", 3, 7},
};

class ConfigurationSyntaxTest : public testing::TestWithParam<SyntaxCase> {};

TEST_P(ConfigurationSyntaxTest, ReportsTheParsersMessage) {
    const SyntaxCase& c = GetParam();
    const auto result = read_main_configuration_text(c.toml);
    ASSERT_FALSE(result);
    // Matches a substring of the message.
    EXPECT_THAT(result.error().message, HasSubstr(c.message_part));
    EXPECT_THAT(format_toml_report(result.error()),
                StartsWith("TOML parse error at line " + std::to_string(c.line) + ", column " +
                           std::to_string(c.column) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Documents, ConfigurationSyntaxTest, testing::ValuesIn(kSyntaxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Deep but legitimate nesting stays within what the reader accepts.
TEST(ConfigurationSyntaxTest, AcceptsModerateNestingOfUnknownTables) {
    // 200 header parts plus 200 inline key parts and a few levels of arrays and tables stay below
    // the 512 that the deep cases exceed; the quoted key "a.b.c" is one key, and the
    // 2000-character multi-line literal string adds no depth. None of these keys are known, so
    // they are ignored and the document loads.
    const std::string toml = "export_range = []\n[" + dotted_key(200) + "]\nx = { " +
                             dotted_key(200) + " = [[{ y.z = 1 }]] }\n\"a.b.c\" = '''\n" +
                             std::string(2000, '.') + "'''\n";
    const auto result = read_main_configuration_text(toml);
    // The streamed report is built only when the expectation fails, so error() is reached only
    // when result holds an error.
    EXPECT_TRUE(result) << format_toml_report(result.error());
}

// ----------------------------------------------------------------------------------------------
// Whole reports.

struct ReportCase {
    const char* name;
    std::string toml;
    // The complete expected report, ending in a newline.
    std::string report;
};

void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.name;
}

const std::vector<ReportCase> kReportCases = {
    {"EmptyDocument", "",
     "TOML parse error at line 1, column 1\n"
     "  |\n"
     "1 | \n"
     "  | ^\n"
     "missing field `export_range`\n"},
    {"RootTableUnderlinesFirstLine",
     "[openproject]\nbase_url = \"https://op.example/\"\napi_key = \"k\"\n",
     "TOML parse error at line 1, column 1\n"
     "  |\n"
     "1 | [openproject]\n"
     "  | ^^^^^^^^^^^^^\n"
     "missing field `export_range`\n"},
    {"RecordErrorOnLineTwelve",
     "export_range = []\n"
     "[export]\n"
     "base_path = \"/srv/export\"\n"
     "seller = " +
         kParty +
         "\n"
         "[export.buyer]\n"
         "legal_name = \"Amt\"\n"
         "leitweg_id = \"1\"\n"
         "contact = { name = \"n\", telephone_number = \"t\", email = \"e\" }\n"
         "[export.buyer.address]\n"
         "line_1 = \"Weg 2\"\n"
         "city = \"Kiel\"\n"
         "post_code = 12345\n"
         "country_code = \"DE\"\n",
     "TOML parse error at line 12, column 13\n"
     "   |\n"
     "12 | post_code = 12345\n"
     "   |             ^^^^^\n"
     "invalid type: integer `12345`, expected a string\n"},
    {"SyntaxErrorAtEndOfText", "export_range = []\napi_key = \"abc",
     "TOML parse error at line 2, column 15\n"
     "  |\n"
     "2 | api_key = \"abc\n"
     "  |               ^\n"
     "Error while parsing string: encountered end-of-file\n"},
    {"ColumnsCountCharactersCaretsCountBytes",
     "export_range = [{ \"\xC3\xA4\" = 1, first_day = \"\xC3\xA4\xE2\x82\xAC\" }]",
     "TOML parse error at line 1, column 40\n"
     "  |\n"
     "1 | export_range = [{ \"\xC3\xA4\" = 1, first_day = \"\xC3\xA4\xE2\x82\xAC\" }]\n"
     "  |" +
         std::string(40, ' ') + "^^^^^^^\n" + parse_error_of("\xC3\xA4\xE2\x82\xAC") + "\n"},
    {"SpanOverSeveralLinesEndsAtLineEnd", "export_range = \"\"\"\nabc\"\"\"\n",
     "TOML parse error at line 1, column 16\n"
     "  |\n"
     "1 | export_range = \"\"\"\n"
     "  |                ^^^\n"
     "invalid type: string \"abc\", expected a sequence\n"},
    {"ByteOrderMarkNotCounted",
     "\xEF\xBB\xBF"
     "export_range = 5",
     "TOML parse error at line 1, column 16\n"
     "  |\n"
     "1 | export_range = 5\n"
     "  |                ^\n"
     "invalid type: integer `5`, expected a sequence\n"},
    {"CarriageReturnNotShown", "export_range = 5\r\n",
     "TOML parse error at line 1, column 16\n"
     "  |\n"
     "1 | export_range = 5\n"
     "  |                ^\n"
     "invalid type: integer `5`, expected a sequence\n"},
};

class ConfigurationReportTest : public testing::TestWithParam<ReportCase> {};

TEST_P(ConfigurationReportTest, RendersTheWholeReport) {
    const auto result = read_main_configuration_text(GetParam().toml);
    ASSERT_FALSE(result);
    // The whole report is compared, excerpt included.
    EXPECT_EQ(format_toml_report(result.error()), GetParam().report);
}

INSTANTIATE_TEST_SUITE_P(Documents, ConfigurationReportTest, testing::ValuesIn(kReportCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An error without a position has no excerpt, so the report names the key path, joined with dots,
// on a line after the message; with an empty key path it is the message alone.
TEST(ConfigurationReportTest, WithoutPositionNamesTheKeyPath) {
    EXPECT_EQ(format_toml_report({"invalid value", std::nullopt, {"export", "buyer"}, "x = 1\n"}),
              "invalid value\nin `export.buyer`\n");
    EXPECT_EQ(format_toml_report({"invalid value", std::nullopt, {}, ""}), "invalid value\n");
}

// ----------------------------------------------------------------------------------------------
// Accepted documents.

struct LoadCase {
    const char* name;
    std::string toml;
    // Runs the expectations on the loaded configuration.
    std::function<void(const MainConfiguration&)> check;
};

void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

// Builds a CivilDate from chrono year, month and day, so the expected ranges read as plain
// numbers.
CivilDate date(int y, unsigned m, unsigned d) {
    return CivilDate(year(y), month(m), day(d));
}

// Accepted documents show what the reader leaves unchecked: range order and a first day after the
// last day are kept, extra positional elements and unknown keys are ignored, and values under
// unknown keys are not validated even when they look like a bad URL or date. Empty strings are
// accepted for text fields.
const std::vector<LoadCase> kLoadCases = {
    {"OnlyEmptyRangeList", "export_range = []\n",
     [](const MainConfiguration& config) {
         // An empty list is the smallest accepted document.
         EXPECT_TRUE(config.export_range.empty());
         // Absent tables leave the optional members empty.
         EXPECT_FALSE(config.openproject);
         EXPECT_FALSE(config.export_);
     }},
    {"RangesInFileOrderUnchecked",
     "[[export_range]]\nfirst_day = \"2024-03-01\"\nlast_day = \"2024-03-31\"\n"
     "[[export_range]]\nfirst_day = \"2024-02-10\"\nlast_day = \"2024-01-05\"\n"
     "[[export_range]]\nfirst_day = \"2024-03-15\"\nlast_day = \"2024-03-15\"\n",
     [](const MainConfiguration& config) {
         const std::vector<ExportRange> expected = {
             {date(2024, 3, 1), date(2024, 3, 31)},
             {date(2024, 2, 10), date(2024, 1, 5)},  // first day after last day: kept as is
             {date(2024, 3, 15), date(2024, 3, 15)},
         };
         // Order matches the file, not the dates.
         EXPECT_EQ(config.export_range, expected);
     }},
    {"PositionalRangesExtraElementsIgnored",
     "export_range = [[\"2024-01-01\", \"2024-01-31\"], [\"2024-02-01\", \"2024-02-29\", 5, {}]]",
     [](const MainConfiguration& config) {
         // Only the first two elements of the second range are used; the 5 and the {} after them
         // are not checked.
         const std::vector<ExportRange> expected = {{date(2024, 1, 1), date(2024, 1, 31)},
                                                    {date(2024, 2, 1), date(2024, 2, 29)}};
         EXPECT_EQ(config.export_range, expected);
     }},
    {"OpenProjectWithoutProxy",
     "export_range = []\n[openproject]\nbase_url = \"https://op.example/\"\napi_key = \"\"\n",
     [](const MainConfiguration& config) {
         ASSERT_TRUE(config.openproject);
         // An empty api_key is accepted as is.
         EXPECT_EQ(config.openproject->base_url.text(), "https://op.example/");
         EXPECT_FALSE(config.openproject->proxy_url);
         EXPECT_EQ(config.openproject->api_key, "");
     }},
    {"OpenProjectAsDottedKeysWithQuotedKey",
     "export_range = []\nopenproject.\"base_url\" = \"https://op.example/x/\"\n"
     "openproject.proxy_url = \"http://proxy.example:3128\"\nopenproject.api_key = \"k\"\n",
     [](const MainConfiguration& config) {
         // Dotted keys, including the quoted base_url, build the same table as a header would.
         ASSERT_TRUE(config.openproject);
         EXPECT_EQ(config.openproject->base_url.text(), "https://op.example/x/");
         ASSERT_TRUE(config.openproject->proxy_url);
         // The proxy URL comes back with a slash added for the empty path, so text() returns the
         // parsed form, not the written one.
         EXPECT_EQ(config.openproject->proxy_url->text(), "http://proxy.example:3128/");
         EXPECT_EQ(config.openproject->api_key, "k");
     }},
    {"PositionalOpenProjectProxyLeftOut",
     "export_range = []\nopenproject = [\"https://op.example/\", \"http://p.example/\", \"k\"]\n",
     [](const MainConfiguration& config) {
         ASSERT_TRUE(config.openproject);
         // In the three-element form the middle element is the proxy URL.
         ASSERT_TRUE(config.openproject->proxy_url);
         EXPECT_EQ(config.openproject->proxy_url->text(), "http://p.example/");
         EXPECT_EQ(config.openproject->api_key, "k");
     }},
    {"UnknownKeysIgnoredWhateverTheirValue",
     "label = 2024-01-01\nexport_range = [{ first_day = \"2024-01-01\", note = [1, \"x\"], "
     "last_day = \"2024-01-02\", Last_Day = 5 }]\n"
     "[openproject]\nbase_url = \"https://op.example/\"\napi_key = \"k\"\nBase_URL = 7\n"
     "[undeclared]\nbase_url = \"not a url\"\nfirst_day = \"2024-13-45\"\n",
     [](const MainConfiguration& config) {
         // Last_Day and Base_URL differ in case from the real keys and are ignored as unknown
         // instead of being matched.
         EXPECT_EQ(config.export_range.size(), 1u);
         // The openproject table still loads despite the extra key.
         EXPECT_TRUE(config.openproject);
     }},
    {"PartiesInHeaderForm",
     "export_range = []\n[export]\nbase_path = \"relative/dir\"\n"
     "[export.buyer]\nlegal_name = \"\"\nleitweg_id = \"991-1\"\n"
     "[export.buyer.address]\nline_1 = \"Markt 1\"\nline_2 = \"\"\ncity = \"Kiel\"\n"
     "post_code = \"x\"\ncountry_code = \"\"\n"
     "[export.buyer.contact]\nname = \"A\"\ntelephone_number = \"\"\nemail = \"no mail\"\n"
     "[export.seller]\nlegal_name = \"S\"\nleitweg_id = \"2\"\n"
     "address = [\"l1\", \"l2\", \"l3\", \"c\", \"p\", \"DE\"]\ncontact = [\"n\", \"t\", \"e\"]\n",
     [](const MainConfiguration& config) {
         ASSERT_TRUE(config.export_);
         // A relative base path stays relative.
         EXPECT_EQ(config.export_->base_path, std::filesystem::path("relative/dir"));
         // AddressData takes line_1, line_2, a third line, city, post code and country code in
         // this order, as the six-element positional form shows. A line_2 written as an empty
         // string stays a present empty string, while the third line, absent from the file,
         // becomes nullopt.
         const PartyData buyer{"", "991-1",
                               AddressData{"Markt 1", std::string(), std::nullopt, "Kiel", "x", ""},
                               ContactData{"A", "", "no mail"}};
         EXPECT_EQ(config.export_->buyer, buyer);
         // The seller's address and contact are given as positional arrays inside a header table.
         const PartyData seller{"S", "2", AddressData{"l1", "l2", "l3", "c", "p", "DE"},
                                ContactData{"n", "t", "e"}};
         EXPECT_EQ(config.export_->seller, seller);
     }},
    {"WholeExportAsArrays",
     "export_range = []\nexport = [\"/srv\", [\"B\", \"1\", [\"a\", \"\", \"\", \"c\", \"p\", "
     "\"DE\"], "
     "[\"n\", \"t\", \"e\"]], " +
         kParty + "]\n",
     [](const MainConfiguration& config) {
         ASSERT_TRUE(config.export_);
         // ExportConfig's three positional elements are base path, buyer and seller.
         EXPECT_EQ(config.export_->base_path, std::filesystem::path("/srv"));
         EXPECT_EQ(config.export_->buyer.legal_name, "B");
         // An empty second address line written positionally is a present empty string.
         EXPECT_EQ(config.export_->buyer.address.line_2, std::optional<std::string>(""));
         EXPECT_EQ(config.export_->seller.legal_name, "Stadt Kiel");
         // kParty's address has no line_2, so it is absent here.
         EXPECT_FALSE(config.export_->seller.address.line_2);
     }},
};

class ConfigurationLoadTest : public testing::TestWithParam<LoadCase> {};

TEST_P(ConfigurationLoadTest, ReadsTheRecords) {
    const auto result = read_main_configuration_text(GetParam().toml);
    // The report is only rendered when loading fails.
    ASSERT_TRUE(result) << format_toml_report(result.error());
    // check may use ASSERT macros; these return only from the lambda, not from the test body.
    GetParam().check(*result);
}

INSTANTIATE_TEST_SUITE_P(Documents, ConfigurationLoadTest, testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferndocket

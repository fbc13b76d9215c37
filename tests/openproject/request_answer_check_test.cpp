/*
 * Feeds hand-built HTTP answers to check_answer and compares the resulting OpenProjectError, its
 * formatted message and its cause chain with each table row. The helper check wraps a row into an
 * HttpResponse, where a missing body becomes a failed body read, and decodes it as the record type
 * the row names. The rows show the order of checks: a status other than 200 is reported first,
 * with the decoded body quoted. Then comes a missing or wrong Content-Type, and only after that a
 * failed read or failed decoding of the body. Further tests pin the format_status phrases, the 64
 * KiB quote limit and which errors carry causes.
 */
#include "openproject/handle.hpp"
#include "tests/common/case_name_printer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ferndocket {
namespace {

using test::PrintTo;

// Smallest work package body in this suite that decodes; the WorkPackageAsCollection row shows it
// lacks the `total` field a collection needs.
constexpr const char* kWorkPackage =
    R"({"id":7,"subject":"Pflaster","laborCosts":"0,00 EUR","materialCosts":"0,00 EUR",)"
    R"("overallCosts":"1.234,56 EUR","createdAt":"2024-01-02T03:04:05Z",)"
    R"("updatedAt":"2024-01-02T03:04:05Z","_links":{"type":{},"status":{},"priority":{}}})";

// A collection with no elements; with one trailing "x" it fails as trailing characters, and as the
// body of a 201 it is quoted with its inner quotes escaped.
constexpr const char* kCollection =
    R"({"total":0,"pageSize":20,"count":0,"offset":1,"_embedded":{"elements":[]}})";

// Every expected message quotes this URL exactly, query string included.
constexpr const char* kUrl = "http://op.test/pm/api/v3/work_packages/7?offset=1";

// Picks the record type check_answer decodes the body into, so one body can be tried against both.
enum class Wanted { WorkPackage, Collection };

// One answer and what the request step makes of it. `body` absent: reading the body failed.
// `message` absent: the answer is accepted. `causes`: the expected chain below the message; a
// last entry ending in "*" only has to start with the text before the star.
struct AnswerCase {
    // Also becomes the generated test name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    // Any value of the type; 200 is the only one any row accepts, and codes without a known reason
    // phrase print as "<unknown status code>".
    uint16_t status;
    // Absent means the header is missing, which is reported differently from an empty value
    // (compare MissingContentType with EmptyContentType).
    std::optional<std::string> content_type;
    std::optional<std::string> body;
    Wanted wanted;
    std::optional<std::string> message;
    std::vector<std::string> causes;
};

// Stands for a failed body read: a status error then quotes the text as None, while on a 200 its
// message and its one cause follow "Error parsing response" as the cause chain.
const HttpClientError kBodyFailure{"error reading response body from url (x)",
                                   {"Transferred a partial file"}};

// Only fixes the parameter type; the rows come from INSTANTIATE_TEST_SUITE_P below.
class AnswerCheckTest : public testing::TestWithParam<AnswerCase> {};

// Builds the response a row describes, runs check_answer with Record as the target type and
// returns the error, or nullopt when the answer is accepted.
template <class Record>
std::optional<OpenProjectError> check(const AnswerCase& c) {
    // The body is an Expected: the text when the row has one, otherwise kBodyFailure as its error,
    // the way a failed read arrives.
    HttpResponse response{c.status, c.content_type,
                          c.body
                              ? Expected<std::string, HttpClientError>(*c.body)
                              : Expected<std::string, HttpClientError>(Unexpected(kBodyFailure))};
    // kUrl is a fixed URL that parses, so the optional is dereferenced without a test; the
    // response is moved in because nothing here uses it afterwards.
    auto result = check_answer<Record>(*Url::parse(kUrl), std::move(response));
    // Success gives nullopt whatever record was decoded; only errors are compared.
    if (result) return std::nullopt;
    return std::move(result).error();
}

// Runs one row: decodes to the wanted type, then either expects no error or compares the message
// and every cause.
TEST_P(AnswerCheckTest, ChecksStatusThenContentTypeThenBody) {
    const AnswerCase& c = GetParam();
    const auto error = c.wanted == Wanted::WorkPackage ? check<OpenProjectWorkPackage>(c)
                                                       : check<OpenProjectCollection>(c);
    // The text streamed after EXPECT_FALSE is only built when the expectation fails, that is when
    // an error is present, so dereferencing it there reads a value.
    if (!c.message) {
        EXPECT_FALSE(error) << format_open_project_error(*error);
        return;
    }
    // ASSERT ends the test here on failure, so the dereferences below never see an empty optional.
    ASSERT_TRUE(error);
    EXPECT_EQ(format_open_project_error(*error), *c.message);
    const auto causes = error_causes(*error);
    // Sizes are asserted equal first, so indexing c.causes with i stays in range.
    ASSERT_EQ(causes.size(), c.causes.size());
    for (size_t i = 0; i < causes.size(); ++i) {
        const std::string& expected = c.causes[i];
        // A trailing star makes a prefix match: "missing field `total`*" accepts any position text
        // after it, and a lone "*" accepts any cause at all, as in EmptyBody.
        if (expected.ends_with('*')) {
            EXPECT_TRUE(causes[i].starts_with(expected.substr(0, expected.size() - 1)))
                << causes[i];
        } else {
            EXPECT_EQ(causes[i], expected);
        }
    }
}

// Concatenates text `times` times; zero gives an empty string. Used for expected quotes too long
// to write out.
std::string repeated(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Expected status messages are kStatusPrefix, code and phrase, kStatusUrl, then ", got text: " and
// the quoted text.
const std::string kStatusPrefix = "Unexpected HTTP status ";
const std::string kStatusUrl = std::string(" while interacting with OpenProject on URL ") + kUrl;
// The missing-header message quotes no body text.
const std::string kMissing =
    std::string("No `Content-Type` HTTP header received while interacting with URL ") + kUrl;
// got is passed already quoted and escaped, as the message shows it. The rows show a
// case-sensitive prefix test: "application/hal+jsonx" and a value with parameters pass, while
// "Application/HAL+JSON" and a value one byte short fail.
std::string unexpected_type(const std::string& got) {
    return std::string(
               "Unexpected `Content-Type` HTTP header received while interacting with URL ") +
           kUrl + " (got: " + got + ", expected: \"application/hal+json\")";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerCheckTest,
    testing::Values(
        AnswerCase{"WorkPackage",
                   200,
                   "application/hal+json",
                   kWorkPackage,
                   Wanted::WorkPackage,
                   std::nullopt,
                   {}},
        AnswerCase{"Collection",
                   200,
                   "application/hal+json",
                   kCollection,
                   Wanted::Collection,
                   std::nullopt,
                   {}},
        AnswerCase{"ParametersBehindTypePass",
                   200,
                   "application/hal+json; charset=utf-8",
                   kWorkPackage,
                   Wanted::WorkPackage,
                   std::nullopt,
                   {}},
        AnswerCase{"PrefixTestOnly",
                   200,
                   "application/hal+jsonx",
                   kWorkPackage,
                   Wanted::WorkPackage,
                   std::nullopt,
                   {}},
        // Status first: neither content type nor body is looked at.
        AnswerCase{"CreatedWithValidBody",
                   201,
                   "application/hal+json",
                   kCollection,
                   Wanted::Collection,
                   kStatusPrefix + "201 Created" + kStatusUrl +
                       R"(, got text: Some("{\"total\":0,\"pageSize\":20,\"count\":0,)"
                       R"(\"offset\":1,\"_embedded\":{\"elements\":[]}}"))",
                   {}},
        AnswerCase{"UnauthorizedEmptyBody",
                   401,
                   std::nullopt,
                   "",
                   Wanted::Collection,
                   kStatusPrefix + "401 Unauthorized" + kStatusUrl + R"(, got text: Some(""))",
                   {}},
        AnswerCase{"ServerErrorWithLineBreaks",
                   500,
                   "text/plain",
                   "boom\n\t\"q\" \\",
                   Wanted::Collection,
                   kStatusPrefix + "500 Internal Server Error" + kStatusUrl +
                       R"(, got text: Some("boom\n\t\"q\" \\"))",
                   {}},
        AnswerCase{"NoContentStillAnError",
                   204,
                   "application/hal+json",
                   "",
                   Wanted::Collection,
                   kStatusPrefix + "204 No Content" + kStatusUrl + R"(, got text: Some(""))",
                   {}},
        AnswerCase{"UnreadableBodyIsNone",
                   404,
                   "text/html",
                   std::nullopt,
                   Wanted::WorkPackage,
                   kStatusPrefix + "404 Not Found" + kStatusUrl + ", got text: None",
                   {}},
        AnswerCase{
            "UnknownStatus",
            599,
            std::nullopt,
            "x",
            Wanted::WorkPackage,
            kStatusPrefix + "599 <unknown status code>" + kStatusUrl + R"(, got text: Some("x"))",
            {}},
        AnswerCase{"RedirectNotFollowed",
                   302,
                   std::nullopt,
                   "",
                   Wanted::WorkPackage,
                   kStatusPrefix + "302 Found" + kStatusUrl + R"(, got text: Some(""))",
                   {}},
        AnswerCase{"BodyDecodedByNamedCharset",
                   500,
                   "text/plain; charset=ISO-8859-1",
                   "caf\xE9",
                   Wanted::Collection,
                   kStatusPrefix + "500 Internal Server Error" + kStatusUrl +
                       ", got text: Some(\"caf\xC3\xA9\")",
                   {}},
        AnswerCase{"MalformedUtf8Replaced",
                   500,
                   std::nullopt,
                   "a\xFF"
                   "b",
                   Wanted::Collection,
                   kStatusPrefix + "500 Internal Server Error" + kStatusUrl +
                       ", got text: Some(\"a\xEF\xBF\xBD"
                       "b\")",
                   {}},
        // A report quotes 64 KiB of the text at most, cut where a character starts.
        AnswerCase{"LongTextQuotedWhole",
                   500,
                   "text/plain",
                   std::string(64 << 10, 'x'),
                   Wanted::Collection,
                   kStatusPrefix + "500 Internal Server Error" + kStatusUrl +
                       ", got text: Some(\"" + std::string(64 << 10, 'x') + "\")",
                   {}},
        AnswerCase{"LongerTextQuotedInPart",
                   500,
                   "text/plain",
                   std::string((64 << 10) + 1, 'x'),
                   Wanted::Collection,
                   kStatusPrefix + "500 Internal Server Error" + kStatusUrl +
                       ", got text: Some(\"" + std::string(64 << 10, 'x') +
                       "\" and 1 more bytes left out)",
                   {}},
        // Each byte becomes three, so 21,845 characters fit.
        AnswerCase{"MalformedTextCutAtACharacter",
                   502,
                   std::nullopt,
                   std::string(30000, '\xFF'),
                   Wanted::Collection,
                   kStatusPrefix + "502 Bad Gateway" + kStatusUrl + ", got text: Some(\"" +
                       repeated("\xEF\xBF\xBD", 21845) + "\" and 24465 more bytes left out)",
                   {}},
        AnswerCase{"ControlCharactersQuotedInPart",
                   500,
                   std::nullopt,
                   std::string(1 << 20, '\x01'),
                   Wanted::Collection,
                   kStatusPrefix + "500 Internal Server Error" + kStatusUrl +
                       ", got text: Some(\"" + repeated("\\u{1}", 64 << 10) +
                       "\" and 983040 more bytes left out)",
                   {}},
        // Content type second, even when the body would decode.
        AnswerCase{"MissingContentType",
                   200,
                   std::nullopt,
                   kWorkPackage,
                   Wanted::WorkPackage,
                   kMissing,
                   {}},
        AnswerCase{"PlainJson",
                   200,
                   "application/json",
                   kWorkPackage,
                   Wanted::WorkPackage,
                   unexpected_type("\"application/json\""),
                   {}},
        AnswerCase{"CaseMatters",
                   200,
                   "Application/HAL+JSON",
                   kWorkPackage,
                   Wanted::WorkPackage,
                   unexpected_type("\"Application/HAL+JSON\""),
                   {}},
        AnswerCase{"EmptyContentType",
                   200,
                   "",
                   kWorkPackage,
                   Wanted::WorkPackage,
                   unexpected_type("\"\""),
                   {}},
        AnswerCase{"OneByteShort",
                   200,
                   "application/hal+jso",
                   kWorkPackage,
                   Wanted::WorkPackage,
                   unexpected_type("\"application/hal+jso\""),
                   {}},
        AnswerCase{"NonAsciiContentType",
                   200,
                   "application/hal+json\xE9",
                   kWorkPackage,
                   Wanted::WorkPackage,
                   unexpected_type("\"application/hal+json\xEF\xBF\xBD\""),
                   {}},
        AnswerCase{"ControlCharacterInContentType",
                   200,
                   "application/hal+json\x01",
                   kWorkPackage,
                   Wanted::WorkPackage,
                   unexpected_type("\"application/hal+json\\u{1}\""),
                   {}},
        // Body last.
        AnswerCase{"BodyReadFails",
                   200,
                   "application/hal+json",
                   std::nullopt,
                   Wanted::WorkPackage,
                   "Error parsing response",
                   {kBodyFailure.message, "Transferred a partial file"}},
        AnswerCase{"EmptyObjectAsWorkPackage",
                   200,
                   "application/hal+json",
                   "{}",
                   Wanted::WorkPackage,
                   "Error parsing response",
                   {"error decoding response body", "missing field `id` at line 1 column 2"}},
        AnswerCase{"EmptyObjectAsCollection",
                   200,
                   "application/hal+json",
                   "{}",
                   Wanted::Collection,
                   "Error parsing response",
                   {"error decoding response body", "missing field `total` at line 1 column 2"}},
        AnswerCase{"WorkPackageAsCollection",
                   200,
                   "application/hal+json",
                   kWorkPackage,
                   Wanted::Collection,
                   "Error parsing response",
                   {"error decoding response body", "missing field `total`*"}},
        AnswerCase{"EmptyBody",
                   200,
                   "application/hal+json",
                   "",
                   Wanted::WorkPackage,
                   "Error parsing response",
                   {"error decoding response body", "*"}},
        AnswerCase{"TrailingCharacters",
                   200,
                   "application/hal+json",
                   std::string(kCollection) + "x",
                   Wanted::Collection,
                   "Error parsing response",
                   {"error decoding response body", "trailing characters at line 1*"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A status code and the exact text format_status should give for it.
struct StatusCase {
    uint16_t status;
    const char* text;
};

// Codes without a reason phrase, including 306, 418 and both ends of uint16_t, 0 and 65535, print
// "<unknown status code>" after the number.
TEST(FormatStatusTest, ReasonPhrases) {
    for (const auto& [status, text] : std::vector<StatusCase>{
             {100, "100 Continue"},
             {200, "200 OK"},
             {203, "203 Non-Authoritative Information"},
             {308, "308 Permanent Redirect"},
             {306, "306 <unknown status code>"},
             {407, "407 Proxy Authentication Required"},
             {418, "418 <unknown status code>"},
             {429, "429 Too Many Requests"},
             {451, "451 Unavailable For Legal Reasons"},
             {503, "503 Service Unavailable"},
             {511, "511 Network Authentication Required"},
             {0, "0 <unknown status code>"},
             {65535, "65535 <unknown status code>"},
         }) {
        // Each expected text starts with the number itself, so a failure shows which code went
        // wrong.
        EXPECT_EQ(format_status(status), text);
    }
}

// However the error was made, its message quotes at most 64 KiB of the text and counts what
// was left out before and by the cut.
TEST(OpenProjectErrorTest, QuotesTheBeginningOfALongText) {
    const Url url = *Url::parse("http://op.test/api/v3/");
    // The prefix stops before the opening quote, so each expectation adds its own quoted text and
    // count.
    const std::string prefix =
        "Unexpected HTTP status 500 Internal Server Error while interacting with OpenProject on "
        "URL http://op.test/api/v3/, got text: Some(";
    // A euro sign (three bytes) across the cut is left out whole.
    const std::string text = std::string((64 << 10) - 1, 'a') + "\u20ac" + "b";
    // The text is 65535 'a' plus a three-byte euro plus 'b', 65539 bytes in all; a cut at 65536
    // would split the euro, so the quote stops after the a's and 3 + 1 = 4 bytes are left out.
    EXPECT_EQ(format_open_project_error({OpenProjectError::UnexpectedStatusCode{url, 500, text}}),
              prefix + "\"" + std::string((64 << 10) - 1, 'a') + "\" and 4 more bytes left out)");
    // The fourth field counts bytes already left out before the error was made; they are added to
    // those cut here: 10 + 4 = 14.
    EXPECT_EQ(
        format_open_project_error({OpenProjectError::UnexpectedStatusCode{url, 500, text, 10}}),
        prefix + "\"" + std::string((64 << 10) - 1, 'a') + "\" and 14 more bytes left out)");
    // A short text is quoted whole, yet the message still reports the 7 bytes left out earlier.
    EXPECT_EQ(
        format_open_project_error({OpenProjectError::UnexpectedStatusCode{url, 500, "ab", 7}}),
        prefix + "\"ab\" and 7 more bytes left out)");
}

// Only RequestError carries causes; the other two kinds shown give an empty chain.
TEST(OpenProjectErrorTest, OnlyClientErrorsHaveCauses) {
    const Url url = *Url::parse("http://op.test/api/v3/");
    EXPECT_TRUE(error_causes({OpenProjectError::MissingContentTypeHeader{url}}).empty());
    EXPECT_TRUE(error_causes({OpenProjectError::UnexpectedStatusCode{url, 500, "x"}}).empty());
    // The client error's own message comes first in the chain, then its causes in order.
    const OpenProjectError request{
        OpenProjectError::RequestError{HttpClientError{"outer", {"middle", "root"}}}};
    // The formatted message of a RequestError does not quote the client error; its details appear
    // only through error_causes.
    EXPECT_EQ(format_open_project_error(request), "Error while sending an HTTP request");
    EXPECT_EQ(error_causes(request), (std::vector<std::string>{"outer", "middle", "root"}));
}

}  // namespace
}  // namespace ferndocket

// The request step against answers written byte for byte: header parsing, interim answers,
// redirects and their credentials, malformed responses and malformed bodies of any size.

#include "openproject/handle.hpp"
#include "tests/common/blocking_runner.hpp"
#include "tests/common/case_name_printer.hpp"
#include "tests/common/standin_process.hpp"
#include "tests/openproject/request_canned_server.hpp"
#include "tests/openproject/request_client_environment.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferndocket {
namespace {

using test::PrintTo;

// The request step, run to its end on this thread.
template <class Record>
Expected<Record, OpenProjectError> send(const OpenProjectHandle& handle, std::string target,
                                        std::optional<UrlParameters> parameters = std::nullopt) {
    return test::run_blocking(
        send_request<Record>(handle, std::move(target), std::move(parameters)));
}

using test::CannedServer;

constexpr const char* kWorkPackage =
    R"({"id":7,"subject":"Pflaster","laborCosts":"0,00 EUR","materialCosts":"0,00 EUR",)"
    R"("overallCosts":"0,00 EUR","createdAt":"2024-01-02T03:04:05Z",)"
    R"("updatedAt":"2024-01-02T03:04:05Z","_links":{"type":{},"status":{},"priority":{}}})";

const std::string kHal = "Content-Type: application/hal+json\r\n";

std::string report(const OpenProjectError& error) {
    std::string text = format_open_project_error(error);
    for (const auto& cause : error_causes(error)) text += "\n  caused by: " + cause;
    return text;
}

OpenProjectHandle handle_for(const std::string& origin) {
    auto handle =
        create_handle(OpenProjectConfig{*Url::parse(origin + "/"), std::nullopt, "secret"},
                      test::blocking_runner().executor());
    if (!handle) throw std::runtime_error(handle.error());
    return std::move(*handle);
}

Expected<OpenProjectWorkPackage, OpenProjectError> fetch(
    const std::string& origin, const std::string& target = "work_packages/7") {
    return send<OpenProjectWorkPackage>(handle_for(origin), target);
}

bool has_authorization(const std::string& head) {
    return head.find("\r\nAuthorization: Basic YXBpa2V5OnNlY3JldA==\r\n") != std::string::npos;
}

// A raw answer and the message it must give; no message: accepted.
struct WireCase {
    const char* name;
    std::string answer;
    std::optional<std::string> message;  // "{url}" stands for the request URL; "*" ends a prefix
};

class WireTest : public testing::TestWithParam<WireCase> {
protected:
    test::ClientEnvironment environment_;
};

TEST_P(WireTest, ReadsAnswer) {
    CannedServer server({GetParam().answer});
    const auto result = fetch(server.origin());
    if (!GetParam().message) {
        EXPECT_TRUE(result) << report(result.error());
        return;
    }
    ASSERT_FALSE(result);
    std::string expected = *GetParam().message;
    if (const size_t at = expected.find("{url}"); at != std::string::npos) {
        expected.replace(at, 5, server.origin() + "/api/v3/work_packages/7");
    }
    const std::string message = format_open_project_error(result.error());
    if (expected.ends_with('*')) {
        EXPECT_TRUE(message.starts_with(expected.substr(0, expected.size() - 1)))
            << report(result.error());
    } else {
        EXPECT_EQ(message, expected) << report(result.error());
    }
}

std::string wrong_type(const std::string& got) {
    return "Unexpected `Content-Type` HTTP header received while interacting with URL {url} "
           "(got: " +
           got + ", expected: \"application/hal+json\")";
}

std::string chunked(const std::string& body, const std::string& trailer) {
    std::string text = "HTTP/1.1 200 OK\r\n" + kHal +
                       "Transfer-Encoding: chunked\r\nTrailer: Content-Type\r\n"
                       "Connection: close\r\n\r\n";
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return text + size + body + "\r\n0\r\n" + trailer + "\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, WireTest,
    testing::Values(
        WireCase{"Plain", CannedServer::response("200 OK", kHal, kWorkPackage), std::nullopt},
        WireCase{"HeaderNameAnyCaseValueTrimmed",
                 CannedServer::response("200 OK", "CONTENT-TYPE: \t application/hal+json \t\r\n",
                                        kWorkPackage),
                 std::nullopt},
        WireCase{"FirstContentTypeCounts",
                 CannedServer::response("200 OK", "content-type: application/json\r\n" + kHal,
                                        kWorkPackage),
                 wrong_type("\"application/json\"")},
        WireCase{
            "FirstContentTypeCountsEvenWhenRight",
            CannedServer::response("200 OK", kHal + "Content-Type: text/plain\r\n", kWorkPackage),
            std::nullopt},
        WireCase{"EmptyContentType",
                 CannedServer::response("200 OK", "Content-Type:\r\n", kWorkPackage),
                 wrong_type("\"\"")},
        WireCase{"InterimAnswerIgnored",
                 "HTTP/1.1 100 Continue\r\nContent-Type: text/plain\r\n\r\n" +
                     CannedServer::response("200 OK", kHal, kWorkPackage),
                 std::nullopt},
        WireCase{"InterimAnswerHasNoContentType",
                 "HTTP/1.1 103 Early Hints\r\n" + kHal + "\r\n" +
                     CannedServer::response("200 OK", "", kWorkPackage),
                 "No `Content-Type` HTTP header received while interacting with URL {url}"},
        WireCase{"TrailersIgnored", chunked(kWorkPackage, "Content-Type: text/plain\r\n"),
                 std::nullopt},
        WireCase{"CloseDelimitedHttp10", "HTTP/1.0 200 OK\r\n" + kHal + "\r\n" + kWorkPackage,
                 std::nullopt},
        WireCase{"NoReasonPhrase", "HTTP/1.1 404\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                 "Unexpected HTTP status 404 Not Found while interacting with OpenProject on "
                 "URL {url}, got text: Some(\"\")"},
        WireCase{"BodyCutShortOnErrorStatus",
                 "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100\r\n\r\npartial",
                 "Unexpected HTTP status 503 Service Unavailable while interacting with "
                 "OpenProject on URL {url}, got text: None"},
        WireCase{"ErrorBodyInNamedCharset",
                 CannedServer::response("500 Internal Server Error",
                                        "Content-Type: text/plain; charset=iso-8859-1\r\n",
                                        "Stra\xDF"
                                        "e"),
                 "Unexpected HTTP status 500 Internal Server Error while interacting with "
                 "OpenProject on URL {url}, got text: Some(\"Stra\xC3\x9F"
                 "e\")"},
        WireCase{"ErrorBodyMalformedUtf8",
                 CannedServer::response("500 Internal Server Error", "", "\xC3(\xFF"),
                 "Unexpected HTTP status 500 Internal Server Error while interacting with "
                 "OpenProject on URL {url}, got text: Some(\"\xEF\xBF\xBD(\xEF\xBF\xBD\")"},
        WireCase{"NotHttp", "garbage\r\n\r\n", "Error while sending an HTTP request"},
        WireCase{"NothingAtAll", "", "Error while sending an HTTP request"},
        WireCase{"HeadCutShort", "HTTP/1.1 200 OK\r\nContent-Ty",
                 "Error while sending an HTTP request"},
        WireCase{"RedirectWithoutLocation", CannedServer::response("302 Found", "", ""),
                 "Unexpected HTTP status 302 Found while interacting with OpenProject on URL "
                 "{url}, got text: Some(\"\")"}),
    [](const auto& info) { return std::string(info.param.name); });

// A body is read up to the bound and not a byte further, however it is framed; a larger one
// fails as an unreadable body. Heads are bounded too (by libcurl). Built here rather than in a
// table of parameters, so that only this test makes these large answers.
TEST(AnswerBoundTest, ReadsUpToTheBoundAndNotAByteMore) {
    test::ClientEnvironment environment;
    const auto padded = [](size_t size) {
        std::string body = kWorkPackage;
        body.resize(size, ' ');
        return body;
    };
    const std::string head_lines = [] {
        std::string lines;
        while (lines.size() <= (size_t{1} << 20))
            lines += "X-Filler: " + std::string(1000, 'x') + "\r\n";
        return lines;
    }();
    struct Case {
        const char* name;
        std::string answer;
        std::optional<std::string> innermost_cause;  // none: accepted
    };
    const std::string too_large = "response body larger than the limit of 64 MiB";
    const Case cases[] = {
        {"AtTheBound", CannedServer::response("200 OK", kHal, padded(kMaxResponseBodyBytes)),
         std::nullopt},
        {"ChunkedAtTheBound", chunked(padded(kMaxResponseBodyBytes), ""), std::nullopt},
        {"AnnouncedPastTheBound",
         CannedServer::response("200 OK", kHal, padded(kMaxResponseBodyBytes + 1)),
         "response body of 67108865 bytes announced, larger than the limit of 64 MiB"},
        {"ChunkedPastTheBound", chunked(padded(kMaxResponseBodyBytes + 1), ""), too_large},
        {"CloseDelimitedPastTheBound",
         "HTTP/1.0 200 OK\r\n" + kHal + "\r\n" + padded(kMaxResponseBodyBytes + 1), too_large},
        {"HeadWithoutEnd", "HTTP/1.1 200 OK\r\n" + head_lines + kHal + "\r\n",
         "Too large response headers: *"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CannedServer server({c.answer});
        const auto result = fetch(server.origin());
        if (!c.innermost_cause) {
            EXPECT_TRUE(result) << report(result.error());
            continue;
        }
        ASSERT_FALSE(result);
        const auto causes = error_causes(result.error());
        ASSERT_FALSE(causes.empty());
        if (c.innermost_cause->ends_with('*')) {
            EXPECT_TRUE(causes.back().starts_with(
                c.innermost_cause->substr(0, c.innermost_cause->size() - 1)))
                << report(result.error());
        } else {
            EXPECT_EQ(causes.back(), *c.innermost_cause) << report(result.error());
        }
    }
}

// Bodies that no reader can make sense of: each must end in an error with its message, never a
// crash or a hang, and leave the handle fit for the next request.
struct BodyCase {
    const char* name;
    std::function<std::string()> body;  // made when the test runs: some are large
    std::string message;                // of the innermost cause; "*" ends a prefix
};

class MalformedBodyTest : public testing::TestWithParam<BodyCase> {
protected:
    test::ClientEnvironment environment_;
};

TEST_P(MalformedBodyTest, GivesParsingError) {
    CannedServer server({CannedServer::response("200 OK", kHal, GetParam().body()),
                         CannedServer::response("200 OK", kHal, kWorkPackage)});
    const OpenProjectHandle handle = handle_for(server.origin());
    const auto result = send<OpenProjectWorkPackage>(handle, "work_packages/7");
    ASSERT_FALSE(result);
    EXPECT_EQ(format_open_project_error(result.error()), "Error parsing response");
    const auto causes = error_causes(result.error());
    ASSERT_EQ(causes.size(), 2u) << report(result.error());
    EXPECT_EQ(causes[0], "error decoding response body");
    const std::string& message = GetParam().message;
    if (message.ends_with('*')) {
        EXPECT_TRUE(causes[1].starts_with(message.substr(0, message.size() - 1))) << causes[1];
    } else {
        EXPECT_EQ(causes[1], message);
    }
    const auto next = send<OpenProjectWorkPackage>(handle, "work_packages/7");
    EXPECT_TRUE(next) << report(next.error());
}

std::string binary_bytes() {
    std::string bytes;
    for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
    return bytes;
}

std::string big_array() {
    // About 50 MB: a work package read by position whose second field is not a text.
    std::string text = "[";
    text.reserve(50'000'002);
    while (text.size() < 50'000'000) text += "1,";
    text.back() = ']';
    return text;
}

// A work package whose only member "x" is `open`, then `unit` and `separator` again and again,
// then `close`: 63 MiB, just under the bound on a body, of the smallest pieces of one shape.
std::function<std::string()> dense(std::string open, std::string unit, std::string separator,
                                   std::string close) {
    return [=] {
        const size_t size = kMaxResponseBodyBytes - (1 << 20);
        const std::string piece = unit + separator;
        std::string text = R"({"x":)" + open;
        text.reserve(size);
        const size_t room = size - text.size() - unit.size() - close.size() - 1;
        std::string pieces = piece;
        while (pieces.size() * 2 <= room) pieces += pieces;
        text += pieces;
        while (text.size() + piece.size() + unit.size() + close.size() + 1 <= size) text += piece;
        return text + unit + close + "}";
    };
}

std::function<std::string()> dense_array(const std::string& unit) {
    return dense("[", unit, ",", "]");
}

// The text of a string that makes a work package of 63 MiB.
constexpr size_t kLongText = kMaxResponseBodyBytes - (1 << 20) - 9;

const std::string kTooManyTokens =
    "token limit exceeded: more than 1048576 values, keys and brackets at line 1 column *";

INSTANTIATE_TEST_SUITE_P(
    Bodies, MalformedBodyTest,
    testing::Values(
        BodyCase{"Truncated", [] { return std::string(kWorkPackage).substr(0, 60); },
                 "EOF while parsing a string at line 1 column 60"},
        BodyCase{"Empty", [] { return std::string(); },
                 "EOF while parsing a value at line 1 column 0"},
        BodyCase{"Binary", binary_bytes, "expected value at line 1 column 1"},
        BodyCase{"NulInside", [] { return std::string("{\"id\":7\0}", 9); },
                 "expected `,` or `}` at line 1 column 8"},
        BodyCase{"DeepArrays", [] { return std::string(100000, '['); },
                 "invalid type: sequence, expected struct OpenProjectWorkPackage at line 1 "
                 "column 1"},
        BodyCase{"DeepObjects",
                 [] {
                     std::string text;
                     for (int i = 0; i < 50000; ++i) text += "{\"a\":";
                     return text;
                 },
                 "recursion limit exceeded at line 1 column 636"},
        BodyCase{"InvalidUtf8InText",
                 [] {
                     return std::string(R"({"id":7,"subject":"Pfl)"
                                        "\xC3\x28"
                                        R"(aster"})");
                 },
                 "invalid UTF-8 in string at line 1 column 23"},
        BodyCase{"FiftyMegabytes", big_array,
                 "invalid type: sequence, expected struct OpenProjectWorkPackage at line 1 "
                 "column 1"},
        BodyCase{"TwoDocuments", [] { return std::string(kWorkPackage) + kWorkPackage; },
                 "trailing characters at line 1 column *"},
        // Dense answers: what reading them may take is bounded, and so is their message.
        BodyCase{"DenseNumbers", dense_array("0"), kTooManyTokens},
        BodyCase{"DenseStrings", dense_array(R"("")"), kTooManyTokens},
        BodyCase{"DenseArrays", dense_array("[]"), kTooManyTokens},
        BodyCase{"DenseObjects", dense_array("{}"), kTooManyTokens},
        BodyCase{"DenseNulls", dense_array("null"), kTooManyTokens},
        BodyCase{"DenseKeys", dense("{", R"("":0)", ",", "}"), kTooManyTokens},
        // The work package and "x" take two of the 127 levels.
        BodyCase{"DenseNesting", dense_array(std::string(125, '[') + std::string(125, ']')),
                 kTooManyTokens},
        BodyCase{"LongString", dense("\"", "x", "", "\""),
                 "missing field `id` at line 1 column 66060288"},
        BodyCase{"LongStringAsId",
                 [] { return R"({"id":")" + std::string(kLongText, 'x') + R"("})"; },
                 "invalid type: string \"" + std::string(64 << 10, 'x') + "\" and " +
                     std::to_string(kLongText - (64 << 10)) +
                     " more bytes left out, expected an unsigned 64-bit integer at line 1 column " +
                     std::to_string(kLongText + 8)}),
    [](const auto& info) { return std::string(info.param.name); });

class RedirectTest : public testing::Test {
protected:
    test::ClientEnvironment environment_;
};

TEST_F(RedirectTest, SameOriginKeepsCredentials) {
    CannedServer server({CannedServer::response("301 Moved Permanently",
                                                "Location: /api/v3/work_packages/8\r\n", ""),
                         CannedServer::response("200 OK", kHal, kWorkPackage)});
    const auto result = fetch(server.origin());
    ASSERT_TRUE(result) << report(result.error());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[1].starts_with("GET /api/v3/work_packages/8 HTTP/1.1\r\n"));
    EXPECT_TRUE(has_authorization(requests[0]));
    EXPECT_TRUE(has_authorization(requests[1]));
}

TEST_F(RedirectTest, OtherOriginGetsNoCredentials) {
    test::StandinProcess elsewhere({"--generate", "2:1"});
    for (const char* status : {"302 Found", "307 Temporary Redirect", "308 Permanent Redirect"}) {
        elsewhere.clear_requests();
        CannedServer server({CannedServer::response(
            status, "Location: " + elsewhere.origin() + "/api/v3/time_entries\r\n", "")});
        const auto result = fetch(server.origin());
        ASSERT_FALSE(result) << status;
        // The stand-in wants the credentials, which did not come along.
        EXPECT_TRUE(format_open_project_error(result.error())
                        .starts_with("Unexpected HTTP status 401 Unauthorized"))
            << report(result.error());
        ASSERT_EQ(elsewhere.requests().size(), 1u);
        EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), "");
        EXPECT_TRUE(has_authorization(server.requests().at(0)));
    }
}

TEST_F(RedirectTest, StopsAfterTenRedirects) {
    CannedServer server({CannedServer::response("302 Found", "Location: /loop\r\n", "")});
    const auto result = fetch(server.origin());
    ASSERT_FALSE(result);
    EXPECT_EQ(format_open_project_error(result.error()), "Error while sending an HTTP request");
    EXPECT_EQ(
        error_causes(result.error()),
        (std::vector<std::string>{"error following redirect for url (" + server.origin() + "/loop)",
                                  "too many redirects: more than 10"}));
    EXPECT_EQ(server.requests().size(), 11u);
}

TEST_F(RedirectTest, OnlyHttpAndHttps) {
    CannedServer server(
        {CannedServer::response("303 See Other", "Location: file:///etc/passwd\r\n", "")});
    const auto result = fetch(server.origin());
    ASSERT_FALSE(result);
    EXPECT_EQ(error_causes(result.error()),
              (std::vector<std::string>{"error following redirect for url (" + server.origin() +
                                            "/api/v3/work_packages/7)",
                                        "redirect to an unsupported scheme: file:///etc/passwd"}));
}

// A request started now and awaited later: every outcome arrives through the awaiting, and a
// request dropped before its answer leaves the handle fit for the next one.
class PendingRequestTest : public testing::Test {
protected:
    test::ClientEnvironment environment_;

    static OpenProjectHandle handle_for(const std::string& origin) {
        auto handle =
            create_handle(OpenProjectConfig{*Url::parse(origin + "/"), std::nullopt, "secret"},
                          test::blocking_runner().executor());
        if (!handle) throw std::runtime_error(handle.error());
        return std::move(*handle);
    }

    // Starts the request, lets the caller work, then awaits the answer.
    static Expected<OpenProjectWorkPackage, OpenProjectError> start_work_await(
        const OpenProjectHandle& handle, const std::string& target, int& work_done) {
        auto request = start_request<OpenProjectWorkPackage>(handle, target);
        ++work_done;
        return test::run_blocking(request.answer());
    }
};

TEST_F(PendingRequestTest, EveryOutcomeArrivesThroughTheAnswer) {
    CannedServer answering({CannedServer::response("200 OK", kHal, kWorkPackage)});
    CannedServer redirecting({CannedServer::response("302 Found", "Location: /a\r\n", ""),
                              CannedServer::response("302 Found", "Location: /b\r\n", ""),
                              CannedServer::response("200 OK", kHal, kWorkPackage)});
    CannedServer failing({CannedServer::response("500 Internal Server Error", kHal, "{}")});
    int unused_port = 0;
    {
        CannedServer closed({});
        unused_port = closed.port();
    }
    const struct {
        const char* name;
        std::string origin;
        std::string target;
        bool succeeds;
    } cases[] = {
        {"answered", answering.origin(), "work_packages/7", true},
        {"redirected twice", redirecting.origin(), "work_packages/7", true},
        {"error status", failing.origin(), "work_packages/7", false},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(unused_port), "work_packages/7",
         false},
        {"other origin refused", answering.origin(), "http://127.0.0.1:1/x", false},
    };
    for (const auto& c : cases) {
        const OpenProjectHandle handle = handle_for(c.origin);
        int work_done = 0;
        const auto result = start_work_await(handle, c.target, work_done);
        EXPECT_EQ(result.has_value(), c.succeeds) << c.name;
        EXPECT_EQ(work_done, 1) << c.name;
    }
}

TEST_F(PendingRequestTest, ARequestDroppedBeforeItsAnswerLeavesTheHandleFitForTheNext) {
    CannedServer server({CannedServer::response("200 OK", kHal, kWorkPackage)});
    const OpenProjectHandle handle = handle_for(server.origin());
    { auto dropped = start_request<OpenProjectWorkPackage>(handle, "work_packages/7"); }
    const auto next = send<OpenProjectWorkPackage>(handle, "work_packages/7");
    ASSERT_TRUE(next) << report(next.error());
    EXPECT_EQ(next->id, 7u);
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(has_authorization(requests.back()));
}

}  // namespace
}  // namespace ferndocket

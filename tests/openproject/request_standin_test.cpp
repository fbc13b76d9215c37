// The request step against the OpenProject stand-in on 127.0.0.1: reading records, every kind of
// failed answer, path prefixes, proxies, TLS and the guard that keeps the API key at home.

#include "openproject/callback_failure.hpp"
#include "openproject/handle.hpp"
#include "tests/common/blocking_runner.hpp"
#include "tests/common/case_name_printer.hpp"
#include "tests/common/poll_until.hpp"
#include "tests/common/standin_process.hpp"
#include "tests/common/test_certificate.hpp"
#include "tests/openproject/request_canned_server.hpp"
#include "tests/openproject/request_client_environment.hpp"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ferndocket {
namespace {

using test::PrintTo;

// The request step, run to its end on this thread.
template <class Record>
Expected<Record, OpenProjectError> send(const OpenProjectHandle& handle, std::string target,
                                        std::optional<UrlParameters> parameters = std::nullopt) {
    // Drives the coroutine that send_request returns until it completes, so that a test can
    // inspect the Expected directly. The target and the optional query parameters are moved into
    // the request.
    return test::run_blocking(
        send_request<Record>(handle, std::move(target), std::move(parameters)));
}

using test::ClientEnvironment;
using test::StandinProcess;
using test::StandinRequest;

constexpr const char* kBasicSecret = "Basic YXBpa2V5OnNlY3JldA==";  // apikey:secret

// The defaults are no proxy and the key "secret". That key is what kBasicSecret encodes, so a
// handle built with the defaults must send exactly that Authorization header.
OpenProjectConfig config_for(const std::string& base_url,
                             std::optional<std::string> proxy_url = std::nullopt,
                             std::string api_key = "secret") {
    auto base = Url::parse(base_url);
    // A base URL that does not parse is recorded as a failure that names the URL, and the test
    // goes on.
    EXPECT_TRUE(base) << base_url;
    std::optional<Url> proxy;
    // When no proxy URL is given, the proxy stays empty. ProxyEnvironmentTest relies on this: with
    // no configured proxy, the route comes from the environment variables alone.
    if (proxy_url) proxy = *Url::parse(*proxy_url);
    return OpenProjectConfig{*base, std::move(proxy), std::move(api_key)};
}

// Builds the handle on the blocking runner's executor. A failure throws with create_handle's own
// message, so a test stops at once instead of later dereferencing an empty Expected; otherwise the
// handle is moved out of the result.
OpenProjectHandle make_handle(const OpenProjectConfig& config) {
    auto handle = create_handle(config, test::blocking_runner().executor());
    if (!handle) throw std::runtime_error("create_handle: " + handle.error());
    return std::move(*handle);
}

// The whole report of an error: its message, then each cause on a line of its own.
std::string report(const OpenProjectError& error) {
    // Starts from the formatted message and appends every cause in order, each as "  caused by: "
    // after a newline. For example, a message with two causes becomes three lines, the outermost
    // cause first.
    std::string text = format_open_project_error(error);
    for (const auto& cause : error_causes(error)) text += "\n  caused by: " + cause;
    return text;
}

// Used where only success matters. The report after << is built only when the expectation fails,
// so error() is never called on a result that holds a record.
template <class Record>
void expect_ok(const Expected<Record, OpenProjectError>& result) {
    EXPECT_TRUE(result) << report(result.error());
}

// Offset 1 asks for the first page. ReadsPageAndWorkPackage expects it in the target as "offset=1"
// and echoed back in the page's offset field.
const UrlParameters kFirstPage{.offset = 1};

// Returns the href of the first time entry on the first page that links to a work package. The
// href is a path on the server, which later requests use verbatim as their target. A failed page
// throws with the full report, and a page with no such entry throws too, so a test never proceeds
// without a real work package.
std::string first_work_package_href(const OpenProjectHandle& handle) {
    auto page = send<OpenProjectCollection>(handle, "time_entries", kFirstPage);
    if (!page) throw std::runtime_error(report(page.error()));
    for (const auto& entry : page->_embedded.elements) {
        // The link and its href are both optional, and the link is reached through one more
        // dereference. Entries that lack either one are skipped, not treated as errors.
        if (entry._links.work_package && (*entry._links.work_package)->href) {
            return *(*entry._links.work_package)->href;
        }
    }
    throw std::runtime_error("no time entry with a work package");
}

class StandinTest : public testing::Test {
protected:
    ClientEnvironment environment_;  // before the servers, so that it is restored last
    // Asked to generate twelve time entries, which ReadsPageAndWorkPackage checks through the
    // page's total.
    StandinProcess standin_{{"--generate", "12:3"}};
};

TEST_F(StandinTest, ReadsPageAndWorkPackage) {
    const auto handle = make_handle(config_for(standin_.base_url()));
    // The API base is the configured base URL with "api/v3/" appended, because the base ends in a
    // slash.
    EXPECT_EQ(handle.api_base.text(), standin_.base_url() + "api/v3/");

    auto page = send<OpenProjectCollection>(handle, "time_entries", kFirstPage);
    ASSERT_TRUE(page) << report(page.error());
    EXPECT_EQ(page->total, 12u);
    EXPECT_EQ(page->offset, 1u);
    ASSERT_FALSE(page->_embedded.elements.empty());
    const auto& link = page->_embedded.elements.front()._links.work_package;
    ASSERT_TRUE(link && (*link)->href);

    auto work_package = send<OpenProjectWorkPackage>(handle, *(*link)->href);
    ASSERT_TRUE(work_package) << report(work_package.error());
    // Formatting the fetched work package's href must give back the link it was fetched through.
    EXPECT_EQ(format_work_package_href(*work_package), *(*link)->href);

    const auto requests = standin_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/v3/time_entries?offset=1");
    EXPECT_EQ(requests[1].target, *(*link)->href);
    for (const StandinRequest& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("Authorization"), kBasicSecret);
        EXPECT_EQ(request.header("Accept"), "*/*");
        EXPECT_FALSE(request.headers.contains("User-Agent"));
        EXPECT_FALSE(request.headers.contains("user-agent"));
        EXPECT_FALSE(request.proxied);
    }
}

// The expected target pins both the order of the query (offset before filters) and the exact
// percent-encoding of the filter. A change to either encoding or key order fails here.
TEST_F(StandinTest, SendsDateRangeFilterAfterOffset) {
    const auto handle = make_handle(config_for(standin_.base_url()));
    FilterSet range;
    // A between-dates filter on spent_on carries two values, the first and the last day of the
    // range.
    range.spent_on = Filter<DateOperator>{DateOperator::BetweenDates, {"2024-01-01", "2024-01-31"}};
    // set_filters adds the filter set to the first-page parameters, which is how offset ends up
    // first in the query.
    const auto parameters = set_filters(kFirstPage, {range});
    expect_ok(send<OpenProjectCollection>(handle, "time_entries", parameters));
    const auto requests = standin_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target,
              "/api/v3/time_entries?offset=1&filters=%5B%7B%22spent_on%22%3A%7B%22operator%22%3A%"
              "22%3C%3Ed%22%2C%22values%22%3A%5B%222024-01-01%22%2C%222024-01-31%22%5D%7D%7D%5D");
}

TEST_F(StandinTest, ApiKeyIsThePassword) {
    StandinProcess other({"--generate", "2:1", "--api-key", "k:\xC3\xA4y"});
    expect_ok(send<OpenProjectCollection>(
        make_handle(config_for(other.base_url(), std::nullopt, "k:\xC3\xA4y")), "time_entries",
        kFirstPage));
    // Exactly one request arrives, so the key was accepted on the first try.
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].header("Authorization"), "Basic YXBpa2V5Oms6w6R5");

    auto refused = send<OpenProjectCollection>(
        make_handle(config_for(other.base_url(), std::nullopt, "wrong")), "time_entries",
        kFirstPage);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(format_open_project_error(refused.error())
                    .starts_with("Unexpected HTTP status 401 Unauthorized"))
        << report(refused.error());
}

// A fault of the stand-in and the error it has to give. In `message` and `causes`, "{url}"
// stands for the request URL; a text ending in "*" only has to start with what comes before.
struct FaultCase {
    const char* name;
    const char* fault;
    bool work_package;  // else the first page of time entries
    // When this is empty, the request must succeed despite the fault, as with a Content-Type that
    // has parameters.
    std::optional<std::string> message;
    // Compared in order and in number with the error's causes, each through matches.
    std::vector<std::string> causes;
};

bool matches(const std::string& actual, std::string expected, const std::string& url) {
    // After each replacement, the search resumes behind the inserted URL. A URL that itself
    // contains "{url}" is therefore not expanded again.
    for (size_t at = expected.find("{url}"); at != std::string::npos;
         at = expected.find("{url}", at + url.size())) {
        // 5 is the length of "{url}".
        expected.replace(at, 5, url);
    }
    if (expected.ends_with('*')) return actual.starts_with(expected.substr(0, expected.size() - 1));
    return actual == expected;
}

// `error` has the message and the causes that `message` and `causes` describe, as in FaultCase.
void expect_error(const OpenProjectError& error, const std::string& message,
                  const std::vector<std::string>& causes, const std::string& url) {
    EXPECT_TRUE(matches(format_open_project_error(error), message, url)) << report(error);
    // Causes come from error_causes, outermost first, as report prints them.
    const auto actual = error_causes(error);
    // A difference in count is reported, but the pairwise checks below still run over the shorter
    // list. The report then also shows which of the shared causes differ, without indexing past
    // either vector.
    EXPECT_EQ(actual.size(), causes.size()) << report(error);
    for (size_t i = 0; i < std::min(actual.size(), causes.size()); ++i) {
        EXPECT_TRUE(matches(actual[i], causes[i], url)) << report(error);
    }
}

// A table of cases against a stand-in with a dozen time entries.
template <class Case>
class StandinTableTest : public testing::TestWithParam<Case> {
protected:
    ClientEnvironment environment_;
    StandinProcess standin_{{"--generate", "12:3"}};
};

using StandinFaultTest = StandinTableTest<FaultCase>;

// Each case sends one request: either the first page, or the first work package found beforehand.
// It then checks the answer against the case, checks that no streamed connection stays open, and
// checks that the same handle is served again once the fault is cleared.
TEST_P(StandinFaultTest, ReportsAnswer) {
    const FaultCase& c = GetParam();
    const auto handle = make_handle(config_for(standin_.base_url()));
    const std::string target = c.work_package ? first_work_package_href(handle) : "time_entries";
    // The URL the error is expected to name. For a work package it is the origin plus the absolute
    // path. For the page it is the base URL with api/v3 and the offset query appended.
    const std::string url = c.work_package ? standin_.origin() + target
                                           : standin_.base_url() + "api/v3/time_entries?offset=1";
    // The fault is added only after first_work_package_href has read its page, so a fault on
    // time_entries cannot break that lookup.
    standin_.add_fault(c.fault);

    // Stays empty when the request succeeded, which is the only way the case without a message
    // passes.
    std::optional<OpenProjectError> error;
    if (c.work_package) {
        auto result = send<OpenProjectWorkPackage>(handle, target);
        if (!result) error = result.error();
    } else {
        auto result = send<OpenProjectCollection>(handle, target, kFirstPage);
        if (!result) error = result.error();
    }
    if (!c.message) {
        // The report is built only if the expectation fails, that is, only when an error is
        // present.
        EXPECT_FALSE(error) << report(*error);
    } else if (!error) {
        ADD_FAILURE() << "accepted";
    } else {
        expect_error(*error, *c.message, c.causes, url);
    }

    // An answer without end was cut off, not read to its end (which never comes).
    EXPECT_TRUE(test::poll_until([&] { return standin_.streaming_connections() == 0; },
                                 std::chrono::seconds(10)));
    // Whatever the answer did, the next request is served.
    standin_.clear_faults();
    // Clearing the faults and sending again through the same handle shows that the failure left
    // nothing behind in it.
    expect_ok(send<OpenProjectCollection>(handle, "time_entries", kFirstPage));
}

// These pieces assemble the expected status messages. kOnUrl is followed by the body text as read,
// or by None where no body could be read.
const std::string kStatus = "Unexpected HTTP status ";
// Appears as the second cause whenever the engine was restarted before the request ended.
const std::string kRestarted = "the HTTP engine failed and was started anew";
const std::string kOnUrl = " while interacting with OpenProject on URL {url}, got text: ";
const std::string kMissing =
    "No `Content-Type` HTTP header received while interacting with URL {url}";
// got is inserted as the caller writes it, quotes included. For example,
// wrong_type("\"application/json\"") expects "(got: "application/json", expected:
// "application/hal+json")".
std::string wrong_type(const std::string& got) {
    return "Unexpected `Content-Type` HTTP header received while interacting with URL {url} "
           "(got: " +
           got + ", expected: \"application/hal+json\")";
}

// The table shows the rules the client keeps. A non-success status becomes a status error, and its
// body is shown only when it could be read in full; a cut-short, endless or oversized body shows
// None. The Content-Type must be exactly application/hal+json, in that case, though parameters
// such as a charset pass. A missing header has its own message. Bodies that do not decode, bodies
// cut short, bodies past the 64 MiB bound and empty replies each keep their distinct chain of
// causes.
INSTANTIATE_TEST_SUITE_P(
    Faults, StandinFaultTest,
    testing::Values(
        FaultCase{"CreatedWithValidBody",
                  "work_packages:status=201",
                  true,
                  kStatus + "201 Created" + kOnUrl + "Some(\"{\\\"_type\\\":\\\"WorkPackage\\\"*",
                  {}},
        FaultCase{"UnauthorizedEmpty",
                  "work_packages:status=401,body=",
                  true,
                  kStatus + "401 Unauthorized" + kOnUrl + "Some(\"\")",
                  {}},
        FaultCase{
            "ServerErrorText",
            "time_entries:status=500,body=Fehler \"\xC3\xA4\"",
            false,
            kStatus + "500 Internal Server Error" + kOnUrl + "Some(\"Fehler \\\"\xC3\xA4\\\"\")",
            {}},
        FaultCase{"ServerErrorBodyCutShort",
                  "time_entries:status=500,truncate",
                  false,
                  kStatus + "500 Internal Server Error" + kOnUrl + "None",
                  {}},
        FaultCase{"NotFoundWithoutContentType",
                  "work_packages:status=404,no-content-type",
                  true,
                  kStatus + "404 Not Found" + kOnUrl + "Some(*",
                  {}},
        FaultCase{"MissingContentType", "work_packages:no-content-type", true, kMissing, {}},
        FaultCase{"PlainJson",
                  "time_entries:content-type=application/json",
                  false,
                  wrong_type("\"application/json\""),
                  {}},
        FaultCase{"UpperCaseType",
                  "work_packages:content-type=Application/HAL+JSON",
                  true,
                  wrong_type("\"Application/HAL+JSON\""),
                  {}},
        FaultCase{"EmptyType", "work_packages:content-type=", true, wrong_type("\"\""), {}},
        FaultCase{"TypeWithCharsetPasses",
                  "work_packages:content-type=application/hal+json; charset=utf-8",
                  true,
                  std::nullopt,
                  {}},
        FaultCase{"EmptyObjectAsWorkPackage",
                  "work_packages:body={}",
                  true,
                  "Error parsing response",
                  {"error decoding response body", "missing field `id` at line 1 column 2"}},
        FaultCase{"PageWithoutPageSize",
                  "time_entries:body={\"total\":1}",
                  false,
                  "Error parsing response",
                  {"error decoding response body", "missing field `pageSize` at line 1*"}},
        FaultCase{"BodyCutShort",
                  "work_packages:truncate",
                  true,
                  "Error parsing response",
                  {"error reading response body from url ({url})", "Transferred a partial file",
                   "transfer closed with *"}},
        // A body without end fails as an unreadable body, and is not read past the bound; a
        // body announced beyond the bound is not read at all. The checks keep their order.
        FaultCase{"EndlessBody",
                  "time_entries:endless",
                  false,
                  "Error parsing response",
                  {"error reading response body from url ({url})",
                   "response body larger than the limit of 64 MiB"}},
        FaultCase{"EndlessBodyOfAnError",
                  "work_packages:status=500,endless",
                  true,
                  kStatus + "500 Internal Server Error" + kOnUrl + "None",
                  {}},
        FaultCase{"EndlessBodyOfTheWrongType",
                  "time_entries:content-type=text/html,endless",
                  false,
                  wrong_type("\"text/html\""),
                  {}},
        FaultCase{"HugeBody",
                  "work_packages:huge",
                  true,
                  "Error parsing response",
                  {"error reading response body from url ({url})",
                   "response body of 1099511627776 bytes announced, larger than the limit of "
                   "64 MiB"}},
        FaultCase{"HugeBodyOfAnError",
                  "time_entries:status=503,huge",
                  false,
                  kStatus + "503 Service Unavailable" + kOnUrl + "None",
                  {}},
        FaultCase{"ConnectionDropped",
                  "time_entries:drop",
                  false,
                  "Error while sending an HTTP request",
                  {"error sending request for url ({url})",
                   "Server returned nothing (no headers, no data)", "Empty reply from server"}}),
    [](const auto& info) { return std::string(info.param.name); });

// After a failure, the handle that met it and a new one are served as before.
void expect_still_served(const OpenProjectHandle& handle, const StandinProcess& standin) {
    // The handle that met the failure is tried first, then a brand-new one. State kept in the
    // handle and state shared by every handle are both shown to recover.
    expect_ok(send<OpenProjectCollection>(handle, "time_entries", kFirstPage));
    expect_ok(send<OpenProjectCollection>(make_handle(config_for(standin.base_url())),
                                          "time_entries", kFirstPage));
}

// An allocation that fails inside one of the client's callbacks ends the request it hit with a
// clear error, never hangs it, and leaves the client and the runtime fit for the next request.
struct CallbackFailureCase {
    const char* name;
    CallbackSite site;
    // Expected as is; unlike causes, it gets no "{url}" expansion beyond what matches does.
    const char* message;
    std::vector<std::string> causes;  // as in FaultCase
};

using CallbackFailureTest = StandinTableTest<CallbackFailureCase>;

// Arms one allocation failure at the given site, sends one page request, and requires that request
// to fail with the listed error. It then checks that both the old handle and a new one are served
// normally.
TEST_P(CallbackFailureTest, EndsOnlyTheRequestItHit) {
    const CallbackFailureCase& c = GetParam();
    const auto handle = make_handle(config_for(standin_.base_url()));
    const std::string url = standin_.base_url() + "api/v3/time_entries?offset=1";

    inject_allocation_failure(c.site);
    auto failed = send<OpenProjectCollection>(handle, "time_entries", kFirstPage);
    // Success here means the armed failure was never reached. Going on would check nothing, so the
    // test stops.
    ASSERT_FALSE(failed) << "the injected failure was not met";
    expect_error(failed.error(), c.message, c.causes, url);

    expect_still_served(handle, standin_);
}

// Failures in the body and header sinks end only the affected request. Failures in the socket
// watch or the timer also restart the engine, so kRestarted appears between the request's own
// cause and the out-of-memory reason.
INSTANTIATE_TEST_SUITE_P(
    Sites, CallbackFailureTest,
    testing::Values(CallbackFailureCase{"BodySink",
                                        CallbackSite::body_sink,
                                        "Error parsing response",
                                        {"error reading response body from url ({url})",
                                         "storing the response body failed: out of memory"}},
                    CallbackFailureCase{"HeaderSink",
                                        CallbackSite::header_sink,
                                        "Error while sending an HTTP request",
                                        {"error sending request for url ({url})",
                                         "reading the response head failed: out of memory"}},
                    CallbackFailureCase{"SocketWatch",
                                        CallbackSite::socket_watch,
                                        "Error while sending an HTTP request",
                                        {"error sending request for url ({url})", kRestarted,
                                         "watching a socket failed: out of memory"}},
                    CallbackFailureCase{"Timer",
                                        CallbackSite::timer,
                                        "Error while sending an HTTP request",
                                        {"error sending request for url ({url})", kRestarted,
                                         "setting libcurl's timer failed: out of memory"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same inside each call into the multi handle that calls back, on a handle that has served
// before next to one that is gone: libcurl keeps the links of a handle's last place in its list,
// so removing a handle that it half added would write into the handle that stood before it.
struct ServedHandleFailureCase {
    const char* name;
    CallbackSite site;
    // The multi call during which the armed failure has to strike: adding, acting on sockets, or
    // removing.
    MultiCall during;
    // Of the request that meets the failure. None when the failure strikes while the requests
    // before are dropped, which the removal of a transfer under way calls back in.
    std::optional<std::vector<std::string>> causes;
};

using ServedHandleFailureTest = StandinTableTest<ServedHandleFailureCase>;

// Leaves the served handle placed after a neighbour that has gone. The failure is then met either
// while the requests are dropped, or during a later request on the served handle. Either way, the
// next requests must be served.
TEST_P(ServedHandleFailureTest, EndsTheRequestAndServesTheNext) {
    const ServedHandleFailureCase& c = GetParam();
    const auto handle = make_handle(config_for(standin_.base_url()));
    const std::string url = standin_.base_url() + "api/v3/time_entries?offset=1";
    {
        // Declared first in the block, so it is destroyed last, after both started requests.
        const auto neighbour = make_handle(config_for(standin_.base_url()));
        // On their way at once, so that libcurl lists the handle after its neighbour's; then
        // both are dropped, and the neighbour and its easy handle go.
        const auto first =
            start_request<OpenProjectCollection>(neighbour, "time_entries", kFirstPage);
        // Destroyed before first, in reverse declaration order, so the served handle's request is
        // dropped first and the neighbour's next.
        const auto second =
            start_request<OpenProjectCollection>(handle, "time_entries", kFirstPage);
        // Armed before the scope ends, so the failure is met while the two requests under way are
        // dropped.
        if (!c.causes) inject_allocation_failure(c.site, c.during);
    }
    if (c.causes) {
        // Otherwise, the failure is armed after the neighbour is gone and is met by a fresh
        // request on the served handle.
        inject_allocation_failure(c.site, c.during);
        const auto result = send<OpenProjectCollection>(handle, "time_entries", kFirstPage);
        ASSERT_FALSE(result) << "accepted";
        expect_error(result.error(), "Error while sending an HTTP request", *c.causes, url);
    }
    // withdraw_allocation_failure reports whether the failure was still armed. A true result means
    // no call ever reached it.
    ASSERT_FALSE(withdraw_allocation_failure(c.site)) << "the injected failure was not met";

    expect_still_served(handle, standin_);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ServedHandleFailureTest,
    testing::Values(ServedHandleFailureCase{"TimerWhileAdding",
                                            CallbackSite::timer,
                                            MultiCall::add,
                                            {{"error sending request for url ({url})", kRestarted,
                                              "setting libcurl's timer failed: out of memory"}}},
                    ServedHandleFailureCase{"SocketWhileActing",
                                            CallbackSite::socket_watch,
                                            MultiCall::socket_action,
                                            {{"error sending request for url ({url})", kRestarted,
                                              "watching a socket failed: out of memory"}}},
                    ServedHandleFailureCase{"TimerWhileActing",
                                            CallbackSite::timer,
                                            MultiCall::socket_action,
                                            {{"error sending request for url ({url})", kRestarted,
                                              "setting libcurl's timer failed: out of memory"}}},
                    ServedHandleFailureCase{"SocketWhileRemoving", CallbackSite::socket_watch,
                                            MultiCall::remove, std::nullopt},
                    ServedHandleFailureCase{"TimerWhileRemoving", CallbackSite::timer,
                                            MultiCall::remove, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// When the engine must start anew, every transfer it held ends with the reason, those that were
// waiting for a server that never answers included, and later requests are served as before;
// also when memory runs out again while the restart ends the transfers.
struct RestartCase {
    const char* name;
    std::optional<CallbackSite> also_failing;  // during the restart
    // Must be the last cause of each of the four requests that the restart ended.
    std::string innermost_cause;
};

using RestartTest = StandinTableTest<RestartCase>;

// Three requests stall on a server that never answers. A fourth request's socket watch then fails,
// and the restart must end all four with kRestarted as their second cause. A fifth request, sent
// after the faults are cleared, must succeed.
TEST_P(RestartTest, EndsEveryTransferItHeldAndServesLaterOnes) {
    const RestartCase& c = GetParam();
    asio::io_context context;
    // Two threads run the context. The work guard keeps run() from returning while no request is
    // pending, between the batches.
    auto keep_running = asio::make_work_guard(context);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) threads.emplace_back([&] { context.run(); });
    std::mutex results_lock;
    // Pushed in the order the requests end. The fifth request is sent only after four have ended,
    // so it lands last at index 4.
    std::vector<std::optional<OpenProjectError>> results;  // of the requests that ended
    const auto request = [&] {
        asio::co_spawn(
            context,
            [&]() -> asio::awaitable<void> {
                // Each request gets its own handle on the context's executor.
                auto handle = create_handle(config_for(standin_.base_url()),
                                            co_await asio::this_coro::executor);
                if (!handle) throw std::runtime_error(handle.error());
                auto page = co_await send_request<OpenProjectCollection>(*handle, "time_entries",
                                                                         kFirstPage);
                // The lock is needed because the two threads can finish requests at the same time.
                const std::lock_guard lock(results_lock);
                results.push_back(page ? std::nullopt : std::optional(page.error()));
            },
            asio::detached);
    };
    const auto ended = [&] {
        const std::lock_guard lock(results_lock);
        return results.size();
    };

    standin_.add_fault("time_entries:stall");
    for (int i = 0; i < 3; ++i) request();
    EXPECT_TRUE(test::poll_until([&] { return standin_.held_connections() == 3; }));
    // The next socket that the engine is asked to watch cannot be watched.
    if (c.also_failing) inject_allocation_failure(*c.also_failing);
    // This failure is met by the fourth request, the first to need a new socket watched after
    // arming.
    inject_allocation_failure(CallbackSite::socket_watch);
    request();
    // Four ended requests include the three stalled ones, which only the restart can end.
    EXPECT_TRUE(test::poll_until([&] { return ended() == 4; }, std::chrono::seconds(10)));
    if (c.also_failing) {
        EXPECT_FALSE(withdraw_allocation_failure(*c.also_failing)) << "not met";
    }
    standin_.clear_faults();
    request();
    EXPECT_TRUE(test::poll_until([&] { return ended() == 5; }, std::chrono::seconds(10)));
    // Dropping the guard lets run() return once the context is idle, so the joins finish.
    keep_running.reset();
    for (auto& thread : threads) thread.join();

    ASSERT_EQ(results.size(), 5u);
    // The first four entries are the requests ended by the restart, in whatever order they ended.
    // Each is checked the same way.
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(results[i]) << i;
        const auto causes = error_causes(*results[i]);
        // At least two causes are checked for before causes[1] is read.
        ASSERT_GE(causes.size(), 2u) << report(*results[i]);
        EXPECT_EQ(causes[1], kRestarted) << report(*results[i]);
        EXPECT_EQ(causes.back(), c.innermost_cause) << report(*results[i]);
    }
    // The fifth request succeeded, and its report is built only if this expectation fails.
    EXPECT_FALSE(results[4]) << report(*results[4]);
}

INSTANTIATE_TEST_SUITE_P(
    Restarts, RestartTest,
    testing::Values(
        RestartCase{"SocketWatchFailed", std::nullopt, "watching a socket failed: out of memory"},
        // The transfers end with the reason made beforehand.
        RestartCase{"ReasonCannotBeMade", CallbackSite::restart_reason, "out of memory"},
        // A waiter that the context's queue cannot take is resumed where the restart ran.
        RestartCase{"HandOverCannotBeQueued", CallbackSite::waiter_resumption,
                    "watching a socket failed: out of memory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Six coroutines each send three page requests on one context run by four threads, so several
// handles are in use at once.
TEST_F(StandinTest, HandlesOnSeveralThreadsAtOnce) {
    // Each worker request has its own handle; their tasks run side by side on a pool of threads.
    asio::io_context context;
    // Atomic, because increments come from any of the four threads.
    std::atomic<int> successes = 0;
    for (int t = 0; t < 6; ++t) {
        asio::co_spawn(
            context,
            [&]() -> asio::awaitable<void> {
                auto handle = create_handle(config_for(standin_.base_url()),
                                            co_await asio::this_coro::executor);
                // A handle that cannot be made only lowers the count, which the expectation below
                // then reports.
                if (!handle) co_return;
                for (uint64_t page = 1; page <= 3; ++page) {
                    if (co_await send_request<OpenProjectCollection>(
                            *handle, "time_entries", UrlParameters{.offset = page})) {
                        ++successes;
                    }
                }
            },
            asio::detached);
    }
    std::vector<std::thread> threads;
    // Every coroutine is spawned before the threads start, so run() has work at once. Each call
    // returns once all requests are done, since there is no work guard.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { context.run(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(successes, 18);
    EXPECT_EQ(standin_.requests().size(), 18u);
}

// The base's scheme is one libcurl refuses. The three causes are the client's message naming the
// full URL, then libcurl's short and detailed texts.
TEST(ConnectionTest, SchemeTheClientDoesNotSpeak) {
    ClientEnvironment environment;
    auto result =
        send<OpenProjectWorkPackage>(make_handle(config_for("file:///srv/op/")), "work_packages/7");
    ASSERT_FALSE(result);
    EXPECT_EQ(
        error_causes(result.error()),
        (std::vector<std::string>{
            "error sending request for url (file:///srv/op/api/v3/work_packages/7)",
            "Unsupported protocol", "Protocol \"file\" not supported or disabled in libcurl"}));
}

// A target with a space cannot become a URL. The error names the raw target, and the canned
// server's empty log shows nothing was sent.
TEST(ConnectionTest, UnresolvableTargetIsNotSent) {
    ClientEnvironment environment;
    test::CannedServer server({test::CannedServer::response("200 OK", "", "")});
    auto result = send<OpenProjectWorkPackage>(make_handle(config_for(server.origin() + "/")),
                                               "http://exa mple.org/");
    ASSERT_FALSE(result);
    EXPECT_EQ(format_open_project_error(result.error()), "Error while sending an HTTP request");
    EXPECT_EQ(error_causes(result.error()).at(0),
              "invalid request target \"http://exa mple.org/\"");
    EXPECT_TRUE(server.requests().empty());
}

TEST(ConnectionTest, RefusedConnection) {
    ClientEnvironment environment;
    // No process listens on this port, so the connection is refused.
    const std::string base = "http://127.0.0.1:" + std::to_string(test::unused_port()) + "/";
    auto result =
        send<OpenProjectCollection>(make_handle(config_for(base)), "time_entries", kFirstPage);
    ASSERT_FALSE(result);
    EXPECT_EQ(format_open_project_error(result.error()), "Error while sending an HTTP request");
    const auto causes = error_causes(result.error());
    ASSERT_GE(causes.size(), 2u) << report(result.error());
    EXPECT_EQ(causes[0],
              "error sending request for url (" + base + "api/v3/time_entries?offset=1)");
    // libcurl's text for a refused connection comes right after the client's cause that names the
    // URL.
    EXPECT_EQ(causes[1], "Couldn't connect to server");
}

class PrefixTest : public testing::Test {
protected:
    ClientEnvironment environment_;
    StandinProcess standin_{{"--generate", "6:2", "--prefix", "/pm"}};
};

// URL resolution decides the API base. With a trailing slash, "api/v3/" goes below /pm. Without
// one, the last segment "pm" is replaced, so requests miss the prefix and get a 404.
TEST_F(PrefixTest, TrailingSlashDecidesApiBase) {
    ASSERT_EQ(standin_.base_url(), standin_.origin() + "/pm/");
    const auto with_slash = make_handle(config_for(standin_.origin() + "/pm/"));
    const auto without_slash = make_handle(config_for(standin_.origin() + "/pm"));
    EXPECT_EQ(with_slash.api_base.text(), standin_.origin() + "/pm/api/v3/");
    EXPECT_EQ(without_slash.api_base.text(), standin_.origin() + "/api/v3/");

    const std::string href = first_work_package_href(with_slash);
    ASSERT_TRUE(href.starts_with("/pm/api/v3/work_packages/")) << href;

    auto missed = send<OpenProjectCollection>(without_slash, "time_entries", kFirstPage);
    ASSERT_FALSE(missed);
    EXPECT_TRUE(format_open_project_error(missed.error())
                    .starts_with("Unexpected HTTP status 404 Not Found while interacting with "
                                 "OpenProject on URL " +
                                 standin_.origin() + "/api/v3/time_entries?offset=1, got text: "))
        << report(missed.error());

    // An absolute path replaces the whole API path, so both reach the same work package.
    standin_.clear_requests();
    // Both handles reach the same path, because an absolute path replaces everything after the
    // origin.
    expect_ok(send<OpenProjectWorkPackage>(with_slash, href));
    expect_ok(send<OpenProjectWorkPackage>(without_slash, href));
    const auto requests = standin_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, href);
    EXPECT_EQ(requests[1].target, href);
}

// Two stand-ins: the OpenProject server and one acting as the proxy, which logs absolute-form
// request lines as proxied and answers them itself.
class ProxyTest : public testing::Test {
protected:
    ClientEnvironment environment_;
    StandinProcess server_{{"--generate", "4:2"}};
    StandinProcess proxy_{{"--generate", "4:2"}};
    // A port nobody listens on; any request routed through this proxy fails.
    const std::string dead_proxy_ = "http://127.0.0.1:" + std::to_string(test::unused_port());

    // Sends one page request; whether it went through the proxy.
    bool sent_through_proxy(const OpenProjectConfig& config) {
        server_.clear_requests();
        proxy_.clear_requests();
        auto result = send<OpenProjectCollection>(make_handle(config), "time_entries", kFirstPage);
        EXPECT_TRUE(result) << report(result.error());
        const auto direct = server_.requests();
        const auto proxied = proxy_.requests();
        EXPECT_EQ(direct.size() + proxied.size(), 1u);
        // A request that reached the server directly returns false, with no further checks.
        if (proxied.size() != 1) return false;
        EXPECT_TRUE(proxied[0].proxied);
        EXPECT_EQ(proxied[0].target, server_.base_url() + "api/v3/time_entries?offset=1");
        EXPECT_EQ(proxied[0].header("Authorization"), kBasicSecret);
        return true;
    }
};

// The environment names a dead proxy and excludes every host. A request that followed the
// environment would either fail or go direct, so reaching the proxy shows the configured one
// decides.
TEST_F(ProxyTest, ConfiguredProxyWinsOverEnvironment) {
    environment_.set("HTTP_PROXY", dead_proxy_);
    environment_.set("ALL_PROXY", dead_proxy_);
    environment_.set("NO_PROXY", "*");
    EXPECT_TRUE(sent_through_proxy(config_for(server_.base_url(), proxy_.origin())));
}

// The server's empty log shows that a failing configured proxy does not fall back to a direct
// connection.
TEST_F(ProxyTest, DeadConfiguredProxyIsARequestError) {
    auto result = send<OpenProjectCollection>(
        make_handle(config_for(server_.base_url(), dead_proxy_)), "time_entries", kFirstPage);
    ASSERT_FALSE(result);
    EXPECT_EQ(format_open_project_error(result.error()), "Error while sending an HTTP request");
    EXPECT_TRUE(server_.requests().empty());
}

struct EnvironmentCase {
    const char* name;
    // Values "{proxy}" and "{dead}" stand for the proxy stand-in and a port nobody listens on.
    std::vector<std::pair<std::string, std::string>> variables;
    // Whether the request is expected at the proxy rather than at the server.
    bool through_proxy;
};

class ProxyEnvironmentTest : public ProxyTest,
                             public testing::WithParamInterface<EnvironmentCase> {};

TEST_P(ProxyEnvironmentTest, ChoosesRoute) {
    // name and value are copies, so the substitution leaves the parameter's table unchanged.
    for (auto [name, value] : GetParam().variables) {
        if (value == "{proxy}") value = proxy_.origin();
        if (value == "{dead}") value = dead_proxy_;
        environment_.set(name, value);
    }
    EXPECT_EQ(sent_through_proxy(config_for(server_.base_url())), GetParam().through_proxy);
}

// The table shows the environment's rules. The upper-case variable wins when both spellings are
// set; HTTPS_PROXY is not used for plain http; REQUEST_METHOD makes HTTP_PROXY ignored; NO_PROXY
// matches the exact address or "*" in either spelling. A NO_PROXY entry for another host leaves
// the proxy in use.
INSTANTIATE_TEST_SUITE_P(
    Variables, ProxyEnvironmentTest,
    testing::Values(
        EnvironmentCase{"None", {}, false},
        EnvironmentCase{"HttpProxy", {{"HTTP_PROXY", "{proxy}"}}, true},
        EnvironmentCase{"LowerCaseHttpProxy", {{"http_proxy", "{proxy}"}}, true},
        EnvironmentCase{
            "UpperCaseFirst", {{"HTTP_PROXY", "{proxy}"}, {"http_proxy", "{dead}"}}, true},
        EnvironmentCase{"AllProxy", {{"ALL_PROXY", "{proxy}"}}, true},
        EnvironmentCase{"HttpsProxyNotForHttp", {{"HTTPS_PROXY", "{dead}"}}, false},
        EnvironmentCase{
            "CgiIgnoresHttpProxy", {{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "{dead}"}}, false},
        EnvironmentCase{"NoProxyAddress",
                        {{"HTTP_PROXY", "{dead}"}, {"NO_PROXY", "example.org,127.0.0.1"}},
                        false},
        EnvironmentCase{
            "LowerCaseNoProxyWildcard", {{"ALL_PROXY", "{dead}"}, {"no_proxy", "*"}}, false},
        EnvironmentCase{
            "NoProxyOtherHost", {{"HTTP_PROXY", "{proxy}"}, {"NO_PROXY", "localhost"}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The proxy URL carries credentials. The error names only the scheme and the schemes allowed,
// never the URL.
TEST(CreateHandleTest, RefusesProxyOfUnknownSchemeWithoutShowingIt) {
    auto handle = create_handle(config_for("http://127.0.0.1:9/", "ftp://user:pw@127.0.0.1:21"),
                                test::blocking_runner().executor());
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(),
              "unsupported proxy scheme \"ftp\": the proxy URL must start with http, https, "
              "socks4, socks4a, socks5 or socks5h");
}

class TlsTest : public testing::Test {
protected:
    ClientEnvironment environment_;
    test::TestCertificate certificate_;
    StandinProcess standin_{{"--generate", "4:2", "--tls-cert", certificate_.certificate_file(),
                             "--tls-key", certificate_.key_file()}};

    // A new handle for each fetch, made after the test has set the trust environment.
    Expected<OpenProjectCollection, OpenProjectError> fetch() {
        return send<OpenProjectCollection>(make_handle(config_for(standin_.base_url())),
                                           "time_entries", kFirstPage);
    }
};

TEST_F(TlsTest, TrustedThroughCertFile) {
    ASSERT_TRUE(standin_.base_url().starts_with("https://127.0.0.1:"));
    environment_.set("SSL_CERT_FILE", certificate_.certificate_file());
    expect_ok(fetch());
    ASSERT_EQ(standin_.requests().size(), 1u);
    EXPECT_EQ(standin_.requests()[0].header("Authorization"), kBasicSecret);
}

TEST_F(TlsTest, TrustedThroughCertDirectory) {
    const auto directory = std::filesystem::path(certificate_.directory()) / "trusted";
    std::filesystem::create_directory(directory);
    std::filesystem::copy_file(certificate_.certificate_file(), directory / "standin.pem");
    // Directory lookup finds certificates by hashed file names, which the rehash command creates
    // as links. The path is quoted and its output discarded; only the exit status matters.
    const std::string rehash = "openssl rehash '" + directory.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(rehash.c_str()), 0);
    environment_.set("SSL_CERT_DIR", directory.string());
    expect_ok(fetch());
}

TEST_F(TlsTest, UntrustedCertificateRefused) {
    auto result = fetch();
    ASSERT_FALSE(result);
    EXPECT_EQ(format_open_project_error(result.error()), "Error while sending an HTTP request");
    EXPECT_GE(error_causes(result.error()).size(), 2u);
    EXPECT_TRUE(standin_.requests().empty());
}

// A target may come from an answer; the API key must stay with the API base's origin.
class CredentialGuardTest : public testing::Test {
protected:
    ClientEnvironment environment_;
    StandinProcess server_{{"--generate", "4:2"}};
    // A second server on another port, used to check that no request reaches it.
    StandinProcess elsewhere_{{"--generate", "4:2"}};
};

// Three targets resolve to an origin other than the API base's: another port, a scheme-relative
// target that takes the base's http scheme, and https on the server's own port. Each must be
// refused before sending, with the resolved URL in the first cause.
TEST_F(CredentialGuardTest, RefusesTargetsOfAnotherOrigin) {
    const auto handle = make_handle(config_for(server_.base_url()));
    const std::string href = first_work_package_href(handle);
    // Cleared after the href lookup, so the empty log below counts only the refused targets.
    server_.clear_requests();
    const std::string other_port = "127.0.0.1:" + std::to_string(elsewhere_.port());
    // Same host and port as the server, so only the scheme differs.
    const std::string other_scheme = "https://127.0.0.1:" + std::to_string(server_.port());
    // Target, and the URL that it resolves to.
    for (const auto& [target, url] : std::vector<std::pair<std::string, std::string>>{
             {"http://" + other_port + href, "http://" + other_port + href},
             {"//" + other_port + href, "http://" + other_port + href},
             {other_scheme + href, other_scheme + href}}) {
        auto result = send<OpenProjectWorkPackage>(handle, target);
        ASSERT_FALSE(result) << target;
        EXPECT_EQ(format_open_project_error(result.error()), "Error while sending an HTTP request");
        const auto causes = error_causes(result.error());
        ASSERT_FALSE(causes.empty());
        EXPECT_EQ(causes[0], "refused to send the API key to " + url);
    }
    EXPECT_TRUE(elsewhere_.requests().empty());
    // Nothing reached either server, the one with the matching port included.
    EXPECT_TRUE(server_.requests().empty());

    // The same origin written out in full is fine.
    expect_ok(send<OpenProjectWorkPackage>(handle, server_.origin() + href));
}

}  // namespace
}  // namespace ferndocket

// The HTTP engine on its own, below the client: what it guarantees to any caller.

#include "openproject/callback_failure.hpp"
#include "openproject/http_engine.hpp"
#include "tests/common/blocking_runner.hpp"
#include "tests/common/case_name_printer.hpp"
#include "tests/common/poll_until.hpp"
#include "tests/openproject/request_canned_server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <clocale>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ferndocket {
namespace {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

size_t discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

EasyHandle easy_for(const std::string& url) {
    EasyHandle easy(curl_easy_init());
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    return easy;
}

// A handle that a transfer holds is not added a second time, and the transfer that holds it is
// not disturbed by the refusal.
TEST(HttpEngineTest, RefusesAHandleThatAnotherTransferHolds) {
    test::CannedServer server({test::CannedServer::response("200 OK", "", "fine")});
    const EasyHandle easy = easy_for(server.origin() + "/");
    const HttpEngine engine = HttpEngine::of(test::blocking_runner().executor());

    HttpEngine::Transfer holder = engine.start(easy.get());
    HttpEngine::Transfer second = engine.start(easy.get());

    const TransferEnd refused = test::run_blocking(second.finished());
    EXPECT_EQ(refused.code, CURLE_FAILED_INIT);
    ASSERT_TRUE(refused.engine_failure);
    EXPECT_EQ(*refused.engine_failure,
              std::vector<std::string>{"curl_multi_add_handle failed: The easy handle is already "
                                       "added to a multi handle"});
    const TransferEnd served = test::run_blocking(holder.finished());
    EXPECT_EQ(served.code, CURLE_OK);
    EXPECT_FALSE(served.engine_failure);
}

// A host name beyond ASCII goes out in its ASCII form whatever character set the C locale has,
// which Qt takes from the environment: our texts are UTF-8 in any locale.
struct HostNameCase {
    const char* name;
    const char* character_types;  // LC_CTYPE while the request runs
};

using HostNameTest = testing::TestWithParam<HostNameCase>;

TEST_P(HostNameTest, GoesOutInItsAsciiForm) {
    const char* const previous = std::setlocale(LC_CTYPE, nullptr);
    const std::string restore = previous != nullptr ? previous : "C";
    if (std::setlocale(LC_CTYPE, GetParam().character_types) == nullptr) {
        GTEST_SKIP() << "the locale " << GetParam().character_types << " is not installed";
    }
    test::CannedServer proxy({test::CannedServer::response("200 OK", "", "fine")});
    const EasyHandle easy = easy_for("http://b\xC3\xBC" "cher.example/katalog");
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, proxy.origin().c_str());
    const HttpEngine engine = HttpEngine::of(test::blocking_runner().executor());

    HttpEngine::Transfer transfer = engine.start(easy.get());
    const TransferEnd end = test::run_blocking(transfer.finished());
    std::setlocale(LC_CTYPE, restore.c_str());

    EXPECT_EQ(end.code, CURLE_OK) << curl_easy_strerror(end.code);
    const std::vector<std::string> requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("GET http://xn--bcher-kva.example/katalog HTTP/1.1\r\n"))
        << requests[0];
    EXPECT_NE(requests[0].find("\r\nHost: xn--bcher-kva.example\r\n"), std::string::npos)
        << requests[0];
}

INSTANTIATE_TEST_SUITE_P(
    Locales, HostNameTest,
    testing::Values(HostNameCase{"Ascii", "C"}, HostNameCase{"Utf8", "C.UTF-8"},
                    HostNameCase{"GermanUtf8", "de_DE.UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

// A transfer that ends while the engine is busy with something else is handed to its coroutine
// afterwards. When the context's queue cannot take that hand-over (out of memory), the coroutine
// resumes right there; whatever it then does, the engine stays sound.
enum class EndsWhile { AnotherTransferStarts, TheContextShutsDown };
enum class ResumedWaiter { Throws, AsksForTheEngine };

struct HandOverCase {
    const char* name;
    EndsWhile ends_while;
    ResumedWaiter then;
};

using test::PrintTo;

constexpr auto kWaitingTimeout = std::chrono::milliseconds(500);

// Runs on a thread of its own, so that a shut-down that hangs fails the test instead of hanging
// it; owns everything it uses, as a thread that hangs is left behind.
struct HandOverScenario {
    explicit HandOverScenario(HandOverCase c) : c(c) {
        curl_easy_setopt(waiting.get(), CURLOPT_TIMEOUT_MS,
                         static_cast<long>(kWaitingTimeout.count()));
    }

    void run() {
        {
            asio::io_context context;
            // On a strand, which runs a handler that it is asked to dispatch from within itself
            // at once and lets what it throws pass: the waiter's exception reaches the engine.
            asio::co_spawn(asio::make_strand(context), wait_then_go_on(), rethrow);
            if (c.ends_while == EndsWhile::AnotherTransferStarts) {
                while (!starting_done) context.run_one();
            } else {
                while (!waiting_on_its_way) context.run_one();
                inject_allocation_failure(CallbackSite::waiter_resumption);
            }
        }  // the context shuts down, and the engine with it
        done = true;
    }

    static void rethrow(const std::exception_ptr& thrown) {
        if (thrown) std::rethrow_exception(thrown);
    }

    asio::awaitable<void> wait_then_go_on() {
        const auto executor = co_await asio::this_coro::executor;
        HttpEngine::Transfer transfer = HttpEngine::of(executor).start(waiting.get());
        if (c.ends_while == EndsWhile::AnotherTransferStarts) {
            // Once this coroutine waits: co_spawn would run the other one up to its first wait
            // right here.
            asio::post(executor,
                       [this, executor] { asio::co_spawn(executor, start_another(), rethrow); });
        }
        waiting_on_its_way = true;
        waiting_end = co_await transfer.finished();
        if (c.then == ResumedWaiter::Throws) throw std::runtime_error("the resumed waiter throws");
        HttpEngine::Transfer later = HttpEngine::of(executor).start(asked.get());
        asked_end = co_await later.finished();
    }

    // The waiting transfer's time runs out while this coroutine holds the context's only
    // thread; libcurl finds that out when the next transfer starts.
    asio::awaitable<void> start_another() {
        const auto executor = co_await asio::this_coro::executor;
        const HttpEngine engine = HttpEngine::of(executor);
        std::this_thread::sleep_for(kWaitingTimeout * 2);
        inject_allocation_failure(CallbackSite::waiter_resumption);
        try {
            HttpEngine::Transfer transfer = engine.start(starting.get());
            starting_end = co_await transfer.finished();
        } catch (const std::runtime_error& thrown) {
            starting_threw = thrown.what();
        }
        // The same handle anew: a transfer whose start failed has left the engine.
        HttpEngine::Transfer again = engine.start(starting.get());
        starting_again_end = co_await again.finished();
        starting_done = true;
    }

    const HandOverCase c;
    test::SilentListener silent;
    test::CannedServer server{{test::CannedServer::response("200 OK", "", "fine")}};
    // Before the context, which ends the transfers that use them.
    const EasyHandle waiting = easy_for(silent.origin() + "/");
    const EasyHandle starting = easy_for(server.origin() + "/");
    const EasyHandle asked = easy_for(server.origin() + "/");

    bool waiting_on_its_way = false;
    bool starting_done = false;
    std::optional<TransferEnd> waiting_end;
    std::optional<TransferEnd> asked_end;
    std::optional<TransferEnd> starting_end;
    std::optional<std::string> starting_threw;
    std::optional<TransferEnd> starting_again_end;
    std::atomic<bool> done{false};
};

using HandOverFailureTest = testing::TestWithParam<HandOverCase>;

TEST_P(HandOverFailureTest, LeavesTheEngineSound) {
    const HandOverCase& c = GetParam();
    auto scenario = std::make_shared<HandOverScenario>(c);
    std::thread thread([scenario] { scenario->run(); });
    if (!test::poll_until([&] { return scenario->done.load(); }, std::chrono::seconds(30))) {
        thread.detach();
        FAIL() << "the engine hangs";
    }
    thread.join();
    EXPECT_FALSE(withdraw_allocation_failure(CallbackSite::waiter_resumption)) << "not met";

    const HandOverScenario& s = *scenario;
    ASSERT_TRUE(s.waiting_end) << "the waiter was not resumed";
    const auto expect_served = [](const std::optional<TransferEnd>& end, const char* what) {
        ASSERT_TRUE(end) << what;
        EXPECT_EQ(end->code, CURLE_OK) << what << ": " << curl_easy_strerror(end->code);
        if (end->engine_failure) ADD_FAILURE() << what << ": " << end->engine_failure->front();
    };
    if (c.ends_while == EndsWhile::AnotherTransferStarts) {
        EXPECT_EQ(s.waiting_end->code, CURLE_OPERATION_TIMEDOUT);
        if (c.then == ResumedWaiter::Throws) {
            EXPECT_EQ(s.starting_threw, "the resumed waiter throws");
        } else {
            expect_served(s.starting_end, "the transfer started meanwhile");
        }
        expect_served(s.starting_again_end, "its handle started anew");
    } else {
        EXPECT_EQ(s.waiting_end->code, CURLE_ABORTED_BY_CALLBACK);
        ASSERT_TRUE(s.waiting_end->engine_failure);
        EXPECT_EQ(*s.waiting_end->engine_failure,
                  std::vector<std::string>{"the HTTP engine has shut down"});
    }
    if (c.then == ResumedWaiter::AsksForTheEngine) {
        if (c.ends_while == EndsWhile::AnotherTransferStarts) {
            expect_served(s.asked_end, "the transfer that the resumed waiter asked for");
        } else {
            ASSERT_TRUE(s.asked_end);
            EXPECT_EQ(s.asked_end->code, CURLE_FAILED_INIT);
            ASSERT_TRUE(s.asked_end->engine_failure);
            EXPECT_EQ(*s.asked_end->engine_failure,
                      std::vector<std::string>{"the HTTP engine has shut down"});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    HandOvers, HandOverFailureTest,
    testing::Values(
        // The transfer being started must own its handle before the others are resumed.
        HandOverCase{"ThrowsWhileAnotherTransferStarts", EndsWhile::AnotherTransferStarts,
                     ResumedWaiter::Throws},
        HandOverCase{"AsksForTheEngineWhileAnotherTransferStarts",
                     EndsWhile::AnotherTransferStarts, ResumedWaiter::AsksForTheEngine},
        // Shutting down must not hold a lock that asking for the engine takes.
        HandOverCase{"AsksForTheEngineWhileTheContextShutsDown", EndsWhile::TheContextShutsDown,
                     ResumedWaiter::AsksForTheEngine}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferndocket

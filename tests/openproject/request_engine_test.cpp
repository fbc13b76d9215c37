// The HTTP engine on its own, below the client: what it guarantees to any caller.

#include "openproject/http_engine.hpp"
#include "tests/common/blocking_runner.hpp"
#include "tests/openproject/request_canned_server.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace
}  // namespace ferndocket

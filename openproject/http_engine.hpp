#pragma once
// The one place where libcurl meets Asio: a libcurl multi handle driven by an Asio executor
// through libcurl's multi socket interface.

#include <curl/curl.h>
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

namespace ferndocket {

// How a transfer ended.
struct TransferEnd {
    CURLcode code = CURLE_OK;
    // Set when the engine ended the transfer itself rather than libcurl (its multi handle failed
    // as a whole, or the context shut down): why, outermost first. Shared by every transfer that
    // the failure ended, so that ending them allocates nothing.
    std::shared_ptr<const std::vector<std::string>> engine_failure;
};

// Runs HTTP transfers without a thread waiting for the network. libcurl says which sockets it
// wants watched and when its timer is due; Asio watches the sockets in its reactor and runs the
// timer, and tells libcurl which socket became ready or that the timer ran out; a finished
// transfer resumes the coroutine that awaits it. While a request waits for its server it is a
// socket in the reactor and a suspended coroutine, nothing more.
//
// One engine per execution context, made on first use and closed when the context shuts down:
// one multi handle for every client on the context, so that what libcurl makes once per multi
// handle is not made once per request. Each client keeps its connections in a cache of its own
// (a share handle of libcurl's), which its easy handles name. The handlers run on any thread of
// the context; one mutex orders every call into the multi handle and is held only while libcurl
// works. Copies share the engine.
//
// Should the multi handle fail as a whole (a call into it fails for a reason that is not about
// one transfer, or one of the engine's callbacks fails), the engine restarts once libcurl has
// returned: every easy handle leaves the multi handle, which is cleaned up, every transfer it
// held ends with the reason, and a fresh multi handle serves the transfers started after that.
// A restart allocates nothing once it has begun, and every coroutine awaiting a transfer is
// resumed, even when the context cannot take one more handler.
class HttpEngine {
public:
    class Transfer;

    // The engine of the executor's execution context.
    [[nodiscard]] static HttpEngine of(const asio::any_io_executor& executor);

    // Adds `easy`, set up for one request, and lets libcurl begin at once: when this returns,
    // the request is on its way as far as it gets without waiting. `easy` stays the caller's and
    // must outlive the transfer. Once the context has shut down, the transfer fails at once.
    [[nodiscard]] Transfer start(CURL* easy) const;

    struct State;

private:
    explicit HttpEngine(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// One started transfer. Dropped before it ended, it takes its easy handle out of the engine.
class HttpEngine::Transfer {
public:
    Transfer(Transfer&&) noexcept;
    Transfer& operator=(Transfer&&) noexcept;
    ~Transfer();

    // Completes, on the awaiting coroutine's executor, once the transfer has ended; the easy
    // handle is then out of the multi handle. Await it once.
    [[nodiscard]] asio::awaitable<TransferEnd> finished();

private:
    friend class HttpEngine;
    struct Slot;
    Transfer(std::shared_ptr<State> engine, std::shared_ptr<Slot> slot);
    void abandon() noexcept;
    std::shared_ptr<State> engine_;
    std::shared_ptr<Slot> slot_;
};

}  // namespace ferndocket

#pragma once
// Runs the coroutines of the HTTP client, the request step and the fetches to their end on the
// calling thread, for tests that do one thing after another.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace ferndocket::test {

// An I/O context that only the thread calling `run` runs. Clients and handles made on its
// executor must be destroyed before it.
class BlockingRunner {
public:
    BlockingRunner() = default;
    BlockingRunner(const BlockingRunner&) = delete;
    BlockingRunner& operator=(const BlockingRunner&) = delete;
    // Lets the handlers of clients destroyed meanwhile end before the context goes.
    ~BlockingRunner() {
        context_.restart();
        context_.poll();
    }

    [[nodiscard]] asio::any_io_executor executor() { return context_.get_executor(); }

    // Runs `task` until it ends and returns its result; what it throws is thrown here.
    template <class T>
    T run(asio::awaitable<T> task) {
        std::optional<T> result;
        std::exception_ptr failure;
        bool done = false;
        asio::co_spawn(
            context_, [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); },
            [&](std::exception_ptr thrown) {
                failure = thrown;
                done = true;
            });
        context_.restart();
        // Not run(): a client may keep a timer of libcurl's armed after the task has ended.
        while (!done) context_.run_one();
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }

private:
    asio::io_context context_;
};

// The runner that the tests of one process share.
inline BlockingRunner& blocking_runner() {
    static BlockingRunner runner;
    return runner;
}

// Runs `task` on the shared runner.
template <class T>
T run_blocking(asio::awaitable<T> task) {
    return blocking_runner().run(std::move(task));
}

}  // namespace ferndocket::test

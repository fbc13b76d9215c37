#pragma once
// libcurl calls back into our code, and that code can fail (allocating above all). No exception
// may unwind through libcurl's C frames: it would leave libcurl believing it is still inside the
// callback, and every later call into the multi handle would be refused. So each callback
// catches everything, keeps what it caught, and returns libcurl's error value for that callback.

#include <exception>
#include <string>

namespace ferndocket {

// What a callback caught, in words for an error message.
[[nodiscard]] std::string describe_callback_failure(const std::exception_ptr& failure);

// The first failure that callbacks caught, and what the callback was doing.
class CaughtFailure {
public:
    // Inside a catch block. A failure kept before stays.
    void keep(const char* task) noexcept {
        if (failure_) return;
        failure_ = std::current_exception();
        task_ = task;
    }
    void clear() noexcept {
        failure_ = nullptr;
        task_ = nullptr;
    }
    explicit operator bool() const noexcept { return static_cast<bool>(failure_); }
    // "{task} failed: {what was caught}".
    [[nodiscard]] std::string text() const;

private:
    std::exception_ptr failure_;
    const char* task_ = nullptr;
};

// The places where the client's callbacks allocate.
enum class CallbackSite { body_sink, header_sink, socket_watch, timer, count };

// For tests only: the next pass through `site` throws std::bad_alloc, as if memory had run out
// there. Nothing in the program calls it.
void inject_allocation_failure(CallbackSite site);

// Throws std::bad_alloc when a failure was injected at `site` and not thrown yet.
void allocation_point(CallbackSite site);

}  // namespace ferndocket

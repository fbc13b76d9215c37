#pragma once
// libcurl calls back into our code, and that code can fail (allocating above all). No exception
// may unwind through libcurl's C frames, and no callback may make libcurl give up half-way
// through one of its calls: libcurl 7.88 leaves an easy handle half added to a multi handle when
// the timer callback refuses. So each callback catches everything, keeps what it caught, and lets
// libcurl finish; the caller looks at what was kept once libcurl has returned.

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

// The places where the HTTP code allocates and a failure must not lose a request: the client's
// and the engine's callbacks, the reason with which a restart of the engine ends the transfers,
// and the hand-over of an ended transfer to the coroutine that awaits it.
enum class CallbackSite {
    body_sink,
    header_sink,
    socket_watch,
    timer,
    restart_reason,
    waiter_resumption,
    count
};

// The calls into libcurl's multi handle, inside which its callbacks run.
enum class MultiCall { none, add, socket_action, remove };

// Marks the call into the multi handle that this thread makes while the scope lasts, so that an
// injected failure can wait for a callback inside that call.
class MultiCallScope {
public:
    explicit MultiCallScope(MultiCall call) noexcept;
    ~MultiCallScope();
    MultiCallScope(const MultiCallScope&) = delete;
    MultiCallScope& operator=(const MultiCallScope&) = delete;

private:
    MultiCall outer_;
};

// For tests only: the next pass through `site` throws std::bad_alloc, as if memory had run out
// there; with `during`, the next pass inside that call into the multi handle. Nothing in the
// program calls it.
void inject_allocation_failure(CallbackSite site, MultiCall during = MultiCall::none);

// For tests only: whether a failure injected at `site` is still waiting to be met. It is
// withdrawn, so that it cannot strike a later test.
[[nodiscard]] bool withdraw_allocation_failure(CallbackSite site);

// Throws std::bad_alloc when a failure was injected at `site` (for this call into the multi
// handle) and not thrown yet.
void allocation_point(CallbackSite site);

}  // namespace ferndocket

#include "openproject/http_engine.hpp"

#include "openproject/callback_failure.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ferndocket {
namespace {

// The coroutine that awaits a transfer, resumed through its completion handler, whose type
// depends on how it awaits.
class Waiter {
public:
    virtual ~Waiter() = default;
    // Resumes the waiter later, from the context's queue.
    virtual void post(TransferEnd result) = 0;
    // Resumes the waiter on this thread when it runs the waiter's context, which spares handing
    // the answer to another thread; else as `post`. Never inside the engine's lock.
    virtual void dispatch(TransferEnd result) = 0;
};

template <class Handler>
class HandlerWaiter final : public Waiter {
public:
    explicit HandlerWaiter(Handler handler) : handler_(std::move(handler)) {}
    void post(TransferEnd result) override {
        const auto executor = asio::get_associated_executor(handler_);
        asio::post(executor, bound(std::move(result)));
    }
    void dispatch(TransferEnd result) override {
        const auto executor = asio::get_associated_executor(handler_);
        asio::dispatch(executor, bound(std::move(result)));
    }

private:
    auto bound(TransferEnd result) {
        return [handler = std::move(handler_), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
        };
    }
    Handler handler_;
};

// Waiters whose transfers ended, gathered under the engine's lock and resumed after it.
class ReadyWaiters {
public:
    void add(std::unique_ptr<Waiter> waiter, TransferEnd result) {
        ready_.emplace_back(std::move(waiter), std::move(result));
    }
    void dispatch() {
        for (auto& [waiter, result] : std::exchange(ready_, {}))
            waiter->dispatch(std::move(result));
    }
    void post() {
        for (auto& [waiter, result] : std::exchange(ready_, {})) waiter->post(std::move(result));
    }

private:
    std::vector<std::pair<std::unique_ptr<Waiter>, TransferEnd>> ready_;
};

// A socket that libcurl asked to have watched. The socket stays libcurl's: the descriptor only
// registers it with the reactor and is released, never closed.
struct Watch {
    Watch(const asio::any_io_executor& executor, curl_socket_t socket)
        : descriptor(executor), socket(socket) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // Whatever happens, the socket is not closed here.
    ~Watch() { (void)descriptor.release(); }
    asio::posix::stream_descriptor descriptor;
    curl_socket_t socket;
    int wanted = 0;        // CURL_POLL_IN, CURL_POLL_OUT or CURL_POLL_INOUT
    bool reading = false;  // a wait for readability is pending
    bool writing = false;  // a wait for writability is pending
    bool removed = false;  // libcurl no longer wants it watched
};

std::string multi_call_failure(const char* call, CURLMcode code) {
    return std::string(call) + " failed: " + curl_multi_strerror(code);
}

}  // namespace

struct HttpEngine::Transfer::Slot {
    CURL* easy = nullptr;
    bool attached = false;  // in the multi handle
    std::optional<TransferEnd> result;
    std::unique_ptr<Waiter> waiter;
};

struct HttpEngine::State : std::enable_shared_from_this<State> {
    explicit State(asio::any_io_executor executor)
        : executor(executor), timer(std::in_place, executor) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Everything below, and every call into `multi`, under this lock. libcurl's callbacks run
    // inside those calls, so they find it held already.
    std::mutex mutex;
    CURLM* multi = nullptr;
    bool closed = false;  // the context has shut down
    asio::any_io_executor executor;
    // Gone once the context has shut down, with every other Asio object of the engine.
    std::optional<asio::steady_timer> timer;
    bool timer_armed = false;       // a wait on `timer` is pending
    uint64_t timer_generation = 0;  // counts the timeouts libcurl asked for
    bool adding = false;            // `start` is adding a transfer
    std::unordered_map<CURL*, std::shared_ptr<Transfer::Slot>> running;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
    // What one of the engine's callbacks caught during the call into `multi` in hand, and what
    // the callback was doing.
    CaughtFailure callback_failure;

    // Made and configured; null when libcurl cannot make one.
    static CURLM* make_multi(State& state) {
        CURLM* const made = curl_multi_init();
        if (made == nullptr) return nullptr;
        if (curl_multi_setopt(made, CURLMOPT_SOCKETFUNCTION, &State::on_socket) != CURLM_OK ||
            curl_multi_setopt(made, CURLMOPT_SOCKETDATA, &state) != CURLM_OK ||
            curl_multi_setopt(made, CURLMOPT_TIMERFUNCTION, &State::on_timer) != CURLM_OK ||
            curl_multi_setopt(made, CURLMOPT_TIMERDATA, &state) != CURLM_OK) {
            curl_multi_cleanup(made);
            return nullptr;
        }
        return made;
    }

    static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) noexcept {
        auto& state = *static_cast<State*>(user);
        try {
            allocation_point(CallbackSite::socket_watch);
            state.watch(socket, what);
            return 0;
        } catch (...) {
            state.callback_failure.keep("watching a socket");
            return -1;
        }
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) noexcept {
        auto& state = *static_cast<State*>(user);
        try {
            allocation_point(CallbackSite::timer);
            state.set_timer(timeout_ms);
            return 0;
        } catch (...) {
            state.callback_failure.keep("setting libcurl's timer");
            return -1;
        }
    }

    void watch(curl_socket_t socket, int what) {
        if (what == CURL_POLL_REMOVE) {
            const auto found = watches.find(socket);
            if (found != watches.end()) {
                forget(*found->second);
                watches.erase(found);
            }
            return;
        }
        auto found = watches.find(socket);
        if (found == watches.end()) {
            auto watch = std::make_shared<Watch>(executor, socket);
            asio::error_code error;
            watch->descriptor.assign(socket, error);
            if (error) throw std::system_error(error, "socket " + std::to_string(socket));
            found = watches.emplace(socket, std::move(watch)).first;
        }
        found->second->wanted = what;
        arm(found->second);
    }

    // Takes the socket out of the reactor; its pending waits end as aborted.
    static void forget(Watch& watch) {
        watch.removed = true;
        (void)watch.descriptor.release();
    }

    // One wait per direction that libcurl wants and that is not waited for yet. Asio's waits
    // register interest anew each time, so a socket that became ready before a wait was started
    // is reported all the same.
    void arm(const std::shared_ptr<Watch>& watch) {
        wait_once(watch, CURL_CSELECT_IN);
        wait_once(watch, CURL_CSELECT_OUT);
    }

    void wait_once(const std::shared_ptr<Watch>& watch, int direction) {
        const bool reading = direction == CURL_CSELECT_IN;
        bool& pending = reading ? watch->reading : watch->writing;
        if ((watch->wanted & (reading ? CURL_POLL_IN : CURL_POLL_OUT)) == 0 || pending) return;
        watch->descriptor.async_wait(
            reading ? asio::posix::descriptor_base::wait_read
                    : asio::posix::descriptor_base::wait_write,
            [self = shared_from_this(), watch, direction](const asio::error_code& error) {
                self->on_ready(watch, direction, error);
            });
        // Only once the wait is on its way: its handler needs the lock held here.
        pending = true;
    }

    void on_ready(const std::shared_ptr<Watch>& watch, int direction,
                  const asio::error_code& error) {
        ReadyWaiters ready;
        {
            const std::lock_guard lock(mutex);
            const int wanted_bit = direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
            (direction == CURL_CSELECT_IN ? watch->reading : watch->writing) = false;
            if (watch->removed || multi == nullptr || error == asio::error::operation_aborted) {
                return;
            }
            if ((watch->wanted & wanted_bit) == 0) return;  // libcurl lost interest meanwhile
            drive(ready, [&] {
                int running_transfers = 0;
                const CURLMcode code = curl_multi_socket_action(
                    multi, watch->socket, error ? CURL_CSELECT_ERR : direction, &running_transfers);
                if (!healthy(code, "curl_multi_socket_action", ready)) return;
                collect_finished(ready);
                // After an error libcurl decides anew what to watch; waiting again at once
                // could spin.
                if (!error && !watch->removed) arm(watch);
            });
        }
        ready.dispatch();
    }

    // Runs `step`, a turn of the engine under the lock. Should it throw (out of memory), the
    // engine's books may not match libcurl's any more: a transfer might never be woken. So every
    // transfer ends, and a fresh multi handle serves what comes next.
    template <class Step>
    void drive(ReadyWaiters& ready, Step step) {
        try {
            step();
        } catch (...) {
            restart({"the HTTP engine failed and was started anew",
                     "a turn of the engine failed: " +
                         describe_callback_failure(std::current_exception())},
                    ready);
        }
    }

    // Reprogramming a timer costs a system call (and on a virtual machine much more), so the
    // timer is touched only when a wait is due later; "as soon as possible" is a deferred call.
    void set_timer(long timeout_ms) {
        if (multi == nullptr) return;
        ++timer_generation;  // whatever was asked for before no longer counts
        if (timeout_ms < 0) {
            if (timer_armed) timer->cancel();
            timer_armed = false;
            return;
        }
        // Not inside this callback: libcurl must not be called back from within itself.
        const auto run = [self = shared_from_this(), generation = timer_generation] {
            self->on_timeout(generation);
        };
        if (timeout_ms == 0) {
            if (timer_armed) timer->cancel();
            timer_armed = false;
            // `start` runs libcurl itself right after adding a transfer.
            if (!adding) asio::defer(executor, run);
            return;
        }
        timer->expires_after(std::chrono::milliseconds(timeout_ms));  // cancels the wait before
        timer->async_wait([run](const asio::error_code& error) {
            if (error != asio::error::operation_aborted) run();
        });
        timer_armed = true;
    }

    void on_timeout(uint64_t generation) {
        ReadyWaiters ready;
        {
            const std::lock_guard lock(mutex);
            // A timeout that libcurl replaced meanwhile is not due.
            if (multi == nullptr || generation != timer_generation) return;
            timer_armed = false;
            drive(ready, [&] {
                int running_transfers = 0;
                const CURLMcode code =
                    curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running_transfers);
                if (healthy(code, "curl_multi_socket_action", ready)) collect_finished(ready);
            });
        }
        ready.dispatch();
    }

    // Hands every ended transfer its result and gathers its waiter.
    void collect_finished(ReadyWaiters& ready) {
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            // The message does not survive the removal of its handle.
            CURL* const easy = message->easy_handle;
            const CURLcode result = message->data.result;
            const auto found = running.find(easy);
            if (found == running.end()) continue;
            const std::shared_ptr<Transfer::Slot> slot = std::move(found->second);
            running.erase(found);
            const CURLMcode removed = curl_multi_remove_handle(multi, easy);
            complete(*slot, TransferEnd{result, {}}, ready);
            // A restart has ended the other transfers, finished or not.
            if (!healthy(removed, "curl_multi_remove_handle", ready)) return;
        }
    }

    static void complete(Transfer::Slot& slot, TransferEnd result, ReadyWaiters& ready) {
        slot.attached = false;
        if (slot.waiter) ready.add(std::exchange(slot.waiter, nullptr), result);
        slot.result = std::move(result);
    }

    // Whether the call into `multi` that answered `code` went well, for the multi handle as a
    // whole. When it did not, or when one of the engine's callbacks failed during it, the multi
    // handle may be in any state: its transfers end with the reason and a fresh one takes its
    // place.
    bool healthy(CURLMcode code, const char* call, ReadyWaiters& ready) {
        // A socket that libcurl let go of while its readiness was on the way is no failure.
        const bool code_ok =
            code == CURLM_OK || code == CURLM_CALL_MULTI_PERFORM || code == CURLM_BAD_SOCKET;
        if (code_ok && !callback_failure) return true;
        std::vector<std::string> reason{"the HTTP engine failed and was started anew"};
        if (!code_ok) reason.push_back(multi_call_failure(call, code));
        if (callback_failure) reason.push_back(callback_failure.text());
        restart(std::move(reason), ready);
        return false;
    }

    void restart(std::vector<std::string> reason, ReadyWaiters& ready) {
        tear_down(reason, ready);
        multi = make_multi(*this);
    }

    // Ends every transfer with `reason` and lets go of the multi handle, its sockets and its
    // timer.
    void tear_down(const std::vector<std::string>& reason, ReadyWaiters& ready) {
        CURLM* const old = std::exchange(multi, nullptr);
        for (auto& [easy, slot] : running) {
            // The handle goes as a whole anyway; what the removal says changes nothing.
            if (old != nullptr) (void)curl_multi_remove_handle(old, easy);
            complete(*slot, TransferEnd{CURLE_ABORTED_BY_CALLBACK, reason}, ready);
        }
        running.clear();
        // A handle that refuses to go is left behind: nothing else can be done with it.
        if (old != nullptr) (void)curl_multi_cleanup(old);
        for (auto& [socket, watch] : watches) forget(*watch);
        watches.clear();
        if (timer_armed && timer) timer->cancel();
        timer_armed = false;
        ++timer_generation;
        // What the old handle's callbacks met while it went does not concern the new one.
        callback_failure.clear();
    }

    void close() {
        ReadyWaiters ready;
        {
            const std::lock_guard lock(mutex);
            if (closed) return;
            closed = true;
            tear_down({"the HTTP engine has shut down"}, ready);
            timer.reset();
        }
        ready.post();
    }
};

namespace {

// Keeps the engine of an execution context, and closes it when the context shuts down: the
// engine's sockets and timer must be gone before the context's reactor is.
class EngineService final : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    explicit EngineService(asio::execution_context& context)
        : asio::execution_context::service(context) {}

    std::shared_ptr<HttpEngine::State> state(const asio::any_io_executor& executor) {
        const std::lock_guard lock(mutex_);
        if (!state_) state_ = std::make_shared<HttpEngine::State>(executor);
        return state_;
    }

private:
    void shutdown() override {
        const std::lock_guard lock(mutex_);
        if (state_) state_->close();
    }

    std::mutex mutex_;
    std::shared_ptr<HttpEngine::State> state_;
};

asio::execution_context::id EngineService::id;

}  // namespace

HttpEngine::HttpEngine(std::shared_ptr<State> state) : state_(std::move(state)) {}

HttpEngine HttpEngine::of(const asio::any_io_executor& executor) {
    asio::execution_context& context = asio::query(executor, asio::execution::context);
    return HttpEngine(asio::use_service<EngineService>(context).state(executor));
}

HttpEngine::Transfer HttpEngine::start(CURL* easy) const {
    auto slot = std::make_shared<Transfer::Slot>();
    slot->easy = easy;
    State& state = *state_;
    ReadyWaiters ready;
    {
        const std::lock_guard lock(state.mutex);
        // A multi handle that could not be made after a failure is tried again here.
        if (state.multi == nullptr && !state.closed) state.multi = State::make_multi(state);
        if (state.multi == nullptr) {
            slot->result =
                TransferEnd{CURLE_FAILED_INIT,
                            {state.closed ? "the HTTP engine has shut down"
                                          : "the HTTP engine cannot make a multi handle"}};
            return Transfer(state_, std::move(slot));
        }
        state.running.emplace(easy, slot);
        slot->attached = true;
        state.drive(ready, [&] {
            state.adding = true;
            const CURLMcode added = curl_multi_add_handle(state.multi, easy);
            state.adding = false;
            if (added == CURLM_BAD_EASY_HANDLE || added == CURLM_ADDED_ALREADY) {
                // About this handle only.
                state.running.erase(easy);
                State::complete(*slot,
                                TransferEnd{CURLE_FAILED_INIT,
                                            {multi_call_failure("curl_multi_add_handle", added)}},
                                ready);
                return;
            }
            if (!state.healthy(added, "curl_multi_add_handle", ready)) return;
            // Begin now rather than when the timer that adding has set runs out, so that the
            // request goes out before the caller turns to other work.
            int running_transfers = 0;
            const CURLMcode begun =
                curl_multi_socket_action(state.multi, CURL_SOCKET_TIMEOUT, 0, &running_transfers);
            if (state.healthy(begun, "curl_multi_socket_action", ready)) {
                state.collect_finished(ready);
            }
        });
    }
    // This transfer has no waiter yet; the others that ended here wait for the caller, who may
    // not run on the context.
    ready.post();
    return Transfer(state_, std::move(slot));
}

HttpEngine::Transfer::Transfer(std::shared_ptr<State> engine, std::shared_ptr<Slot> slot)
    : engine_(std::move(engine)), slot_(std::move(slot)) {}

HttpEngine::Transfer::Transfer(Transfer&&) noexcept = default;

HttpEngine::Transfer& HttpEngine::Transfer::operator=(Transfer&& other) noexcept {
    if (this != &other) {
        abandon();
        engine_ = std::move(other.engine_);
        slot_ = std::move(other.slot_);
    }
    return *this;
}

HttpEngine::Transfer::~Transfer() {
    abandon();
}

void HttpEngine::Transfer::abandon() {
    if (!engine_ || !slot_) return;
    ReadyWaiters ready;
    {
        const std::lock_guard lock(engine_->mutex);
        if (!slot_->attached) return;
        slot_->attached = false;
        slot_->waiter.reset();
        engine_->running.erase(slot_->easy);
        if (engine_->multi == nullptr) return;
        // A destructor must not throw, not even when the engine cannot start anew.
        try {
            engine_->drive(ready, [&] {
                const CURLMcode removed = curl_multi_remove_handle(engine_->multi, slot_->easy);
                (void)engine_->healthy(removed, "curl_multi_remove_handle", ready);
            });
        } catch (...) {
        }
    }
    // Other transfers that a restart ended here.
    try {
        ready.post();
    } catch (...) {
    }
}

asio::awaitable<TransferEnd> HttpEngine::Transfer::finished() {
    // A transfer that ended while it was started (an answer that was there at once) is not
    // waited for: suspending would hand the rest of the task to another thread.
    std::optional<TransferEnd> ended;
    {
        const std::lock_guard lock(engine_->mutex);
        ended = slot_->result;
    }
    if (ended) co_return std::move(*ended);
    const auto wait = [this](auto handler) {
        using Handler = decltype(handler);
        const std::lock_guard lock(engine_->mutex);
        if (slot_->result) {
            HandlerWaiter<Handler>(std::move(handler)).post(*slot_->result);
        } else {
            slot_->waiter = std::make_unique<HandlerWaiter<Handler>>(std::move(handler));
        }
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(TransferEnd)>(
        wait, asio::use_awaitable);
}

}  // namespace ferndocket

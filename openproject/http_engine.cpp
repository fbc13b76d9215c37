#include "openproject/http_engine.hpp"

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
    virtual void post(CURLcode result) = 0;
    // Resumes the waiter on this thread when it runs the waiter's context, which spares handing
    // the answer to another thread; else as `post`. Never inside the engine's lock.
    virtual void dispatch(CURLcode result) = 0;
};

template <class Handler>
class HandlerWaiter final : public Waiter {
public:
    explicit HandlerWaiter(Handler handler) : handler_(std::move(handler)) {}
    void post(CURLcode result) override {
        const auto executor = asio::get_associated_executor(handler_);
        asio::post(executor, bound(result));
    }
    void dispatch(CURLcode result) override {
        const auto executor = asio::get_associated_executor(handler_);
        asio::dispatch(executor, bound(result));
    }

private:
    auto bound(CURLcode result) {
        return [handler = std::move(handler_), result]() mutable { std::move(handler)(result); };
    }
    Handler handler_;
};

// Waiters whose transfers ended, gathered under the engine's lock and resumed after it.
class ReadyWaiters {
public:
    void add(std::unique_ptr<Waiter> waiter, CURLcode result) {
        ready_.emplace_back(std::move(waiter), result);
    }
    void dispatch() {
        for (auto& [waiter, result] : std::exchange(ready_, {})) waiter->dispatch(result);
    }
    void post() {
        for (auto& [waiter, result] : std::exchange(ready_, {})) waiter->post(result);
    }

private:
    std::vector<std::pair<std::unique_ptr<Waiter>, CURLcode>> ready_;
};

// A socket that libcurl asked to have watched. The socket stays libcurl's: the descriptor only
// registers it with the reactor and is released, never closed.
struct Watch {
    Watch(const asio::any_io_executor& executor, curl_socket_t socket)
        : descriptor(executor), socket(socket) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t socket;
    int wanted = 0;        // CURL_POLL_IN, CURL_POLL_OUT or CURL_POLL_INOUT
    bool reading = false;  // a wait for readability is pending
    bool writing = false;  // a wait for writability is pending
    bool removed = false;  // libcurl no longer wants it watched
};

CURLcode transfer_code(CURLMcode code) {
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
}

}  // namespace

struct HttpEngine::Transfer::Slot {
    CURL* easy = nullptr;
    bool attached = false;  // in the multi handle
    std::optional<CURLcode> result;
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
    asio::any_io_executor executor;
    // Gone once the context has shut down, with every other Asio object of the engine.
    std::optional<asio::steady_timer> timer;
    bool timer_armed = false;       // a wait on `timer` is pending
    uint64_t timer_generation = 0;  // counts the timeouts libcurl asked for
    bool adding = false;            // `start` is adding a transfer
    std::unordered_map<CURL*, std::shared_ptr<Transfer::Slot>> running;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;

    static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) {
        return static_cast<State*>(user)->watch(socket, what) ? 0 : -1;
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) {
        static_cast<State*>(user)->set_timer(timeout_ms);
        return 0;
    }

    bool watch(curl_socket_t socket, int what) {
        if (what == CURL_POLL_REMOVE) {
            const auto found = watches.find(socket);
            if (found != watches.end()) {
                forget(*found->second);
                watches.erase(found);
            }
            return true;
        }
        auto [found, inserted] = watches.try_emplace(socket);
        if (inserted) {
            auto watch = std::make_shared<Watch>(executor, socket);
            asio::error_code error;
            watch->descriptor.assign(socket, error);
            if (error) {
                watches.erase(found);
                return false;
            }
            found->second = std::move(watch);
        }
        found->second->wanted = what;
        arm(found->second);
        return true;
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
        pending = true;
        watch->descriptor.async_wait(
            reading ? asio::posix::descriptor_base::wait_read
                    : asio::posix::descriptor_base::wait_write,
            [self = shared_from_this(), watch, direction](const asio::error_code& error) {
                self->on_ready(watch, direction, error);
            });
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
            int running_transfers = 0;
            curl_multi_socket_action(multi, watch->socket, error ? CURL_CSELECT_ERR : direction,
                                     &running_transfers);
            collect_finished(ready);
            // After an error libcurl decides anew what to watch; waiting again at once could
            // spin.
            if (!error && !watch->removed) arm(watch);
        }
        ready.dispatch();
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
        timer_armed = true;
        timer->expires_after(std::chrono::milliseconds(timeout_ms));  // cancels the wait before
        timer->async_wait([run](const asio::error_code& error) {
            if (error != asio::error::operation_aborted) run();
        });
    }

    void on_timeout(uint64_t generation) {
        ReadyWaiters ready;
        {
            const std::lock_guard lock(mutex);
            // A timeout that libcurl replaced meanwhile is not due.
            if (multi == nullptr || generation != timer_generation) return;
            timer_armed = false;
            int running_transfers = 0;
            curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running_transfers);
            collect_finished(ready);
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
            curl_multi_remove_handle(multi, easy);
            complete(*slot, result, ready);
        }
    }

    static void complete(Transfer::Slot& slot, CURLcode result, ReadyWaiters& ready) {
        slot.attached = false;
        slot.result = result;
        if (slot.waiter) ready.add(std::exchange(slot.waiter, nullptr), result);
    }

    void close() {
        const std::lock_guard lock(mutex);
        if (multi == nullptr) return;
        ReadyWaiters ready;
        for (auto& [easy, slot] : running) {
            curl_multi_remove_handle(multi, easy);
            complete(*slot, CURLE_ABORTED_BY_CALLBACK, ready);
        }
        ready.post();
        running.clear();
        CURLM* const closing = std::exchange(multi, nullptr);
        curl_multi_cleanup(closing);
        for (auto& [socket, watch] : watches) forget(*watch);
        watches.clear();
        timer.reset();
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
        if (!state_) state_ = make_state(executor);
        return state_;
    }

private:
    void shutdown() override {
        const std::lock_guard lock(mutex_);
        if (state_) state_->close();
    }

    static std::shared_ptr<HttpEngine::State> make_state(const asio::any_io_executor& executor) {
        auto state = std::make_shared<HttpEngine::State>(executor);
        state->multi = curl_multi_init();
        if (state->multi == nullptr) return state;  // every transfer then fails at once
        using State = HttpEngine::State;
        curl_multi_setopt(state->multi, CURLMOPT_SOCKETFUNCTION, &State::on_socket);
        curl_multi_setopt(state->multi, CURLMOPT_SOCKETDATA, state.get());
        curl_multi_setopt(state->multi, CURLMOPT_TIMERFUNCTION, &State::on_timer);
        curl_multi_setopt(state->multi, CURLMOPT_TIMERDATA, state.get());
        return state;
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
    const std::lock_guard lock(state_->mutex);
    if (state_->multi == nullptr) {
        slot->result = CURLE_FAILED_INIT;
        return Transfer(state_, std::move(slot));
    }
    state_->adding = true;
    const CURLMcode added = curl_multi_add_handle(state_->multi, easy);
    state_->adding = false;
    if (added != CURLM_OK) {
        slot->result = transfer_code(added);
        return Transfer(state_, std::move(slot));
    }
    slot->attached = true;
    state_->running.emplace(easy, slot);
    // Begin now rather than when the timer that adding has set runs out, so that the request
    // goes out before the caller turns to other work.
    int running_transfers = 0;
    curl_multi_socket_action(state_->multi, CURL_SOCKET_TIMEOUT, 0, &running_transfers);
    // Only other transfers can have ended here (this one has no waiter yet); theirs wait for
    // the caller, who may not run on the context.
    ReadyWaiters ready;
    state_->collect_finished(ready);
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
    const std::lock_guard lock(engine_->mutex);
    if (!slot_->attached) return;
    if (engine_->multi != nullptr) curl_multi_remove_handle(engine_->multi, slot_->easy);
    engine_->running.erase(slot_->easy);
    slot_->attached = false;
    slot_->waiter.reset();
}

asio::awaitable<CURLcode> HttpEngine::Transfer::finished() {
    // A transfer that ended while it was started (an answer that was there at once) is not
    // waited for: suspending would hand the rest of the task to another thread.
    std::optional<CURLcode> ended;
    {
        const std::lock_guard lock(engine_->mutex);
        ended = slot_->result;
    }
    if (ended) co_return *ended;
    const auto wait = [this](auto handler) {
        using Handler = decltype(handler);
        const std::lock_guard lock(engine_->mutex);
        if (slot_->result) {
            HandlerWaiter<Handler>(std::move(handler)).post(*slot_->result);
        } else {
            slot_->waiter = std::make_unique<HandlerWaiter<Handler>>(std::move(handler));
        }
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(CURLcode)>(
        wait, asio::use_awaitable);
}

}  // namespace ferndocket

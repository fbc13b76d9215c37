#include "openproject/http_engine.hpp"

#include "openproject/callback_failure.hpp"
#include "openproject/utf8_character_types.hpp"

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

using Reason = std::shared_ptr<const std::vector<std::string>>;

Reason make_reason(std::vector<std::string> lines) {
    return std::make_shared<const std::vector<std::string>>(std::move(lines));
}

constexpr const char* kRestarted = "the HTTP engine failed and was started anew";

// The coroutine that awaits a transfer, resumed through its completion handler, whose type
// depends on how it awaits.
class Waiter {
public:
    virtual ~Waiter() = default;
    // Resumes the waiter with `result`: right here when `at_once` and this thread runs the
    // waiter's context, which spares handing the answer to another thread; else from the
    // context's queue. Should the queue not take it (out of memory), the waiter is resumed on
    // this thread all the same: a waiter dropped unresumed would end its task without a word.
    // `self` owns this waiter and is kept until the hand-over has succeeded. Never inside the
    // engine's lock.
    virtual void resume(const std::shared_ptr<Waiter>& self, TransferEnd result, bool at_once) = 0;
};

template <class Handler>
class HandlerWaiter final : public Waiter {
public:
    explicit HandlerWaiter(Handler handler) : handler_(std::move(handler)) {}

    void resume(const std::shared_ptr<Waiter>& self, TransferEnd result, bool at_once) override {
        try {
            allocation_point(CallbackSite::waiter_resumption);
            // Holds its own share of the waiter: a hand-over that fails leaves `self` intact.
            auto run = [self, result] { static_cast<HandlerWaiter&>(*self).invoke(result); };
            const auto executor = asio::get_associated_executor(*handler_);
            if (at_once) {
                asio::dispatch(executor, std::move(run));
            } else {
                asio::post(executor, std::move(run));
            }
            return;
        } catch (...) {
            // Thrown by the resumed waiter itself, which no longer holds its handler.
            if (!handler_) throw;
        }
        invoke(std::move(result));
    }

private:
    void invoke(TransferEnd result) {
        if (!handler_) return;
        Handler handler = std::move(*handler_);
        handler_.reset();
        std::move(handler)(std::move(result));
    }

    std::optional<Handler> handler_;
};

// A socket that libcurl asked to have watched. The socket stays libcurl's: the descriptor only
// registers it with the reactor and is released, never closed.
struct Watch {
    Watch(const asio::any_io_executor& executor, curl_socket_t socket)
        : descriptor(executor), socket(socket) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { release(); }
    // Takes the socket out of the reactor, whatever happens; its pending waits end as aborted.
    void release() noexcept {
        try {
            (void)descriptor.release();
        } catch (...) {
        }
    }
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
    std::shared_ptr<Waiter> waiter;
    // While the transfer has ended and its waiter is yet to be resumed: the waiter, and the next
    // slot of the list of such transfers.
    std::shared_ptr<Waiter> to_resume;
    std::shared_ptr<Slot> next_ended;
};

struct HttpEngine::State : std::enable_shared_from_this<State> {
    using Slot = Transfer::Slot;

    // Transfers that ended, gathered under the engine's lock and their waiters resumed after it.
    // A list through the slots themselves, so that gathering allocates nothing.
    class Ended {
    public:
        Ended() = default;
        Ended(const Ended&) = delete;
        Ended& operator=(const Ended&) = delete;
        // Whatever was not resumed yet is, from the context's queue.
        ~Ended() {
            try {
                resume(false);
            } catch (...) {
            }
        }

        void add(const std::shared_ptr<Slot>& slot) noexcept {
            slot->next_ended = std::move(first_);
            first_ = slot;
        }

        // Resumes every waiter, each with its transfer's result; see Waiter::resume. Should a
        // resumed waiter throw, the others are resumed all the same and the first exception is
        // thrown afterwards.
        void resume(bool at_once) {
            std::exception_ptr thrown;
            while (first_) {
                const std::shared_ptr<Slot> slot = std::move(first_);
                first_ = std::move(slot->next_ended);
                const std::shared_ptr<Waiter> waiter = std::move(slot->to_resume);
                if (!waiter) continue;
                try {
                    waiter->resume(waiter, *slot->result, at_once);
                } catch (...) {
                    if (!thrown) thrown = std::current_exception();
                }
            }
            if (thrown) std::rethrow_exception(thrown);
        }

    private:
        std::shared_ptr<Slot> first_;
    };

    explicit State(asio::any_io_executor executor)
        : executor(executor),
          timer(std::in_place, executor),
          out_of_memory(make_reason({kRestarted, "out of memory"})),
          shut_down(make_reason({"the HTTP engine has shut down"})),
          no_multi(make_reason({"the HTTP engine cannot make a multi handle"})) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Everything below, and every call into `multi`, under this lock. libcurl's callbacks run
    // inside those calls, so they find it held already.
    std::mutex mutex;
    CURLM* multi = nullptr;  // made by the first transfer after start or restart
    bool closed = false;     // the context has shut down
    asio::any_io_executor executor;
    // Gone once the context has shut down, with every other Asio object of the engine.
    std::optional<asio::steady_timer> timer;
    bool timer_armed = false;       // a wait on `timer` is pending
    uint64_t timer_generation = 0;  // counts the timeouts libcurl asked for
    bool adding = false;            // `start` is adding a transfer
    std::unordered_map<CURL*, std::shared_ptr<Slot>> running;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
    // What one of the engine's callbacks caught during the call into `multi` in hand, and what
    // the callback was doing.
    CaughtFailure callback_failure;
    // Reasons made beforehand, for where making one could fail or must not.
    const Reason out_of_memory;  // for a restart whose own reason could not be made
    const Reason shut_down;
    const Reason no_multi;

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

    // Both callbacks answer 0 even when they failed: an error answer makes libcurl abandon the
    // call half-way and mark the multi handle dead. The caller restarts the engine instead.
    static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void*) noexcept {
        auto& state = *static_cast<State*>(user);
        try {
            allocation_point(CallbackSite::socket_watch);
            state.watch(socket, what);
        } catch (...) {
            state.callback_failure.keep("watching a socket");
        }
        return 0;
    }

    static int on_timer(CURLM*, long timeout_ms, void* user) noexcept {
        auto& state = *static_cast<State*>(user);
        try {
            allocation_point(CallbackSite::timer);
            state.set_timer(timeout_ms);
        } catch (...) {
            state.callback_failure.keep("setting libcurl's timer");
        }
        return 0;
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

    static void forget(Watch& watch) noexcept {
        watch.removed = true;
        watch.release();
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
        Ended ended;
        {
            const std::lock_guard lock(mutex);
            const int wanted_bit = direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
            (direction == CURL_CSELECT_IN ? watch->reading : watch->writing) = false;
            if (watch->removed || multi == nullptr || error == asio::error::operation_aborted) {
                return;
            }
            if ((watch->wanted & wanted_bit) == 0) return;  // libcurl lost interest meanwhile
            drive(ended, [&] {
                if (act_on(watch->socket, error ? CURL_CSELECT_ERR : direction, ended)) return;
                // After an error libcurl decides anew what to watch; waiting again at once
                // could spin.
                if (!error && !watch->removed) arm(watch);
            });
        }
        ended.resume(true);
    }

    // Tells libcurl that `socket` is ready (or that its timer ran out) and collects the
    // transfers that ended. True when the engine restarted.
    bool act_on(curl_socket_t socket, int events, Ended& ended) {
        int running_transfers = 0;
        CURLMcode code;
        {
            const MultiCallScope scope(MultiCall::socket_action);
            // Where connections are made, and with them the ASCII form of a host name.
            const Utf8CharacterTypes characters;
            code = curl_multi_socket_action(multi, socket, events, &running_transfers);
        }
        return restart_if_failed(code, "curl_multi_socket_action", ended) != nullptr ||
               collect_finished(ended);
    }

    // Runs `step`, a turn of the engine under the lock. Should it throw (out of memory), the
    // engine's books may not match libcurl's any more: a transfer might never be woken. So the
    // engine restarts.
    template <class Step>
    void drive(Ended& ended, Step step) noexcept {
        try {
            step();
        } catch (...) {
            const std::exception_ptr thrown = std::current_exception();
            tear_down(reason_or_out_of_memory([&] {
                          return std::vector<std::string>{
                              kRestarted,
                              "a turn of the engine failed: " + describe_callback_failure(thrown)};
                      }),
                      ended);
        }
    }

    // Reprogramming a timer costs a system call (and on a virtual machine much more), so the
    // timer is touched only when a wait is due later; "as soon as possible" is a deferred call.
    void set_timer(long timeout_ms) {
        if (multi == nullptr) return;
        ++timer_generation;  // whatever was asked for before no longer counts
        if (timeout_ms < 0) {
            disarm_timer();
            return;
        }
        // Not inside this callback: libcurl must not be called back from within itself.
        const auto run = [self = shared_from_this(), generation = timer_generation] {
            self->on_timeout(generation);
        };
        if (timeout_ms == 0) {
            disarm_timer();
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

    void disarm_timer() noexcept {
        if (timer_armed && timer) {
            try {
                timer->cancel();
            } catch (...) {
                // A wait that stays armed finds its generation outdated.
            }
        }
        timer_armed = false;
    }

    void on_timeout(uint64_t generation) {
        Ended ended;
        {
            const std::lock_guard lock(mutex);
            // A timeout that libcurl replaced meanwhile is not due.
            if (multi == nullptr || generation != timer_generation) return;
            timer_armed = false;
            drive(ended, [&] { act_on(CURL_SOCKET_TIMEOUT, 0, ended); });
        }
        ended.resume(true);
    }

    // Hands every ended transfer its result and gathers its waiter. True when the engine
    // restarted.
    bool collect_finished(Ended& ended) {
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            // The message does not survive the removal of its handle.
            CURL* const easy = message->easy_handle;
            const CURLcode result = message->data.result;
            const auto found = running.find(easy);
            if (found == running.end()) continue;
            const std::shared_ptr<Slot> slot = std::move(found->second);
            running.erase(found);
            CURLMcode removed;
            {
                const MultiCallScope scope(MultiCall::remove);
                removed = curl_multi_remove_handle(multi, easy);
            }
            complete(slot, TransferEnd{result, nullptr}, ended);
            // A restart ends the other transfers, finished or not.
            if (restart_if_failed(removed, "curl_multi_remove_handle", ended)) return true;
        }
        return false;
    }

    static void complete(const std::shared_ptr<Slot>& slot, TransferEnd result,
                         Ended& ended) noexcept {
        slot->attached = false;
        slot->result = std::move(result);
        if (slot->waiter) {
            slot->to_resume = std::move(slot->waiter);
            ended.add(slot);
        }
    }

    // Restarts the engine when the call into `multi` that answered `code` failed for the multi
    // handle as a whole, or when one of the engine's callbacks failed during it: the multi
    // handle may then be in any state. The reason when it restarted, else null.
    Reason restart_if_failed(CURLMcode code, const char* call, Ended& ended) noexcept {
        // A socket that libcurl let go of while its readiness was on the way is no failure.
        const bool code_ok =
            code == CURLM_OK || code == CURLM_CALL_MULTI_PERFORM || code == CURLM_BAD_SOCKET;
        if (code_ok && !callback_failure) return nullptr;
        Reason reason = reason_or_out_of_memory([&] {
            std::vector<std::string> lines{kRestarted};
            if (!code_ok) lines.push_back(multi_call_failure(call, code));
            if (callback_failure) lines.push_back(callback_failure.text());
            return lines;
        });
        tear_down(reason, ended);
        return reason;
    }

    // The reason that `describe` gives, or when that cannot be made, the one made beforehand.
    template <class Describe>
    Reason reason_or_out_of_memory(Describe describe) noexcept {
        try {
            allocation_point(CallbackSite::restart_reason);
            return make_reason(describe());
        } catch (...) {
            return out_of_memory;
        }
    }

    // Takes every easy handle out of the multi handle, which is then cleaned up, so that none is
    // left pointing at it; then ends every transfer with `reason` and lets go of the sockets
    // and the timer. Every handle in `running` is in the multi handle by then: `start` lists a
    // handle there before it asks libcurl to add it, and takes it out again, before any
    // restart, when libcurl refuses (which libcurl 7.88 does only before taking the handle).
    // Nothing here allocates, so a restart cannot stop half-way; the next transfer makes a
    // fresh multi handle.
    void tear_down(const Reason& reason, Ended& ended) noexcept {
        if (CURLM* const old = std::exchange(multi, nullptr)) {
            for (const auto& [easy, slot] : running) {
                // The handle goes as a whole anyway; what the removal says changes nothing.
                const MultiCallScope scope(MultiCall::remove);
                (void)curl_multi_remove_handle(old, easy);
            }
            // A handle that refuses to go is left behind: nothing else can be done with it.
            (void)curl_multi_cleanup(old);
        }
        for (const auto& [easy, slot] : running) {
            complete(slot, TransferEnd{CURLE_ABORTED_BY_CALLBACK, reason}, ended);
        }
        running.clear();
        for (const auto& [socket, watch] : watches) forget(*watch);
        watches.clear();
        disarm_timer();
        ++timer_generation;
        // What the old handle's callbacks met while it went does not concern the new one.
        callback_failure.clear();
    }

    void close() {
        Ended ended;
        {
            const std::lock_guard lock(mutex);
            if (closed) return;
            closed = true;
            tear_down(shut_down, ended);
            timer.reset();
        }
        ended.resume(false);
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
    // Closes outside the lock: a waiter that the closing resumes on this thread (its hand-over
    // to the context failed) may ask for the engine again.
    void shutdown() override {
        std::shared_ptr<HttpEngine::State> state;
        {
            const std::lock_guard lock(mutex_);
            state = state_;
        }
        if (state) state->close();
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
    // The transfer owns its slot before anything can throw: should resuming the transfers that
    // ended meanwhile throw, the transfer takes its handle out of the multi handle as it goes.
    Transfer transfer(state_, std::make_shared<Transfer::Slot>());
    const std::shared_ptr<Transfer::Slot>& slot = transfer.slot_;
    slot->easy = easy;
    State& state = *state_;
    State::Ended ended;
    {
        const std::lock_guard lock(state.mutex);
        // A multi handle that could not be made after a failure is tried again here.
        if (state.multi == nullptr && !state.closed) state.multi = State::make_multi(state);
        if (state.multi == nullptr) {
            slot->result =
                TransferEnd{CURLE_FAILED_INIT, state.closed ? state.shut_down : state.no_multi};
            return transfer;
        }
        // A handle is added once; the transfer that holds it keeps it.
        if (!state.running.try_emplace(easy, slot).second) {
            slot->result = TransferEnd{
                CURLE_FAILED_INIT,
                make_reason({multi_call_failure("curl_multi_add_handle", CURLM_ADDED_ALREADY)})};
            return transfer;
        }
        slot->attached = true;
        state.drive(ended, [&] {
            CURLMcode added;
            {
                const MultiCallScope scope(MultiCall::add);
                state.adding = true;
                added = curl_multi_add_handle(state.multi, easy);
                state.adding = false;
            }
            if (added != CURLM_OK) {
                // libcurl refuses before it takes the handle: a restart must not remove it.
                state.running.erase(easy);
                slot->attached = false;
                slot->result = TransferEnd{CURLE_FAILED_INIT, nullptr};
                if (added == CURLM_BAD_EASY_HANDLE || added == CURLM_ADDED_ALREADY) {
                    // About this handle only.
                    slot->result->engine_failure =
                        make_reason({multi_call_failure("curl_multi_add_handle", added)});
                    return;
                }
            }
            if (const Reason reason =
                    state.restart_if_failed(added, "curl_multi_add_handle", ended)) {
                // A handle that libcurl refused was not in `running` for the restart to end.
                if (added != CURLM_OK)
                    slot->result = TransferEnd{CURLE_ABORTED_BY_CALLBACK, reason};
                return;
            }
            // Begin now rather than when the timer that adding has set runs out, so that the
            // request goes out before the caller turns to other work.
            state.act_on(CURL_SOCKET_TIMEOUT, 0, ended);
        });
    }
    // This transfer has no waiter yet; the others that ended here wait for the caller, who may
    // not run on the context.
    ended.resume(false);
    return transfer;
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

void HttpEngine::Transfer::abandon() noexcept {
    if (!engine_ || !slot_) return;
    State::Ended ended;  // other transfers that a restart ended here, resumed when it goes
    const std::lock_guard lock(engine_->mutex);
    if (!slot_->attached) return;
    slot_->attached = false;
    engine_->running.erase(slot_->easy);
    if (engine_->multi == nullptr) return;
    engine_->drive(ended, [&] {
        CURLMcode removed;
        {
            const MultiCallScope scope(MultiCall::remove);
            removed = curl_multi_remove_handle(engine_->multi, slot_->easy);
        }
        (void)engine_->restart_if_failed(removed, "curl_multi_remove_handle", ended);
    });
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
        const std::shared_ptr<Waiter> waiter =
            std::make_shared<HandlerWaiter<Handler>>(std::move(handler));
        std::optional<TransferEnd> ended_meanwhile;
        {
            const std::lock_guard lock(engine_->mutex);
            if (slot_->result) {
                ended_meanwhile = slot_->result;
            } else {
                slot_->waiter = waiter;
            }
        }
        if (ended_meanwhile) waiter->resume(waiter, std::move(*ended_meanwhile), false);
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(TransferEnd)>(
        wait, asio::use_awaitable);
}

}  // namespace ferndocket

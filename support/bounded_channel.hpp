#pragma once
// A bounded multi-producer, single-consumer channel. Senders block while it is full; the
// receiver blocks while it is empty. Dropping every sender closes it for the receiver; dropping
// the receiver makes every later send fail at once.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ferndocket {

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(size_t capacity_) : capacity(capacity_) {}
    std::mutex mutex;
    std::condition_variable not_full;
    std::condition_variable not_empty;
    std::deque<T> queue;
    size_t capacity;
    size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    ChannelSender(const ChannelSender& other) : state_(other.state_) {
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    ChannelSender& operator=(const ChannelSender&) = delete;
    ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
    ~ChannelSender() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->not_empty.notify_all();
    }

    // Blocks while the channel is full. Gives the value back when the receiver is gone.
    [[nodiscard]] std::optional<T> send(T value) {
        std::unique_lock lock(state_->mutex);
        state_->not_full.wait(lock, [&] {
            return !state_->receiver_alive || state_->queue.size() < state_->capacity;
        });
        if (!state_->receiver_alive) return std::optional<T>(std::move(value));
        state_->queue.push_back(std::move(value));
        state_->not_empty.notify_one();
        return std::nullopt;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ChannelReceiver(ChannelReceiver&& other) noexcept : state_(std::move(other.state_)) {}
    ~ChannelReceiver() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
        }
        state_->not_full.notify_all();
    }

    // Blocks until a value arrives; none once the channel is empty and every sender is gone.
    [[nodiscard]] std::optional<T> receive() {
        std::unique_lock lock(state_->mutex);
        state_->not_empty.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (state_->queue.empty()) return std::nullopt;
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        state_->not_full.notify_one();
        return value;
    }

private:
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
[[nodiscard]] std::pair<ChannelSender<T>, ChannelReceiver<T>> make_bounded_channel(size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace ferndocket

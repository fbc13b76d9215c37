#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace ferndocket::standin {

// The connections stalled between two releases. They all wait with poll() on one eventfd, so a
// release wakes every one of them at once, however many there are.
class Stall {
public:
    // Throws std::system_error when no eventfd can be had (out of file descriptors).
    explicit Stall(std::shared_ptr<std::atomic<std::size_t>> held);
    ~Stall();
    Stall(const Stall&) = delete;
    Stall& operator=(const Stall&) = delete;

    // Holds a connection without sending anything until this stall is released, the peer closes
    // its end or `fd` is shut down (as stopping the server does). Counts as held meanwhile.
    void hold(int fd) const;

    void release();

private:
    int event_fd_ = -1;
    std::shared_ptr<std::atomic<std::size_t>> held_;
};

// The stall that requests stalled now are held by, and the count of held connections. Not
// thread-safe by itself: FaultTable uses it under its own lock, so that a request judged
// before a release is always released by it.
class Stalls {
public:
    // The stall to hold a request judged now; a new one after each release_all().
    [[nodiscard]] std::shared_ptr<const Stall> current();

    // Lets every connection stalled so far go.
    void release_all();

    [[nodiscard]] std::size_t held() const { return held_->load(); }

private:
    std::shared_ptr<std::atomic<std::size_t>> held_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<Stall> current_;
};

}  // namespace ferndocket::standin

#include "stall.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace ferndocket::standin {

Stall::Stall(std::shared_ptr<std::atomic<std::size_t>> held) : held_(std::move(held)) {
    event_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (event_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

Stall::~Stall() {
    if (event_fd_ >= 0) ::close(event_fd_);
}

void Stall::hold(int fd) const {
    ++*held_;
    // Only POLLRDHUP on the connection: bytes the client sends meanwhile (a pipelined request)
    // must not end the hold, its closing must. Errors and hang-ups are reported regardless.
    pollfd fds[2] = {{fd, POLLRDHUP, 0}, {event_fd_, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    --*held_;
}

void Stall::release() {
    // Never read back: the eventfd stays readable, so a hold that begins late ends at once.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(event_fd_, &one, sizeof one);
}

std::shared_ptr<const Stall> Stalls::current() {
    if (!current_) current_ = std::make_shared<Stall>(held_);
    return current_;
}

void Stalls::release_all() {
    if (current_) current_->release();
    current_.reset();
}

}  // namespace ferndocket::standin

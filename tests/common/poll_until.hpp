#pragma once
// Waiting for a condition that another thread or process brings about, without Qt.

#include <chrono>
#include <functional>
#include <thread>

namespace ferndocket::test {

// Polls `done` until it holds or `timeout` has passed; returns whether it holds.
inline bool poll_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace ferndocket::test

#pragma once
// A cancellation flag shared by all copies of a token: the model cancels its current token when
// it sends a newer request, and every task holding a copy sees it.

#include <atomic>
#include <memory>

namespace ferndocket {

class CancellationToken {
public:
    CancellationToken() : state_(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { state_->store(true, std::memory_order_release); }
    [[nodiscard]] bool is_cancelled() const { return state_->load(std::memory_order_acquire); }

private:
    std::shared_ptr<std::atomic<bool>> state_;
};

}  // namespace ferndocket

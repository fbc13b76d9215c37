#include "openproject/callback_failure.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <new>

namespace ferndocket {
namespace {

std::array<std::atomic<bool>, static_cast<std::size_t>(CallbackSite::count)> injected{};

}  // namespace

std::string describe_callback_failure(const std::exception_ptr& failure) {
    if (!failure) return "no failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "an unknown exception";
    }
}

std::string CaughtFailure::text() const {
    return std::string(task_ != nullptr ? task_ : "a callback") +
           " failed: " + describe_callback_failure(failure_);
}

void inject_allocation_failure(CallbackSite site) {
    injected[static_cast<std::size_t>(site)].store(true);
}

void allocation_point(CallbackSite site) {
    auto& armed = injected[static_cast<std::size_t>(site)];
    // The cheap load first: this runs for every piece of every body.
    if (armed.load(std::memory_order_relaxed) && armed.exchange(false)) throw std::bad_alloc();
}

}  // namespace ferndocket

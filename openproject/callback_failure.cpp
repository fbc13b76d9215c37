/*
 * Holds the injected allocation failures, one atomic slot per callback site, and this thread's
 * current call into the multi handle. MultiCallScope sets that thread_local value for its lifetime
 * and restores the outer one afterwards, so scopes nest. allocation_point checks the slot, ignores
 * a failure meant for another call, and throws std::bad_alloc only after clearing the slot itself.
 */
#include "openproject/callback_failure.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <new>

namespace ferndocket {
namespace {

// Per site: 0 when nothing is injected, else 1 + the MultiCall that the failure waits for.
std::array<std::atomic<int>, static_cast<std::size_t>(CallbackSite::count)> injected{};

thread_local MultiCall current_call = MultiCall::none;

std::atomic<int>& injection_at(CallbackSite site) {
    return injected[static_cast<std::size_t>(site)];
}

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

MultiCallScope::MultiCallScope(MultiCall call) noexcept : outer_(current_call) {
    current_call = call;
}

MultiCallScope::~MultiCallScope() {
    current_call = outer_;
}

void inject_allocation_failure(CallbackSite site, MultiCall during) {
    injection_at(site).store(1 + static_cast<int>(during));
}

bool withdraw_allocation_failure(CallbackSite site) {
    return injection_at(site).exchange(0) != 0;
}

void allocation_point(CallbackSite site) {
    auto& armed = injection_at(site);
    // The cheap load first: this runs for every piece of every body.
    int wanted = armed.load(std::memory_order_relaxed);
    if (wanted == 0) return;
    const int during = wanted - 1;
    // A failure injected with MultiCall::none matches any pass, whatever call is current.
    if (during != static_cast<int>(MultiCall::none) && during != static_cast<int>(current_call)) {
        return;
    }
    // compare_exchange fails when another thread already cleared or changed the slot, so one
    // injection throws at most once.
    if (armed.compare_exchange_strong(wanted, 0)) throw std::bad_alloc();
}

}  // namespace ferndocket

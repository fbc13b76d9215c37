#pragma once
// An immutable value held by reference count, and a pool that lets equal values share one copy.
//
// Copies of a SharedValue share one T that nobody can change, so every copy behaves as an
// independent value: no observer can tell a shared copy from a deep one. Copying, comparing,
// reading and destroying copies is safe on any number of threads at once, as for any const
// object; the count of holders is atomic.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <unordered_set>
#include <utility>

namespace ferndocket {

template <class T, class Hash>
class SharedValuePool;

template <class T>
class SharedValue {
public:
    // T{}, without allocating; also the state of a moved-from value.
    SharedValue() noexcept = default;
    // Implicit, so that a T can be given wherever a SharedValue<T> is wanted.
    SharedValue(T value) : value_(std::make_shared<const T>(std::move(value))) {}

    [[nodiscard]] const T& operator*() const noexcept { return value_ ? *value_ : empty(); }
    [[nodiscard]] const T* operator->() const noexcept { return &**this; }

    friend bool operator==(const SharedValue& a, const SharedValue& b) {
        return a.value_ == b.value_ || *a == *b;
    }

private:
    template <class, class>
    friend class SharedValuePool;

    // Never destroyed, so that values destroyed late in the process's exit still read it.
    static const T& empty() noexcept {
        static const T& value = *new T();
        return value;
    }

    std::shared_ptr<const T> value_;
};

// One copy of each distinct value given to `share`; equal values given later get that copy, so
// that they hold one T between them. Copies that nothing but the pool holds any more are
// forgotten whenever the pool has doubled since it last looked, which keeps at most about as
// many of them as there are values in use. Not synchronised: its owner serialises the calls (the
// store calls it under its write lock). The values it hands out are SharedValues like any other.
template <class T, class Hash>
class SharedValuePool {
public:
    // The pool's copy of a value equal to `value`; `value` itself when the pool had none, which
    // the pool then keeps.
    [[nodiscard]] SharedValue<T> share(SharedValue<T> value) {
        if (!value.value_) return value;  // T{} takes no memory of its own to share
        if (values_.size() >= next_sweep_) sweep();
        return *values_.insert(std::move(value)).first;
    }

    [[nodiscard]] size_t size() const noexcept { return values_.size(); }

private:
    static constexpr size_t MIN_SWEEP_SIZE = 1024;

    // Only the pool can copy a value that only the pool holds, and the pool's caller serialises
    // it, so a count of 1 stays 1 until it is erased.
    void sweep() {
        std::erase_if(values_,
                      [](const SharedValue<T>& value) { return value.value_.use_count() == 1; });
        next_sweep_ = std::max(2 * values_.size(), MIN_SWEEP_SIZE);
    }

    struct ByValue {
        size_t operator()(const SharedValue<T>& value) const { return Hash{}(*value); }
    };
    std::unordered_set<SharedValue<T>, ByValue> values_;
    size_t next_sweep_ = MIN_SWEEP_SIZE;
};

}  // namespace ferndocket

#pragma once
// A value or an error, for results whose failure is expected. g++ 12 offers std::expected only
// in C++23 mode; this is the small subset of its interface that the program uses, so the switch
// is a rename once the compiler allows it.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace ferndocket {

template <class E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    E& error() & { return error_; }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

template <class T, class E>
class [[nodiscard]] Expected {
public:
    Expected()
        requires std::is_default_constructible_v<T>
        : state_(std::in_place_index<0>) {}
    // By reference, not by value: the extra temporary of a by-value parameter holding a variant
    // is taken for uninitialized by g++ 12 at -O3 (-Wmaybe-uninitialized).
    Expected(const T& value) : state_(std::in_place_index<0>, value) {}
    Expected(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class U>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::decay_t<U>, T>) &&
                 (!std::is_same_v<std::decay_t<U>, Expected>)
    Expected(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}
    template <class G>
    Expected(Unexpected<G> error) : state_(std::in_place_index<1>, E(std::move(error).error())) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return assert(has_value()), std::get<0>(state_); }
    const T& value() const& { return assert(has_value()), std::get<0>(state_); }
    T&& value() && { return assert(has_value()), std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return assert(!has_value()), std::get<1>(state_); }
    const E& error() const& { return assert(!has_value()), std::get<1>(state_); }
    E&& error() && { return assert(!has_value()), std::get<1>(std::move(state_)); }

private:
    std::variant<T, E> state_;
};

// Success without a value.
template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    template <class G>
    Expected(Unexpected<G> error) : error_(E(std::move(error).error())) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    E& error() & { return *error_; }
    const E& error() const& { return *error_; }
    E&& error() && { return *std::move(error_); }

private:
    std::optional<E> error_;
};

}  // namespace ferndocket

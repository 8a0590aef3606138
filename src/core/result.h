/*
 * Carries a success value or an error as the return value of a function. A function returns a
 * plain T for success and an Err, such as one from fail(), for failure; the wrapper type picks the
 * side. Callers test ok() or the bool conversion before value() or error(), since reading the
 * wrong side trips an assert.
 */
#pragma once
// A value or an error. Fallible functions return this instead of throwing, so that no exception
// crosses a command boundary. The error is a plain sentence unless a module chooses a richer type.
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tobrel {

template <typename E> struct Err { E value; };
template <typename E> Err(E) -> Err<E>;
inline Err<std::string> fail(std::string message) {
    return Err<std::string>{std::move(message)};
}

template <typename T, typename E = std::string> class [[nodiscard]] Result {
public:
    // Sides are chosen by index, not type, so T and E may be the same: in Result<std::string>, a
    // returned string is a value and fail("x") an error.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <typename U, typename = std::enable_if_t<std::is_constructible_v<E, U>>>
    Result(Err<U> e) : v_(std::in_place_index<1>, std::move(e.value)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    // Returns a reference into this Result, so with a temporary the value has to be used or moved
    // out within the same expression.
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

private:
    std::variant<T, E> v_;
};

// Success with nothing to return.
struct Unit {
    bool operator==(const Unit&) const = default;
};

// A variant cannot hold void, so this form keeps a flag beside an error that must be
// default-constructible and has meaning only when the flag is set.
template <typename E> class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    template <typename U, typename = std::enable_if_t<std::is_constructible_v<E, U>>>
    Result(Err<U> e) : err_(std::move(e.value)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const& {
        assert(failed_);
        return err_;
    }
    E&& error() && {
        assert(failed_);
        return std::move(err_);
    }

private:
    E err_{};
    bool failed_ = false;
};

} // namespace tobrel

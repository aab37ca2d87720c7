// A value or the error that stopped it: failures travel as values, never as exceptions. The one such
// type of the application and the engine; each library names its own error type.
#pragma once

#include <utility>
#include <variant>

namespace orvel::runtime {

// The value of a step that gives nothing back when it succeeds.
struct Done {};

template <class T, class E>
class Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    // The value moved out, for a caller that keeps it.
    T take() { return std::move(std::get<0>(state_)); }
    const E& error() const { return std::get<1>(state_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, E> state_;
};

}  // namespace orvel::runtime

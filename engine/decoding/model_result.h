// Outcome of a model-layer call: a value or a failure with a readable message. Model code never
// throws across into the engine service; the service decides what a failure means for its caller.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvel::engine::decoding {

struct ModelError {
    std::string message;
};

template <class T>
class ModelResult {
public:
    ModelResult(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
    ModelResult(ModelError error) : error_(std::move(error)) {}  // NOLINT

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T take() { return std::move(*value_); }
    const std::string& error() const { return error_.message; }

private:
    std::optional<T> value_;
    ModelError error_;
};

// Within one component a failure may travel as an exception; this is the one type it takes.
class ModelFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace orvel::engine::decoding

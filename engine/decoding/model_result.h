// Outcome of a model-layer call: a value or a failure with a readable message. Model code never
// throws across into the engine service; the service decides what a failure means for its caller.
#pragma once

#include <stdexcept>
#include <string>

#include "app/runtime/result.h"

namespace orvel::engine::decoding {

struct ModelError {
    std::string message;
};

template <class T>
using ModelResult = runtime::Result<T, ModelError>;

// Within one component a failure may travel as an exception; this is the one type it takes.
class ModelFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit ModelFailure(const ModelError& error) : std::runtime_error(error.message) {}
};

}  // namespace orvel::engine::decoding

// The short name of a failure's type, as decode log lines show it ("ModelFailure", "bad_alloc").
#pragma once

#include <exception>
#include <string>

namespace orvel::engine::decoding {

std::string errorTypeName(const std::exception& error);

}  // namespace orvel::engine::decoding

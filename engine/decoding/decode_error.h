// The short name of a failure's type, as decode log lines show it ("ModelFailure", "bad_alloc").
#pragma once

#include <exception>
#include <string>

namespace orvel::engine {

std::string error_type_name(const std::exception& error);

}  // namespace orvel::engine

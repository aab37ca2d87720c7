// The current process environment as a map, for the decisions that take one.
#pragma once

#include <map>
#include <string>

namespace orvel::runtime {

std::map<std::string, std::string> currentEnvironment();

}  // namespace orvel::runtime

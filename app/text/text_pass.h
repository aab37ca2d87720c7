// A named text pass, so review tools and benchmarks can run the passes of several subsystems by name.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvel::text {

struct NamedTextPass {
    std::string name;         // e.g. "cjk-filler", "english-numbers"
    std::string description;  // one line for the tool's help
    std::function<std::string(const std::string&)> run;
};

using TextPassList = std::vector<NamedTextPass>;

}  // namespace orvel::text

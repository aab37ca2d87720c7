/*
 * Takes a snapshot of the process environment by splitting each entry at its first equals sign, so
 * later changes do not reach the map.
 */
#include "app/runtime/process_environment.h"

extern char** environ;

namespace orvel::runtime {

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string line(*entry);
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            result.emplace(line, "");
        } else {
            // "A=b=c" gives "A" with "b=c"; emplace keeps the first of repeated names.
            result.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return result;
}

}  // namespace orvel::runtime

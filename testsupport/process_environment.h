// The environment a running process was started with, read from /proc/<pid>/environ: how a test
// sees what the application passed to a program it spawned.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace orvel::testsupport {

inline std::map<std::string, std::string> environmentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start < raw.size()) {
        const std::size_t end = raw.find('\0', start);
        const std::string entry = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (const auto eq = entry.find('='); eq != std::string::npos) out[entry.substr(0, eq)] = entry.substr(eq + 1);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace orvel::testsupport

// The compositor's small tools (wtype, wl-copy, wl-paste) run the safe way: an argument vector
// exec'd without a shell, the text on the tool's standard input, no descriptor of this process
// inherited, and a time limit after which the tool is killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace orvel::delivery {

struct WaylandTool {
    struct Run {
        int exitCode = -1;
        std::string output;  // standard output, when asked for
    };
    // Whether `program` is an executable on PATH (or, with a slash, at that path).
    static bool installed(const std::string& program);
    // Runs argv[0] found on PATH with `input` on its standard input; none when it could not start,
    // was killed, or outlived `limit`. `captureOutput` off: standard output goes nowhere, for a tool
    // that leaves a server of its own running (wl-copy), which would hold the pipe open.
    // `outputLimit`: more output than that bytes is no answer either (the tool is killed). `outlived`,
    // where given, tells whether the tool was killed for outliving `limit` with no output at all.
    static std::optional<Run> run(const std::vector<std::string>& argv, const std::string& input, bool captureOutput,
                                  std::chrono::milliseconds limit,
                                  std::size_t outputLimit = std::numeric_limits<std::size_t>::max(),
                                  bool* outlived = nullptr);
};

}  // namespace orvel::delivery

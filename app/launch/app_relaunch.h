// Starting this application again as a new process (after an interface-language change, or from
// a moved copy). The new process is started directly with an argument vector, never through a
// shell, and waits for this one to end before it goes on, so two copies never run side by side.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvel::launch {

struct AppRelaunch {
    // Names the process the new one waits for.
    static constexpr const char* kPredecessorVariable = "ORVEL_RELAUNCH_AFTER_PID";
    static constexpr std::chrono::seconds kPredecessorWaitLimit{10};

    // Starts `executable` with `arguments` (argument 0 included) and this process's environment plus
    // the predecessor variable; the process identifier, or none when it could not be started.
    using Spawn = std::function<std::optional<pid_t>(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& arguments,
                                                     const std::vector<std::string>& environment)>;

    // True when the new process was started; `terminate` (the ordinary quit) has then been asked.
    static bool now(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                    const std::function<void()>& terminate, const Spawn& spawn = systemSpawn());
    static Spawn systemSpawn();

    // First thing in main: when started by a relaunch, waits (bounded) for the predecessor to end.
    static void waitForPredecessor();
};

}  // namespace orvel::launch

/*
 * Hands over from this process to a new one. The running process starts the program with its own
 * environment plus one variable holding its pid, and asks itself to quit only once the start has
 * succeeded; the new process reads that variable and polls until the pid is gone or the limit
 * passes.
 */
#include "app/launch/app_relaunch.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace orvel::launch {

namespace {
constexpr auto kPredecessorPoll = std::chrono::milliseconds(50);
}

bool AppRelaunch::now(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                      const std::function<void()>& terminate, const Spawn& spawn) {
    std::vector<std::string> environment;
    // In two steps: GCC 12 takes the one-expression sum for an out-of-bounds copy (-Warray-bounds).
    std::string prefix = kPredecessorVariable;
    prefix += '=';
    // Drops a value left from an earlier relaunch, so exactly one is passed on; the '=' in the
    // prefix keeps longer names that begin alike.
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) environment.emplace_back(*entry);
    environment.push_back(prefix + std::to_string(::getpid()));
    if (!spawn(executable, arguments, environment)) return false;
    if (terminate) terminate();
    return true;
}

AppRelaunch::Spawn AppRelaunch::systemSpawn() {
    return [](const std::filesystem::path& executable, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment) -> std::optional<pid_t> {
        std::vector<char*> argv;
        // The pointers borrow the strings' memory, which must last until posix_spawn returns.
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
            return std::nullopt;
        return pid;
    };
}

void AppRelaunch::waitForPredecessor() {
    const char* value = std::getenv(kPredecessorVariable);
    if (!value) return;
    const pid_t predecessor = static_cast<pid_t>(std::atol(value));
    ::unsetenv(kPredecessorVariable);
    // atol gives 0 for text without a number, and kill takes 0 and negative values as groups of
    // processes.
    if (predecessor <= 1) return;
    const auto end = std::chrono::steady_clock::now() + kPredecessorWaitLimit;
    // Signal 0 delivers nothing and only probes the pid; any error ends the wait.
    while (std::chrono::steady_clock::now() < end && ::kill(predecessor, 0) == 0)
        std::this_thread::sleep_for(kPredecessorPoll);
}

}  // namespace orvel::launch

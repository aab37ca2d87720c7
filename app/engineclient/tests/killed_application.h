// A helper the application starts, seen from the outside when the application is killed outright
// (SIGKILL: no quit path runs): the "application" is a child of the test that blocks the
// termination signals as OrvelShell does and then starts the helper, a script that writes its pid
// to a file and sleeps.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace orvel::engineclient::testing {

// A script at `script` that writes its pid to `pidFile` (whole, by a rename) and sleeps a minute.
inline void writeSleepingHelper(const std::filesystem::path& script, const std::filesystem::path& pidFile) {
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << pidFile.string() << ".new'\nmv '" << pidFile.string()
                          << ".new' '" << pidFile.string() << "'\nexec sleep 60\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
}

// Runs `start` in a child that stands for the application, waits for the helper's pid in `pidFile`,
// kills the child and answers whether the helper ended too (within five seconds). Empty when the
// helper never started.
inline std::string helperOutlivesKilledApplication(const std::filesystem::path& pidFile,
                                                   const std::function<void()>& start) {
    const pid_t application = ::fork();
    if (application == 0) {
        sigset_t termination;
        sigemptyset(&termination);
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&termination, number);
        ::pthread_sigmask(SIG_BLOCK, &termination, nullptr);
        start();
        ::_exit(0);
    }
    pid_t helper = 0;
    for (int wait = 0; wait < 500 && helper == 0; ++wait) {
        std::ifstream(pidFile) >> helper;
        if (helper == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (helper == 0) {
        ::kill(application, SIGKILL);
        ::waitpid(application, nullptr, 0);
        return "the helper never started";
    }
    ::kill(application, SIGKILL);
    ::waitpid(application, nullptr, 0);
    for (int wait = 0; wait < 250; ++wait) {
        // Gone, or a zombie waiting for init to reap it.
        std::ifstream stat("/proc/" + std::to_string(helper) + "/stat");
        std::string pid, name, state;
        if (!(stat >> pid >> name >> state) || state == "Z") return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(helper, SIGKILL);
    return "the helper outlived the application";
}

}  // namespace orvel::engineclient::testing

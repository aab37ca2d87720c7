// An OrvelEngine of its own on a free loopback port, for tests and benchmarks that need the real
// engine: started with the given backend and environment, waited for until it answers its health
// route, stopped (or killed, to play a crash) on request and at the end.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "testsupport/free_port.h"

namespace orvel::testsupport {

class EngineProcess {
public:
    // `cpus` > 0: the engine runs on that many of this process's processors only (its decoder pool
    // follows), as on a machine of that many cores.
    EngineProcess(const std::string& executable, std::vector<std::string> environment,
                  const std::string& logFile = "/dev/null", int cpus = 0)
        : port_(freePort()) {
        environment.push_back("ORVEL_ENGINE_PORT=" + std::to_string(port_));
        environment.push_back("PATH=/usr/bin:/bin");
        std::vector<char*> envp;
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = executable, launcher = "engine/orvel_engine.py";
        char* argv[] = {exe.data(), launcher.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // A child starts on its parent thread's processors: this thread takes the engine's for the spawn.
        cpu_set_t own;
        const bool pinned = cpus > 0 && sched_getaffinity(0, sizeof own, &own) == 0;
        if (pinned) {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
                if (CPU_ISSET(cpu, &own)) {
                    CPU_SET(cpu, &some);
                    ++taken;
                }
            }
            sched_setaffinity(0, sizeof some, &some);
        }
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        if (pinned) sched_setaffinity(0, sizeof own, &own);
        posix_spawn_file_actions_destroy(&actions);
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(std::chrono::milliseconds(200));
        for (int i = 0; pid_ > 0 && i < 600; ++i) {
            if (auto res = client.Get("/healthz"); res && res->status == 200) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~EngineProcess() { stop(SIGTERM); }
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    bool ready() const { return ready_; }
    int port() const { return port_; }
    // SIGKILL plays a crash: the process is gone without answering anything more. The exit status
    // as waitpid gives it.
    int stop(int signal = SIGTERM) {
        if (pid_ <= 0) return -1;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    int port_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace orvel::testsupport

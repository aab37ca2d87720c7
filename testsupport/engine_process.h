// An OrvelEngine of its own on a free loopback port, for tests and benchmarks that need the real
// engine: started with the given backend and environment, waited for until it answers its health
// route, stopped (or killed, to play a crash) on request and at the end.
#pragma once

#include <fcntl.h>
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
    EngineProcess(const std::string& executable, std::vector<std::string> environment, const std::string& logFile = "/dev/null")
        : port_(free_port()) {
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
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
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
    // SIGKILL plays a crash: the process is gone without answering anything more.
    void stop(int signal = SIGTERM) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    int port_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace orvel::testsupport

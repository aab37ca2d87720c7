// A stand-in for the application's main, for the termination-signal tests: blocks the signals
// first (as the program's entry does), starts worker threads, installs the shutdown handler on a
// main loop, says "ready" and waits. The shutdown hook appends one line to the file named by the
// first argument; with a second argument "stuck" it then never returns (a main thread stuck in the
// quit), and the quit's limit is the third argument's milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/runtime/executor.h"
#include "app/launch/termination_signal_handler.h"

int main(int argc, char** argv) {
    orvel::launch::TerminationSignals::blockInCallingThread();
    if (argc < 2) return 2;
    const std::string hookFile = argv[1];
    const bool stuck = argc > 2 && std::string(argv[2]) == "stuck";
    const auto limit =
        argc > 3 ? std::chrono::milliseconds(std::atoi(argv[3])) : orvel::launch::TerminationSignalHandler::kQuitLimit;

    // Busy threads that exist before the trap: none of them may end the process on a signal.
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([] {
            while (true) ::pause();
        });
    }

    orvel::runtime::MainLoop loop;
    orvel::launch::TerminationSignalHandler handler(std::make_shared<orvel::launch::LinuxSignalTrap>(loop));
    handler.installShutdownHandler(
        [hookFile, stuck] {
            const int fd = ::open(hookFile.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
            if (fd >= 0) {
                [[maybe_unused]] const auto written = ::write(fd, "shutdown\n", 9);
                ::close(fd);
            }
            while (stuck) ::pause();
            // The engine shutdown takes a while; signals that arrive meanwhile must not run it again.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        },
        orvel::launch::TerminationSignalHandler::systemExitProcess(), limit);
    loop.post([] {
        std::puts("ready");
        std::fflush(stdout);
    });
    const int code = loop.run();
    for (auto& worker : workers) worker.detach();
    return code == 0 ? 3 : code;  // the loop only returns if the handler failed to end the process
}

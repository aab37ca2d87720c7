// A program the application starts for itself (the model download, the login shell's search path),
// which must end with the application however it ends: a crash or SIGKILL runs no quit path, and a
// child left under init would run on without anyone to wait for it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace orvel::engineclient {

struct BoundChild {
    struct Options {
        int standardOutput = -1;       // a descriptor to take as standard output; -1: /dev/null
        int standardError = -1;        // likewise for standard error
        bool ownProcessGroup = false;  // a group of its own, so it can be ended with what it starts
        int deathSignal = SIGTERM;     // what the child gets when the application's thread ends
    };
    // Starts `program` with `argv` and `envp` (each ending in a null pointer). The child asks for
    // `deathSignal` before it checks that the application still runs, and gets the termination
    // signals back that the application blocks; nothing else the application holds open reaches
    // it. The child's pid, or -1 with `error` set to why it could not be started (its exec too).
    // The death signal is tied to the calling thread: call from a thread that outlives the child
    // (the one that waits for it).
    static pid_t start(const std::string& program, char* const argv[], char* const envp[], const Options& options,
                       int& error);
};

}  // namespace orvel::engineclient

#include "app/engineclient/bound_child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace orvel::engineclient {

pid_t BoundChild::start(const std::string& program, char* const argv[], char* const envp[], const Options& options,
                        int& error) {
    error = 0;
    // Reports why the child could not run the program; closed by a successful exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    const pid_t parent = ::getpid();
    // Without the fork handlers other libraries registered: the child only calls the system until
    // it runs the program.
    const pid_t pid = ::_Fork();
    if (pid == 0) {
        ::close(report[0]);
        const auto fail = [&](int failure) {
            [[maybe_unused]] const auto written = ::write(report[1], &failure, sizeof failure);
            ::_exit(127);
        };
        // Asked for before the check that the application is still there, so an end in between is
        // not missed.
        if (::prctl(PR_SET_PDEATHSIG, options.deathSignal) != 0) fail(errno);
        if (::getppid() != parent) ::_exit(127);
        if (options.ownProcessGroup && ::setpgid(0, 0) != 0) fail(errno);
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::sigaction(number, &byDefault, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull < 0) fail(errno);
        const int output = options.standardOutput >= 0 ? options.standardOutput : devNull;
        const int errors = options.standardError >= 0 ? options.standardError : devNull;
        if (::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0)
            fail(errno);
        // Nothing else the application holds open (sockets, stores) leaks into the program. (Marked
        // to close at the exec, so the report pipe stays open until then.)
        ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(program.c_str(), argv, envp);
        fail(errno);
    }
    ::close(report[1]);
    if (pid < 0) {
        error = errno;
        ::close(report[0]);
        return -1;
    }
    int childError = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n != static_cast<ssize_t>(sizeof childError)) return pid;  // the program runs
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    error = childError;
    return -1;
}

}  // namespace orvel::engineclient

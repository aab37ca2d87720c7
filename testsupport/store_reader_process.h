// Other processes reading an SQLite store the way a user's tools do (the sqlite3 shell, a backup
// program): each opens the file, reads, and closes, and the one that closes last checkpoints the
// write-ahead log and deletes it. Stores must survive that while the application keeps filing.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvel::testsupport {

namespace detail {
inline pid_t spawn(const std::vector<std::string>& arguments, bool ownGroup) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether any process of the group `group` is still alive. A read the group's shell started is its
// child, not ours, so it cannot be reaped here; once killed it holds no lock, but it may still be
// running its exit for a moment after the shell is gone.
inline bool groupHasRunningMember(pid_t group) {
    std::error_code error;
    std::filesystem::directory_iterator entry("/proc", error), end;
    // Processes come and go while /proc is read: one gone between listing, open and read is
    // simply not alive, so nothing here may throw.
    for (; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int fd = ::open((entry->path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[1024];
        const ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (length <= 0) continue;
        const std::string stat(buffer, static_cast<size_t>(length));
        const auto nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos) continue;
        char state = 0;
        pid_t parent = 0, processGroup = 0;
        std::istringstream(stat.substr(nameEnd + 1)) >> state >> parent >> processGroup;
        // A zombie has closed its files, and with them its locks.
        if (processGroup == group && state != 'Z' && state != 'X') return true;
    }
    return false;
}
}  // namespace detail

// One read by the sqlite3 shell, run to its end; its exit status (-1 when it could not start). It
// waits for a lock another connection holds, as an interactive read would, rather than failing
// with "database is locked" on a busy machine.
inline int readStoreOnce(const std::filesystem::path& file, const std::string& sql) {
    const pid_t pid = detail::spawn({"sqlite3", "-cmd", ".timeout 10000", file.string(), sql}, false);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The sqlite3 shell reading the store over and over until this object goes away; when it has gone,
// no read of the loop still holds the store.
class StoreReaderLoop {
public:
    StoreReaderLoop(const std::filesystem::path& file, const std::string& sql) {
        const std::string quotedFile = "'" + file.string() + "'";
        pid_ = detail::spawn({"sh", "-c", "while :; do sqlite3 " + quotedFile + " \"" + sql + "\"; done"}, true);
    }
    ~StoreReaderLoop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);  // the loop and the read it is in, which share its process group
        int status = 0;
        ::waitpid(pid_, &status, 0);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (detail::groupHasRunningMember(pid_) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    StoreReaderLoop(const StoreReaderLoop&) = delete;
    StoreReaderLoop& operator=(const StoreReaderLoop&) = delete;
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

}  // namespace orvel::testsupport

#include "app/shell/instance_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace orvel::shell {

bool InstanceFolder::isPrivate(const std::filesystem::path& folder, uid_t user) {
    struct stat status {};
    // lstat: a link there could point anywhere, whoever made it.
    if (::lstat(folder.c_str(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == user && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::optional<std::filesystem::path> InstanceFolder::privateFolder(const char* runtimeFolder,
                                                                   const std::filesystem::path& fallbackFolder,
                                                                   uid_t user) {
    if (runtimeFolder && *runtimeFolder && isPrivate(runtimeFolder, user)) return std::filesystem::path(runtimeFolder);
    const std::filesystem::path& own = fallbackFolder;
    if (own.empty()) return std::nullopt;
    // Missing parents are made closed to others too (not with the umask's mode).
    std::filesystem::path partial;
    for (const auto& component : own.parent_path()) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    }
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // One of ours left open by an earlier umask or by hand is closed again; anyone else's is refused.
    struct stat status {};
    if (::lstat(own.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == user &&
        (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::chmod(own.c_str(), 0700);
    if (!isPrivate(own, user)) return std::nullopt;
    return own;
}

bool InstanceFolder::peerIs(int descriptor, uid_t user) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == user;
}

InstanceLock::InstanceLock(const std::filesystem::path& file, std::chrono::milliseconds wait) {
    descriptor_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor_ < 0) return;
    // flock has no time limit of its own: ask without blocking until the wait is over.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

InstanceLock::~InstanceLock() {
    if (descriptor_ >= 0) ::close(descriptor_);  // closing lets the lock go
}

}  // namespace orvel::shell

#include "app/shell/instance_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvel {

bool InstanceFolder::isPrivate(const std::filesystem::path& folder, uid_t user) {
    struct stat status {};
    // lstat: a link there could point anywhere, whoever made it.
    if (::lstat(folder.c_str(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == user && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

std::optional<std::filesystem::path> InstanceFolder::privateFolder(const char* runtimeFolder,
                                                                   const std::filesystem::path& temporaryFolder,
                                                                   uid_t user) {
    if (runtimeFolder && *runtimeFolder && isPrivate(runtimeFolder, user)) return std::filesystem::path(runtimeFolder);
    const std::filesystem::path own = temporaryFolder / ("orvel-" + std::to_string(user));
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

InstanceLock::InstanceLock(const std::filesystem::path& file) {
    descriptor_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor_ < 0) return;
    int result;
    do {
        result = ::flock(descriptor_, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    held_ = result == 0;
}

InstanceLock::~InstanceLock() {
    if (descriptor_ >= 0) ::close(descriptor_);  // closing lets the lock go
}

}  // namespace orvel

#include "app/launch/instance_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <string_view>
#include <thread>

#include "app/runtime/random_id.h"

namespace orvel::launch {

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

namespace {

constexpr std::size_t kKeyDigits = 32;

std::optional<std::string> readKey(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) return std::nullopt;
    char text[kKeyDigits + 1] = {};
    const ssize_t read = ::read(descriptor, text, sizeof text);
    ::close(descriptor);
    if (read != static_cast<ssize_t>(kKeyDigits)) return std::nullopt;
    for (const char c : std::string_view(text, kKeyDigits))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return std::string(text, kKeyDigits);
}

}  // namespace

namespace {

// A new key written whole under a scratch name; empty when it could not be written.
std::filesystem::path scratchKey(const std::filesystem::path& file, std::string& key) {
    key = runtime::randomHex(kKeyDigits / 2);
    const std::filesystem::path scratch = file.string() + ".new-" + std::to_string(::getpid());
    const int descriptor = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return {};
    const bool written =
        ::write(descriptor, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (!written) {
        ::unlink(scratch.c_str());
        return {};
    }
    return scratch;
}

}  // namespace

std::optional<std::string> InstanceFolder::privateKey(const std::filesystem::path& file) {
    if (auto key = readKey(file)) return key;
    std::string key;
    const std::filesystem::path scratch = scratchKey(file, key);
    if (scratch.empty()) return std::nullopt;
    // Linked into place: two launches at once both end up reading the one key that was linked
    // first, and no launch reads half a key. A file already there is never replaced from here.
    const bool linked = ::link(scratch.c_str(), file.c_str()) == 0 || errno == EEXIST;
    ::unlink(scratch.c_str());
    if (!linked) return std::nullopt;
    return readKey(file);
}

std::optional<std::string> InstanceFolder::freshKey(const std::filesystem::path& file) {
    std::string key;
    const std::filesystem::path scratch = scratchKey(file, key);
    if (scratch.empty()) return std::nullopt;
    if (::rename(scratch.c_str(), file.c_str()) != 0) {
        ::unlink(scratch.c_str());
        return std::nullopt;
    }
    return key;
}

InstanceLock::InstanceLock(const std::filesystem::path& file, std::chrono::milliseconds wait) {
    // flock has no time limit of its own: ask without blocking until the wait is over.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        if (descriptor_ < 0) descriptor_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor_ < 0) return;
        if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
            // A holder that ends removes the file while it holds it: a lock had on a removed (or
            // replaced) file guards nothing, and the file at the path is opened again.
            if (stillAt(file)) {
                held_ = true;
                return;
            }
            ::close(descriptor_);
            descriptor_ = -1;
            continue;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void InstanceLock::removeFile(const std::filesystem::path& file) {
    if (held_ && stillAt(file)) ::unlink(file.c_str());
}

bool InstanceLock::record(const std::string& text) {
    if (!held_) return false;
    if (::ftruncate(descriptor_, 0) != 0) return false;
    if (::pwrite(descriptor_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
    return ::fsync(descriptor_) == 0;
}

bool InstanceLock::stillAt(const std::filesystem::path& file) const {
    struct stat held {
    }, there{};
    if (descriptor_ < 0 || ::fstat(descriptor_, &held) != 0 || ::lstat(file.c_str(), &there) != 0) return false;
    return held.st_dev == there.st_dev && held.st_ino == there.st_ino;
}

InstanceLock::~InstanceLock() {
    if (descriptor_ >= 0) ::close(descriptor_);  // closing lets the lock go
}

}  // namespace orvel::launch

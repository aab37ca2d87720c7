// What keeps one copy of the application per data folder safe from other local accounts: a folder
// only this user can enter for the socket later launches ask, a lock beside it that makes asking
// and listening one step, and the peer check on each connection.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace orvel::launch {

class InstanceFolder final {
public:
    // The session's runtime folder when it is this user's own and closed to others; otherwise
    // `fallbackFolder`, made with mode 0700 (parents too) when missing. The fallback must lie where
    // only this user can write (their own state folder), never in a shared temporary folder where
    // another account could plant the name first. None when neither is private.
    static std::optional<std::filesystem::path> privateFolder(const char* runtimeFolder,
                                                              const std::filesystem::path& fallbackFolder,
                                                              uid_t user = ::geteuid());
    // Whether `folder` is a real folder owned by `user` that no other account may enter or write.
    static bool isPrivate(const std::filesystem::path& folder, uid_t user = ::geteuid());
    // Whether the process at the other end of the connected local socket `descriptor` runs as `user`.
    static bool peerIs(int descriptor, uid_t user = ::geteuid());
    // A random key (32 hex digits) kept in `file` (0600, in a private folder): made by the first
    // launch that asks, the same for every later one while the file lasts. It makes a name other
    // accounts cannot guess. None when it can be neither read nor made; a file there that holds no
    // key is left as it is (only `freshKey`, under the gate's lock, replaces it).
    static std::optional<std::string> privateKey(const std::filesystem::path& file);
    // A new random key put in place of whatever `file` holds, whole or not at all. None when it
    // cannot be written.
    static std::optional<std::string> freshKey(const std::filesystem::path& file);
};

// An exclusive lock on a file (made 0600 when missing), held while the object lives.
class InstanceLock final {
public:
    // A launch waits this long for a copy that holds the lock (between asking and listening); a copy
    // hung there must not hold every later launch forever.
    static constexpr std::chrono::milliseconds kDefaultWait{5000};
    // Waits up to `wait` for the lock; `held()` is false when the file cannot be opened, or the lock
    // was not had in time.
    explicit InstanceLock(const std::filesystem::path& file, std::chrono::milliseconds wait = kDefaultWait);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    bool held() const { return held_; }
    // Replaces the locked file's content with `text`, synced. False when it could not be written.
    bool record(const std::string& text);
    // Whether `file` is still the file this lock was taken on (not removed, nor replaced).
    bool stillAt(const std::filesystem::path& file) const;
    // Removes `file` while the lock on it is held (and it is still the locked file): a later holder
    // makes it anew, and one that had opened it before finds it gone and opens the new one.
    void removeFile(const std::filesystem::path& file);

private:
    int descriptor_ = -1;
    bool held_ = false;
};

}  // namespace orvel::launch

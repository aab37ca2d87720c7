#include "engine/decoding/temp_wav_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/decoding/wav_io.h"

namespace orvel::engine::decoding {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "engine.lock";

// A directory of this user's own, not a link, with no access for anyone else; made when missing.
bool privateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) return false;
    if ((info.st_mode & 0077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

// Takes `folder` (made by mkdtemp, so this user's own and 0700) as this engine's: its lock is held
// until the process ends, however it ends, and a free lock tells the next engine this one is gone.
bool holdAsOwn(const std::string& folder) {
    const int lock = open((folder + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0) return true;
    if (lock >= 0) close(lock);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return false;
}

std::string madeFolder(const std::string& pattern) {
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return {};
    std::string folder = buffer.data();
    return holdAsOwn(folder) ? folder : std::string();
}

fs::path temporaryFolder() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : dir;
}

// The name of a folder of one engine's own made straight in the temporary folder, when no root will do.
std::string looseFolderPrefix() { return "orvel-engine-" + std::to_string(getuid()) + "-"; }

std::string makeOwnFolder() {
    for (const std::string& root : engineScratchRoots()) {
        if (!privateFolder(root)) continue;  // another account's, a link or a file: the next one
        if (std::string folder = madeFolder(root + "/" + std::to_string(getpid()) + "-XXXXXX"); !folder.empty())
            return folder;
    }
    // Every root is unusable (another account may have made the shared one to stop us): a folder
    // with a name nobody can guess beforehand cannot be taken first.
    return madeFolder((temporaryFolder() / (looseFolderPrefix() + "XXXXXX")).string());
}

// Removes `folder` when its engine no longer runs (its lock is free, or it has no lock file: an
// engine that died while making it); whether it was removed.
bool removeIfGone(const fs::path& folder) {
    const int lock = open((folder / kLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    const bool gone = lock < 0 || flock(lock, LOCK_EX | LOCK_NB) == 0;
    if (lock >= 0) close(lock);
    if (!gone) return false;
    std::error_code ec;
    fs::remove_all(folder, ec);
    return !ec;
}

// A directory of this user's, not a link.
bool ownDirectory(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid();
}

}  // namespace

std::vector<std::string> engineScratchRoots() {
    std::vector<std::string> roots;
    const auto absolute = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] != '/') return std::nullopt;
        return std::string(value);
    };
    if (auto handed = absolute("ORVEL_ENGINE_SCRATCH_ROOT")) roots.push_back(*handed);
    if (auto runtime = absolute("XDG_RUNTIME_DIR")) roots.push_back(*runtime + "/orvel-engine");
    roots.push_back((temporaryFolder() / ("orvel-engine-" + std::to_string(getuid()))).string());
    return roots;
}

const std::string& engineScratchFolder() {
    static std::once_flag once;
    static std::string folder;
    std::call_once(once, [] { folder = makeOwnFolder(); });
    return folder;
}

int removeScratchOfEnginesGone() {
    int removed = 0;
    std::error_code ec;
    for (const std::string& root : engineScratchRoots()) {
        if (!ownDirectory(root) || !privateFolder(root)) continue;  // none made here: only its engines' folders go
        for (const fs::directory_entry& entry : fs::directory_iterator(root, ec)) {
            if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
            removed += removeIfGone(entry.path());
        }
    }
    const std::string prefix = looseFolderPrefix();
    for (const fs::directory_entry& entry : fs::directory_iterator(temporaryFolder(), ec)) {
        const fs::path folder = entry.path();
        if (!folder.filename().string().starts_with(prefix) || !ownDirectory(folder)) continue;
        removed += removeIfGone(folder);
    }
    return removed;
}

void removeOwnScratchFolder() {
    const std::string& folder = engineScratchFolder();
    if (folder.empty()) return;
    std::error_code ec;
    fs::remove_all(folder, ec);
}

TempWavFile::TempWavFile() {
    const std::string& folder = engineScratchFolder();
    if (folder.empty()) return;
    std::string name = folder + "/clip-XXXXXX.wav";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // mkstemps creates the file with mode 0600.
    fd_ = mkstemps(buffer.data(), 4);
    if (fd_ >= 0) path_ = buffer.data();
}

TempWavFile::~TempWavFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
}

bool TempWavFile::append(std::string_view bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

}  // namespace orvel::engine::decoding

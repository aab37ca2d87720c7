#include "engine/decoding/temp_wav_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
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

std::string makeOwnFolder() {
    const std::string root = engineScratchRoot();
    if (!privateFolder(root)) return {};
    std::string name = root + "/" + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return {};
    std::string folder = buffer.data();
    // Held until the process ends, however it ends: a free lock tells the next engine this one is gone.
    const int lock = open((folder + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (lock >= 0) close(lock);
        std::error_code ec;
        fs::remove_all(folder, ec);
        return {};
    }
    return folder;
}

}  // namespace

std::string engineScratchRoot() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return (dir / ("orvel-engine-" + std::to_string(getuid()))).string();
}

const std::string& engineScratchFolder() {
    static std::once_flag once;
    static std::string folder;
    std::call_once(once, [] { folder = makeOwnFolder(); });
    return folder;
}

int removeScratchOfEnginesGone() {
    const std::string root = engineScratchRoot();
    if (!privateFolder(root)) return 0;
    int removed = 0;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(root, ec)) {
        const fs::path folder = entry.path();
        if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        const int lock = open((folder / kLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        // No lock file: a folder whose engine died while making it.
        const bool gone = lock < 0 || flock(lock, LOCK_EX | LOCK_NB) == 0;
        if (lock >= 0) close(lock);
        if (!gone) continue;
        std::error_code removeError;
        fs::remove_all(folder, removeError);
        if (!removeError) ++removed;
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

std::optional<std::string> TempWavFile::writeSamples(std::span<const float> samples, int rate) {
    if (!valid()) return std::string("no temporary file");
    if (auto error = wav_io::write(path_, samples, rate)) return error->message;
    return std::nullopt;
}

}  // namespace orvel::engine::decoding

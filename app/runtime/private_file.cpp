#include "app/runtime/private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/runtime/app_support_location.h"
#include "app/runtime/random_id.h"

namespace orvel::runtime {

namespace {

namespace fs = std::filesystem;

fs::path folderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// The name a rename or link made is only durable once the folder's entry reaches the disk too.
void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Links the finished scratch file to the first name nobody holds; link() never replaces.
PrivateFile::Written linkToUnusedName(const std::string& scratch, const fs::path& file) {
    const std::string stem = file.stem().string();
    const std::string extension = file.extension().string();
    for (int suffix = 1; suffix < 1000; ++suffix) {
        const fs::path candidate =
            suffix == 1 ? file : file.parent_path() / (stem + "-" + std::to_string(suffix) + extension);
        if (::link(scratch.c_str(), candidate.c_str()) == 0) return {candidate, {}};
        if (errno != EEXIST) return {file, std::strerror(errno)};
    }
    return {file, std::strerror(EEXIST)};
}

// ".<name>.new-XXXXXX", as mkstemp fills in the last six characters, of a file only this application
// names so: an export or a safety copy, a settings domain. A folder the user picked may hold other
// programs' files, which are never touched.
bool isScratchName(const std::string& name) {
    static constexpr std::string_view kMark = ".new-";
    if (name.size() < 1 + kMark.size() + 6 || name[0] != '.') return false;
    const std::string_view target = std::string_view(name).substr(1);
    if (!target.starts_with("Orvel") && !target.starts_with("Settings.backup-") && !target.starts_with("com.orvelapp."))
        return false;
    const std::size_t mark = name.size() - 6 - kMark.size();
    if (name.compare(mark, kMark.size(), kMark) != 0) return false;
    for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// A scratch file whose writer holds it is locked until it has its name; one that is not locked was
// left by a writer that died (a killed export of 12 MB), and nothing else ever removes it.
void sweepScratch(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isScratchName(name)) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(it->path().c_str());
        ::close(fd);
    }
}

// The scratch file, made with mode 0600 and held (flock) until it has its name. It is locked before it
// has a name of its own at all (an unnamed file then linked under "…XXXXXX" filled in), so another
// process's sweep never sees it unlocked: made by mkostemp and locked after, a sweep between the two
// removed a live writer's scratch and its rename failed. A folder whose file system has no unnamed
// files takes mkostemp.
int makeScratch(std::string& scratch) {
    const fs::path folder = folderOf(fs::path(scratch));
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (unnamed >= 0) {
        ::flock(unnamed, LOCK_EX);
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
        static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::array<std::uint8_t, 6> bytes{};
            fillRandom(bytes);
            for (std::size_t i = 0; i < bytes.size(); ++i)
                scratch[scratch.size() - 6 + i] = kLetters[bytes[i] % kLetters.size()];
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, scratch.c_str(), AT_SYMLINK_FOLLOW) == 0) return unnamed;
            if (errno != EEXIST) break;
        }
        const int error = errno;
        ::close(unnamed);
        // Without /proc, or where the unnamed file cannot be linked, the named road below.
        if (error != ENOENT && error != EXDEV && error != EOPNOTSUPP && error != EPERM) {
            errno = error;
            return -1;
        }
        std::fill(scratch.end() - 6, scratch.end(), 'X');
    }
    const int fd = ::mkostemp(scratch.data(), O_CLOEXEC);
    if (fd >= 0) ::flock(fd, LOCK_EX);
    return fd;
}

}  // namespace

std::optional<std::string> PrivateFile::createIfMissing(const fs::path& file) {
    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0) return std::nullopt;
    if (errno != ENOENT) return std::string(std::strerror(errno));

    std::string scratch = (folderOf(file) / ("." + file.filename().string() + ".new-XXXXXX")).string();
    const int fd = makeScratch(scratch);
    if (fd < 0) return std::string(std::strerror(errno));
    std::optional<std::string> error;
    // link() never replaces: a file another creator put there first is kept as it is.
    if (::link(scratch.c_str(), file.c_str()) != 0 && errno != EEXIST) error = std::strerror(errno);
    ::unlink(scratch.c_str());
    // Only now: the new name must never be opened and closed while a store may already be open on it.
    ::close(fd);
    return error;
}

PrivateFile::Written PrivateFile::write(const fs::path& file, std::string_view data, Naming naming) {
    const fs::path folder = folderOf(file);
    sweepScratch(folder);
    std::string scratch = (folder / ("." + file.filename().string() + ".new-XXXXXX")).string();
    const int fd = makeScratch(scratch);
    if (fd < 0) return {file, std::strerror(errno)};
    int error = 0;
    for (std::string_view rest = data; !error && !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            error = errno;
        else if (n == 0)
            error = EIO;
        else
            rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    // The descriptor stays open, and the scratch locked, until the file has its name (these files are
    // never stores, whose locks a close would drop).
    Written written{file, {}};
    if (!error && naming == Naming::replace && ::rename(scratch.c_str(), file.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(scratch.c_str());
        ::close(fd);
        return {file, std::strerror(error)};
    }
    if (naming == Naming::unused) {
        written = linkToUnusedName(scratch, file);
        ::unlink(scratch.c_str());
    }
    ::close(fd);  // after fsync, a close reports nothing more
    if (!written) return written;
    syncFolder(folder);
    return written;
}

bool PrivateFile::replace(const fs::path& file, std::string_view data) {
    Paths::ensurePrivateFolder(folderOf(file));
    return static_cast<bool>(write(file, data));
}

}  // namespace orvel::runtime

/*
 * Renames an unreadable file to a free, time-stamped name, and tells a file that will not open
 * from one that is missing.
 */
#include "app/learning/unreadable_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "app/runtime/utc_stamp.h"

namespace orvel::learning {

namespace fs = std::filesystem;

std::optional<fs::path> UnreadableFile::setAside(const fs::path& file, const std::string& tag) {
    const std::string stem = file.string() + "." + tag + "-" + runtime::utcFileStamp(std::chrono::system_clock::now());
    for (int suffix = 1; suffix < 1000; ++suffix) {
        const fs::path aside = suffix == 1 ? fs::path(stem) : fs::path(stem + "-" + std::to_string(suffix));
        // RENAME_NOREPLACE: an earlier file set aside is never replaced by a later one.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        // Only a taken name is worth another suffix; other errors end the search at once.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

bool UnreadableFile::existsButCannotBeOpened(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // ENOTDIR means that part of the path is not a folder, so the file cannot exist. Other errors,
    // such as EACCES, count as a file that will not open.
    return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace orvel::learning

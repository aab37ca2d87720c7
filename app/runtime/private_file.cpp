#include "app/runtime/private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/runtime/app_support_location.h"

namespace orvel::runtime {

std::optional<std::string> PrivateFile::createIfMissing(const std::filesystem::path& file) {
    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0) return std::nullopt;
    if (errno != ENOENT) return std::string(std::strerror(errno));

    // mkstemp makes the scratch file with mode 0600 whatever the umask.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    std::string scratch = (folder / ("." + file.filename().string() + ".new-XXXXXX")).string();
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    std::optional<std::string> error;
    // link() never replaces: a file another creator put there first is kept as it is.
    if (::link(scratch.c_str(), file.c_str()) != 0 && errno != EEXIST) error = std::strerror(errno);
    ::unlink(scratch.c_str());
    return error;
}

bool PrivateFile::replace(const std::filesystem::path& file, std::string_view data) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    Paths::ensurePrivateFolder(folder);
    std::string scratch = (folder / ("." + file.filename().string() + ".new-XXXXXX")).string();
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0) return false;
    bool written = true;
    for (std::string_view rest = data; written && !rest.empty();) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        written = n > 0;
        if (written) rest.remove_prefix(static_cast<std::size_t>(n));
    }
    written = written && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(scratch.c_str(), file.c_str()) != 0) {
        ::unlink(scratch.c_str());
        return false;
    }
    return true;
}

}  // namespace orvel::runtime

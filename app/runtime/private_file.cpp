#include "app/runtime/private_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/runtime/app_support_location.h"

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

}  // namespace

std::optional<std::string> PrivateFile::createIfMissing(const fs::path& file) {
    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0) return std::nullopt;
    if (errno != ENOENT) return std::string(std::strerror(errno));

    // mkstemp makes the scratch file with mode 0600 whatever the umask.
    std::string scratch = (folderOf(file) / ("." + file.filename().string() + ".new-XXXXXX")).string();
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0) return std::string(std::strerror(errno));
    ::close(fd);
    std::optional<std::string> error;
    // link() never replaces: a file another creator put there first is kept as it is.
    if (::link(scratch.c_str(), file.c_str()) != 0 && errno != EEXIST) error = std::strerror(errno);
    ::unlink(scratch.c_str());
    return error;
}

PrivateFile::Written PrivateFile::write(const fs::path& file, std::string_view data, Naming naming) {
    const fs::path folder = folderOf(file);
    std::string scratch = (folder / ("." + file.filename().string() + ".new-XXXXXX")).string();
    // mkostemp makes the scratch file with mode 0600 whatever the umask.
    const int fd = ::mkostemp(scratch.data(), O_CLOEXEC);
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
    if (::close(fd) != 0 && !error) error = errno;
    Written written{file, {}};
    if (!error && naming == Naming::replace && ::rename(scratch.c_str(), file.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(scratch.c_str());
        return {file, std::strerror(error)};
    }
    if (naming == Naming::unused) {
        written = linkToUnusedName(scratch, file);
        ::unlink(scratch.c_str());
        if (!written) return written;
    }
    syncFolder(folder);
    return written;
}

bool PrivateFile::replace(const fs::path& file, std::string_view data) {
    Paths::ensurePrivateFolder(folderOf(file));
    return static_cast<bool>(write(file, data));
}

}  // namespace orvel::runtime

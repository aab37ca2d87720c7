// A full disk made for real: a small tmpfs mounted over a scratch folder of the test's own, filled to
// its last byte by a filler file and given its space back by removing it. Mounting needs root (CI runs
// the suite as root); a test asks `mounted()` and skips with `kNeedsRoot` when it could not mount.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace orvel::testsupport {

class FilledTmpfs {
public:
    static constexpr const char* kNeedsRoot = "mounting a tmpfs to fill needs root";

    // `folder` is created (and emptied) and the tmpfs of `size` (mount's notation, "2m") mounted on it.
    explicit FilledTmpfs(std::filesystem::path folder, const std::string& size = "2m") : folder_(std::move(folder)) {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
        std::filesystem::create_directories(folder_, error);
        mounted_ = ::geteuid() == 0 &&
                   ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
    }
    ~FilledTmpfs() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    FilledTmpfs(const FilledTmpfs&) = delete;
    FilledTmpfs& operator=(const FilledTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& folder() const { return folder_; }

    // Writes the filler until the file system refuses one more byte, then gives back `leaving` bytes
    // (whole pages on a tmpfs), so that a longer write is cut short.
    void fill(std::size_t leaving = 0) {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const std::vector<char> block(64 * 1024, 'x');
        for (std::size_t size : {block.size(), std::size_t{4096}, std::size_t{1}})
            while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {}
        const off_t size = ::lseek(fd, 0, SEEK_END);
        if (leaving > 0 && size > static_cast<off_t>(leaving))
            (void)!::ftruncate(fd, size - static_cast<off_t>(leaving));
        ::close(fd);
    }
    // The space back, as when the user deletes something.
    void makeRoom() {
        std::error_code error;
        std::filesystem::remove(filler(), error);
    }

private:
    std::filesystem::path filler() const { return folder_ / ".filler"; }

    std::filesystem::path folder_;
    bool mounted_ = false;
};

}  // namespace orvel::testsupport

// A small tmpfs of its own mounted over a scratch folder, for the faults a user meets on a real
// disk: filled to the last byte by a file, freed again, turned read-only and writable again.
// Mounting needs root (the suite runs as root); `available()` says whether this process can.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace orvel::testsupport {

class SmallDisk {
public:
    static constexpr const char* kNeedsRoot = "mounting a small tmpfs needs root";
    static bool available() { return ::geteuid() == 0; }

    explicit SmallDisk(const std::string& size = "2m") {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvel-small-disk-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        mount(size);
    }
    // Mounted over `folder` (emptied, or created when missing), such as an application's data folder.
    explicit SmallDisk(const std::filesystem::path& folder, const std::string& size = "2m") : folder_(folder) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        std::filesystem::create_directories(folder_, ec);
        mount(size);
    }

private:
    void mount(const std::string& size) {
        const std::string options = "size=" + size + ",mode=0700";
        mounted_ =
            available() && ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }

public:
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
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
    void free() {
        std::error_code ec;
        std::filesystem::remove(filler(), ec);
    }
    bool setReadOnly(bool readOnly) {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return ::mount(nullptr, folder_.c_str(), nullptr, flags, nullptr) == 0;
    }

private:
    std::filesystem::path filler() const { return folder_ / ".filler"; }
    std::filesystem::path folder_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace orvel::testsupport

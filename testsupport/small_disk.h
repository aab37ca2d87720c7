// A small tmpfs of its own mounted over a scratch folder, for the faults a user meets on a real
// disk: filled to the last byte by a file, freed again, turned read-only and writable again.
// Mounting needs root (the suite runs as root); `available()` says whether this process can.
#pragma once

#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace orvel::testsupport {

class SmallDisk {
public:
    static bool available() { return ::geteuid() == 0; }

    explicit SmallDisk(const std::string& size = "2m") {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvel-small-disk-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        mount(size);
    }
    // Mounted over `folder` (created when missing), such as an application's data folder.
    SmallDisk(const std::filesystem::path& folder, const std::string& size) : folder_(folder) {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        mount(size);
    }

private:
    void mount(const std::string& size) {
        const std::string options = "size=" + size + ",mode=0700";
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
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

    // Writes a file until the disk refuses another byte.
    void fill() {
        std::ofstream out(filler(), std::ios::binary | std::ios::app);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {}
        out.close();
        // The last partial block: byte by byte.
        std::ofstream tail(filler(), std::ios::binary | std::ios::app);
        while (tail.put('x') && tail.flush()) {}
    }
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

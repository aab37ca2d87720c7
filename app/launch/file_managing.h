// The few file operations the shell's one-time file work needs, behind an interface so a test can
// make one of them fail.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvel::launch {

class FileManaging {
public:
    virtual ~FileManaging() = default;
    // Names in a folder, sorted; nothing when the folder cannot be listed (missing, not a folder).
    virtual std::optional<std::vector<std::string>> contentsOfDirectory(const std::filesystem::path& folder) const = 0;
    virtual bool fileExists(const std::filesystem::path& path) const = 0;
    // Each returns an error description, or nothing on success.
    virtual std::optional<std::string> removeItem(const std::filesystem::path& path) = 0;
    virtual std::optional<std::string> moveItem(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

class SystemFileManager final : public FileManaging {
public:
    std::optional<std::vector<std::string>> contentsOfDirectory(const std::filesystem::path& folder) const override;
    bool fileExists(const std::filesystem::path& path) const override;
    std::optional<std::string> removeItem(const std::filesystem::path& path) override;
    std::optional<std::string> moveItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
};

}  // namespace orvel::launch

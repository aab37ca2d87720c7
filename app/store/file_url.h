// File URLs as the history row stores them ("file:///home/me/.../Recordings/<UUID>.wav"), and the
// standardized paths by which recordings are compared.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::store {

struct FileURL {
    // The absolute-string form of a file URL for an absolute path; bytes outside the unreserved
    // set and "/" are percent-encoded, so the text round-trips any file name.
    static std::string absoluteString(const std::filesystem::path& path);
    // The path of a "file://" URL (empty or "localhost" host), percent-decoded; none for anything
    // else (another scheme, a relative path, a broken escape).
    static std::optional<std::filesystem::path> path(std::string_view url);
    // The path with "." and ".." components resolved and no trailing separator (no file-system access).
    static std::filesystem::path standardized(const std::filesystem::path& path);
};

}  // namespace orvel::store

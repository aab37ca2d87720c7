#include "app/launch/file_managing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvel::launch {

namespace fs = std::filesystem;

std::optional<std::vector<std::string>> SystemFileManager::contentsOfDirectory(const fs::path& folder) const {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return std::nullopt;
    std::vector<std::string> names;
    for (fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return std::nullopt;
        names.push_back(it->path().filename().string());
    }
    // The directory's own order is arbitrary; sorting makes "the first match" the same every run.
    std::sort(names.begin(), names.end());
    return names;
}

bool SystemFileManager::fileExists(const fs::path& path) const {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

std::optional<std::string> SystemFileManager::removeItem(const fs::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error) return error.message();
    return std::nullopt;
}

std::optional<std::string> SystemFileManager::moveItem(const fs::path& from, const fs::path& to) {
    // rename(2) would silently replace an empty folder at the destination; refuse like a file
    // manager does, so a move never overwrites anything.
    if (fileExists(to)) return "an item already exists at " + to.string();
    if (std::rename(from.c_str(), to.c_str()) != 0) return std::strerror(errno);
    return std::nullopt;
}

}  // namespace orvel::launch

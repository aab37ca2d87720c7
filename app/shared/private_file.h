// Creating a store file readable by the user only without ever opening the store's own path.
// Closing any descriptor of a file drops every POSIX lock the process holds on it, including the
// locks of SQLite connections already open on it; so a store file is made under a scratch name,
// closed, and only then linked into place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvel {

struct PrivateFile {
    // Leaves an existing file alone. None on success (or when another creator won the race), else
    // the system's description of what failed.
    static std::optional<std::string> createIfMissing(const std::filesystem::path& file);
};

}  // namespace orvel

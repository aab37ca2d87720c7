// Files readable by the user only: creating a store file without ever opening the store's own path,
// and replacing a small file's contents at once.
// Closing any descriptor of a file drops every POSIX lock the process holds on it, including the
// locks of SQLite connections already open on it; so a store file is made under a scratch name,
// closed, and only then linked into place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::runtime {

struct PrivateFile {
    // Leaves an existing file alone. None on success (or when another creator won the race), else
    // the system's description of what failed.
    static std::optional<std::string> createIfMissing(const std::filesystem::path& file);
    // Writes `data` to a scratch file (mode 0600) in the same folder, syncs it and renames it over
    // `file`, so a reader sees the old contents or the new, never a part; the folder is made
    // private when missing. False when any step failed (the file is then as it was).
    static bool replace(const std::filesystem::path& file, std::string_view data);
};

}  // namespace orvel::runtime

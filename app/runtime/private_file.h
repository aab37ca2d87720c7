// Files readable by the user only: creating a store file without ever opening the store's own path,
// and the one atomic write every private file of the application goes through (settings, backups and
// their safety copies, the diagnostics report, the learner's files, the bridge's hand-over).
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

    // How a write takes its name: over a file of that name, or only a name nobody has used yet (the
    // one asked for, else "<stem>-2<extension>", "-3" and so on).
    enum class Naming { replace, unused };
    struct Written {
        std::filesystem::path file;  // the name the bytes took
        std::string failure;         // empty on success, else the system's description
        explicit operator bool() const { return failure.empty(); }
    };
    // Writes `data` whole to a scratch file (mode 0600) in the target's folder, syncs it to the disk,
    // and only then gives it the name, and syncs the folder so the name survives a crash: a reader
    // sees the old contents or the new, never a part, and a failed step leaves the target as it was.
    // The folder must exist. Scratch files of the application's own exports, safety copies and
    // settings that a writer killed midway left in the folder are removed first (a live writer's own
    // is locked and kept).
    static Written write(const std::filesystem::path& file, std::string_view data, Naming naming = Naming::replace);
    // write() into a folder that is made private (0700) when missing; false when any step failed.
    static bool replace(const std::filesystem::path& file, std::string_view data);
};

}  // namespace orvel::runtime

// A learner's file that does not read (it will not open, or it does not parse) is kept for the user to
// recover by hand, under a name of its own each time, and never written over.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvel::learning {

struct UnreadableFile {
    // Moves `file` to "<file>.<tag>-<UTC stamp>" (else "-2", "-3"…), never over an existing file; the
    // new name, or none when it could not be moved, and then nothing may be written in its place.
    static std::optional<std::filesystem::path> setAside(const std::filesystem::path& file, const std::string& tag);
    // Whether `file` exists but cannot be opened for reading (a missing file is no such case).
    static bool existsButCannotBeOpened(const std::filesystem::path& file);
};

}  // namespace orvel::learning

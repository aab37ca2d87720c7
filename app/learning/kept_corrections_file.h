// The corrections the dictionary could not take yet (another copy held it, the backup failed, the
// store would not open), kept in a file readable by the user only, so that a quit or a crash does
// not lose them and the next launch writes them.
#pragma once

#include <filesystem>
#include <vector>

#include "app/learning/dictation_edit_learner.h"

namespace orvel::learning {

struct KeptCorrectionsFile {
    static constexpr const char* kFileName = "learning-kept-corrections.json";

    // What the file keeps; empty when there is no file. A file that does not read as corrections is
    // moved aside (".unreadable-<UTC stamp>", a new name each time) for the user to recover by hand,
    // and reads as empty.
    static std::vector<TermCorrection> read(const std::filesystem::path& file);
    // Replaces the file with `corrections`, or removes it when there are none; false when that failed.
    static bool write(const std::filesystem::path& file, const std::vector<TermCorrection>& corrections);
};

}  // namespace orvel::learning

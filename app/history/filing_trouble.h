// Why a folder refuses the history's writes, told in the user's words: a full disk, a read-only
// folder, one that belongs to another account, or a file where the folder should be. SQLite's own
// text says "disk I/O error" or "unable to open database file" for all of them, so the folder itself
// is asked.
#pragma once

#include <filesystem>
#include <string>

namespace orvel::history {

enum class FilingTrouble { none, diskFull, readOnly, foreignOwner, notAFolder };

// The first of the folder and its ancestors that exists is judged.
FilingTrouble filingTroubleOf(const std::filesystem::path& folder);

// What the user is told when a dictation could not be filed and is kept, naming the folder.
std::string unfiledDictationNotice(FilingTrouble trouble, const std::filesystem::path& folder);
// What the user is told when a dictation was filed but its recording could not be: the recording is
// kept aside and added to its row once the folder takes it.
std::string recordingKeptAsideNotice(FilingTrouble trouble, const std::filesystem::path& folder);

const char* filingTroubleLogWord(FilingTrouble trouble);

}  // namespace orvel::history

// A temporary ".wav" file readable by this user only, removed when the object goes away, also when
// the decode that used it failed. It lies in this engine's own scratch folder (mode 0700), which
// lives as long as the engine: an engine that was killed leaves its folder behind, and the next
// engine to start removes it, so no recording of the user's speech stays on disk for good.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvel::engine::decoding {

// Where the engines' folders may lie, first choice first: the folder the application hands over
// ($ORVEL_ENGINE_SCRATCH_ROOT), "orvel-engine" in the session's runtime folder, and
// "orvel-engine-<uid>" in the temporary folder. A root is one folder of 0700 of this user's, holding
// one folder per running engine, each with a lock file its engine holds while it runs.
std::vector<std::string> engineScratchRoots();
// This engine's scratch folder, made on first use in the first root that is this user's own private
// folder; when none is (another account may have made the shared one), a folder of its own with an
// unguessable name, "orvel-engine-<uid>-XXXXXX", straight in the temporary folder. Empty only when
// even that cannot be made.
const std::string& engineScratchFolder();
// Removes the folders of engines that no longer run (their lock is free), with what they hold;
// called once as the engine starts. Returns how many were removed.
int removeScratchOfEnginesGone();
// Removes this engine's own scratch folder, as the engine ends in order.
void removeOwnScratchFolder();

class TempWavFile {
public:
    // Creates an empty file in the engine's scratch folder; `path()` is empty when that failed.
    TempWavFile();
    ~TempWavFile();
    TempWavFile(const TempWavFile&) = delete;
    TempWavFile& operator=(const TempWavFile&) = delete;

    const std::string& path() const { return path_; }
    bool valid() const { return !path_.empty(); }
    // Appends raw bytes; false when the write failed.
    bool append(std::string_view bytes);

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace orvel::engine::decoding

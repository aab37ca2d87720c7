// A temporary ".wav" file readable by this user only, removed when the object goes away, also when
// the decode that used it failed. It lies in this engine's own scratch folder (mode 0700), which
// lives as long as the engine: an engine that was killed leaves its folder behind, and the next
// engine to start removes it, so no recording of the user's speech stays on disk for good.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvel::engine::decoding {

// "orvel-engine-<uid>" in the temporary folder: one folder of 0700 per user, holding one folder per
// running engine, each with a lock file its engine holds while it runs.
std::string engineScratchRoot();
// This engine's scratch folder, made on first use; empty when it cannot be made safely (the root is
// not this user's own private folder).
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
    // Writes float samples as a 16 kHz 16-bit recording; an error message, or nothing.
    std::optional<std::string> writeSamples(std::span<const float> samples, int rate);

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace orvel::engine::decoding

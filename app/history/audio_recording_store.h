// The recordings archive: kept recordings as "<UUID>.wav" files in "Recordings/" of the data folder,
// and the staged audio of dictations still being decoded in "Recordings/Unfinished/". It owns the
// on-disk layout and is the only code that deletes a recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/history/audio_retention_preference.h"
#include "app/runtime/clock.h"
#include "app/runtime/random_id.h"

namespace orvel::history {

struct RecordingEntry {
    std::filesystem::path url;
    std::int64_t bytes = 0;
    runtime::WallTime created;
};

struct RecordingDeletion {
    std::filesystem::path url;
    std::int64_t bytes = 0;
};

struct RecordingTally {
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    bool operator==(const RecordingTally&) const = default;
};

class AudioRecordingStore {
public:
    static constexpr const char* kRecordingsFolderName = "Recordings";
    static constexpr const char* kUnfinishedFolderName = "Unfinished";
    static constexpr const char* kAsideFolderName = "Aside";

    // Runs a staged recording's flush to the disk off the caller's thread.
    using FlushBehind = std::function<void(std::function<void()> flush)>;
    // `flushBehind`: where a staged recording's flush runs (live: a thread of its own).
    explicit AudioRecordingStore(std::filesystem::path directory, FlushBehind flushBehind = {});

    // "<data folder>/Recordings", located without the test-process redirection of the data folder.
    static std::filesystem::path applicationSupportDirectory();
    // A second recordings folder off the data folder's disk, for the audio of dictations that could
    // not be filed: "$XDG_RUNTIME_DIR/orvel/Recordings" when the runtime folder is set.
    static std::optional<std::filesystem::path> spareDirectory();

    // Brings the staged recordings of `spare` into this store's staging folder (copied, then
    // removed there); answers how many came over. One that does not fit stays where it is.
    int adoptStagedFrom(const AudioRecordingStore& spare) const;
    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path unfinishedDirectory() const { return directory_ / kUnfinishedFolderName; }
    // Recordings of filed rows that another archive refused, each named for its row
    // ("Aside/<row UUID>.wav"): a later run joins each to its row instead of filing it anew.
    std::filesystem::path asideDirectory() const { return directory_ / kAsideFolderName; }

    // Writes the bytes atomically under a fresh "<UUID>.wav"; none (logged) on failure.
    std::optional<std::filesystem::path> write(std::span<const std::uint8_t> data) const;
    // Stages the audio of a dictation in flight under "Unfinished/<UUID>.wav": answers once the bytes
    // are written and named, with their flush to the disk still to follow off this thread.
    std::optional<std::filesystem::path> writeUnfinished(std::span<const std::uint8_t> data) const;
    // Writes the recording of row `rowID` into the aside folder, atomically; none (logged) on failure.
    std::optional<std::filesystem::path> writeAside(const runtime::Uuid& rowID,
                                                    std::span<const std::uint8_t> data) const;
    struct AsideRecording {
        runtime::Uuid rowID;
        std::filesystem::path url;
    };
    std::vector<AsideRecording> allAsideOldestFirst() const;

    // What a dictation staged at a quit had typed into its field before the end, kept beside its
    // staged audio ("<UUID>.typed", the user's only): the launch that recovers it says the end is
    // in History and not in the field.
    static bool noteTypedBeforeTheEnd(const std::filesystem::path& staged, const std::string& typed);
    static std::optional<std::string> typedBeforeTheEnd(const std::filesystem::path& staged);
    static void forgetTypedBeforeTheEnd(const std::filesystem::path& staged);
    // Removes the notes whose staged audio is gone (filed, or deleted by the retention choice).
    void forgetTypedNotesWithoutAudio() const;

    std::vector<RecordingEntry> allRecordingsOldestFirst() const;
    std::vector<RecordingEntry> allUnfinishedOldestFirst() const;

    // Staged recordings the retention choice no longer allows, oldest first.
    std::vector<RecordingDeletion> unfinishedDeletions(AudioRetentionPreference retention, runtime::WallTime now) const;
    // Staged recordings the launch recovery should transcribe: every one, oldest first, whatever its
    // age (the retention choice applies to a recording once its row is filed).
    std::vector<std::filesystem::path> recoverableUnfinished(AudioRetentionPreference retention,
                                                             runtime::WallTime now) const;

    // Removes one recording; refuses (and logs) anything the guard refuses.
    bool deleteRecording(const std::filesystem::path& url) const;
    // A ".wav" file inside the Recordings folder once symbolic links and ".." are resolved.
    bool isSafeToDelete(const std::filesystem::path& url) const;

    // A write still in progress touches its hidden file continuously; one untouched this long was
    // cut short by a crash.
    static constexpr runtime::Seconds kAbandonedPartialWriteAge{60.0};
    // Removes the hidden ".<UUID>.partial" files of writes a crash cut short, in both folders (at
    // launch); answers what it removed.
    std::vector<std::filesystem::path> sweepAbandonedPartialWrites(runtime::WallTime now) const;

    // Size of a regular file, or none.
    static std::optional<std::int64_t> size(const std::filesystem::path& url);
    // The file's modification time: recordings are written once and never changed, so it is the
    // moment the recording was kept, and unlike a birth time every Linux file system reports it.
    static std::optional<runtime::WallTime> creationDate(const std::filesystem::path& url);

private:
    // Under `finalName` (replacing a file of that name) or a fresh UUID.
    // `behind`: answers once the bytes are written and named, and hands their flush to `flushBehind_`.
    std::optional<std::filesystem::path> writeAtomically(const std::filesystem::path& folder,
                                                         std::span<const std::uint8_t> data,
                                                         const std::optional<std::string>& finalName = {},
                                                         bool behind = false) const;
    // Into the staging folder, flushed before it answers or behind (`flushBehind`); none (logged) on failure.
    std::optional<std::filesystem::path> stage(std::span<const std::uint8_t> data, bool flushBehind) const;
    std::optional<std::filesystem::path> safeDeletionPath(const std::filesystem::path& url) const;
    static std::vector<RecordingEntry> listing(const std::filesystem::path& folder);

    std::filesystem::path directory_;
    FlushBehind flushBehind_;
};

}  // namespace orvel::history

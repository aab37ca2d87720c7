/*
 * Stores dictation audio as .wav files in three folders: kept recordings, staged ones not yet
 * filed, and copies set aside under their row's identifier. The writers share one path, which
 * fills a hidden partial file and then renames it, so the listings, which skip hidden names, meet
 * finished files only. Listings come back oldest first by modification time. Deleting a recording
 * goes through one path check that confines it to the store's folder; leftovers of interrupted
 * writes are swept separately, by age.
 */
#include "app/history/audio_recording_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "app/history/history_data_folder.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/private_file.h"
#include "app/runtime/logger.h"
#include "app/runtime/random_id.h"
#include "app/store/file_url.h"
#include "app/runtime/xdg_paths.h"

namespace orvel::history {

namespace fs = std::filesystem;

namespace {

const runtime::Logger& audioLogger() {
    static const runtime::Logger logger(runtime::kSharedSubsystem, "audio");
    return logger;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// Accepts ".WAV" and other mixtures of case as well.
bool hasWavExtension(const fs::path& path) { return lowercased(path.extension().string()) == ".wav"; }

// The system's description of the last failure; a folder that could not be made may leave no errno.
std::string errnoText(int error) { return error == 0 ? "the folder could not be created" : std::strerror(error); }

// write() may take fewer bytes than asked, so it is repeated from where it stopped, and again
// after a signal. On another failure errno is left for the caller.
bool writeAll(int fd, std::span<const std::uint8_t> data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Flushing a file does not make its name durable; the folder that holds the name has to be flushed
// too. This is best effort: a failure is not reported.
void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

runtime::WallTime fromTimespec(const struct timespec& time) {
    return runtime::WallTime(std::chrono::duration_cast<runtime::WallTime::duration>(
        std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

}  // namespace

AudioRecordingStore::AudioRecordingStore(fs::path directory, FlushBehind flushBehind)
    : directory_(std::move(directory)), flushBehind_(std::move(flushBehind)) {
    // By default the flush runs on a detached thread, which may outlive the store; the work handed
    // to it must therefore own what it uses. A function given by the caller takes its place.
    if (!flushBehind_) flushBehind_ = [](std::function<void()> flush) { std::thread(std::move(flush)).detach(); };
}

fs::path AudioRecordingStore::applicationSupportDirectory() {
    return HistoryDataFolder::applicationSupport() / kRecordingsFolderName;
}

// None when the system offers no runtime folder; the caller then has no second place.
std::optional<fs::path> AudioRecordingStore::spareDirectory() {
    const auto runtimeFolder = runtime::Paths::runtimeDir();
    if (!runtimeFolder) return std::nullopt;
    return *runtimeFolder / "orvel" / kRecordingsFolderName;
}

// Moves staged recordings over from another store by copy and delete. A file that cannot be read
// or copied is skipped and its original stays, so a later call can try it again.
int AudioRecordingStore::adoptStagedFrom(const AudioRecordingStore& spare) const {
    int adopted = 0;
    for (const RecordingEntry& entry : spare.allUnfinishedOldestFirst()) {
        std::ifstream in(entry.url, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        // The iterators read past the stream's own state, so this mainly catches a file that could
        // not be opened.
        if (!in.good() && !in.eof()) continue;
        // A file without a byte holds nothing to recover; it is passed over and not removed.
        if (bytes.empty()) continue;
        // Flushed before the original is removed.
        const std::optional<fs::path> copied = stage(bytes, false);
        if (!copied) continue;
        // The copy keeps the recording's time, so the recovered row is dated by it.
        std::error_code ec;
        // Listings date a recording by its modification time, which the copy would otherwise have
        // from this moment.
        fs::last_write_time(*copied, fs::last_write_time(entry.url, ec), ec);
        spare.deleteRecording(entry.url);
        ++adopted;
    }
    return adopted;
}

// Shared by the functions that save audio. Without `behind`, the order is write, flush the file,
// rename, flush the folder, so after a power loss the final name does not stand for half a file.
// On failure the partial file is removed and errno tells why.
std::optional<fs::path> AudioRecordingStore::writeAtomically(const fs::path& folder, std::span<const std::uint8_t> data,
                                                             const std::optional<std::string>& finalName,
                                                             bool behind) const {
    // Recordings are the user's voice: folders and files are the user's alone.
    if (!runtime::Paths::ensurePrivateFolder(folder)) return std::nullopt;
    // The partial file has a random name even when the final one is given, so two writes for the
    // same row do not meet in one partial file.
    const std::string name = runtime::Uuid::random().string();
    const fs::path finalPath = folder / (finalName.value_or(name) + ".wav");
    // Hidden and without the ".wav" extension: a listing never sees a half-written file.
    const fs::path partialPath = folder / ("." + name + ".partial");
    // O_EXCL refuses a name that already exists instead of writing into it, and 0600 keeps other
    // users out from the first moment.
    const int fd = ::open(partialPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    // With `behind` the flush is skipped here and handed on after the rename.
    const bool written = writeAll(fd, data) && (behind || ::fsync(fd) == 0);
    // Saved at once, because close() may overwrite it.
    const int writeError = errno;
    ::close(fd);
    if (!written || ::rename(partialPath.c_str(), finalPath.c_str()) != 0) {
        // If the data was written, the rename failed and errno is its own; otherwise the saved one
        // counts.
        const int error = written ? errno : writeError;
        ::unlink(partialPath.c_str());
        // Put back after unlink(), which may change it; the callers log errno.
        errno = error;
        return std::nullopt;
    }
    if (behind) {
        // Written and named, the file outlives a crash of the application; its flush to the disk
        // follows, by a descriptor of its own that only reads (one open for writing would keep the
        // file system from being made read-only). A file taken back before then has nothing to flush.
        flushBehind_([finalPath, folder] {
            const int flushing = ::open(finalPath.c_str(), O_RDONLY | O_CLOEXEC);
            if (flushing >= 0) {
                const bool flushed = ::fsync(flushing) == 0;
                const int error = errno;
                ::close(flushing);
                if (!flushed)
                    audioLogger().error("Could not flush a staged dictation's audio to the disk: " + errnoText(error));
            }
            // Done even when the file could not be opened or flushed: the folder's names are a
            // matter of their own.
            syncFolder(folder);
        });
        return finalPath;
    }
    syncFolder(folder);
    return finalPath;
}

std::optional<fs::path> AudioRecordingStore::write(std::span<const std::uint8_t> data) const {
    // Cleared first, so that a failure which sets no errno is not logged with the message of an
    // earlier, unrelated one.
    errno = 0;
    std::optional<fs::path> url = writeAtomically(directory_, data);
    if (!url) audioLogger().error("Could not save this dictation's audio: " + errnoText(errno));
    return url;
}

// The row's identifier becomes the file name, and the aside listing reads it back from there. A
// second write for the same row replaces the first file through the rename.
std::optional<fs::path> AudioRecordingStore::writeAside(const runtime::Uuid& rowID,
                                                        std::span<const std::uint8_t> data) const {
    errno = 0;
    std::optional<fs::path> url = writeAtomically(asideDirectory(), data, rowID.string());
    if (!url) audioLogger().error("Could not keep aside a filed dictation's audio: " + errnoText(errno));
    return url;
}

std::vector<AudioRecordingStore::AsideRecording> AudioRecordingStore::allAsideOldestFirst() const {
    std::vector<AsideRecording> aside;
    for (const RecordingEntry& entry : listing(asideDirectory())) {
        // A file not named for a row belongs to none: left alone.
        if (auto rowID = runtime::Uuid::parse(entry.url.stem().string())) aside.push_back({*rowID, entry.url});
    }
    return aside;
}

namespace {
// The note lies beside its audio under the same stem: "a.wav" has "a.typed". The listings pass it
// over because of its extension.
fs::path typedNoteOf(const fs::path& staged) { return fs::path(staged).replace_extension(".typed"); }
}  // namespace

bool AudioRecordingStore::noteTypedBeforeTheEnd(const fs::path& staged, const std::string& typed) {
    return static_cast<bool>(runtime::PrivateFile::write(typedNoteOf(staged), typed));
}

// No note gives no value, while an empty note gives an empty string; a caller can tell the two
// apart.
std::optional<std::string> AudioRecordingStore::typedBeforeTheEnd(const fs::path& staged) {
    std::ifstream in(typedNoteOf(staged), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A note that does not exist is no error here.
void AudioRecordingStore::forgetTypedBeforeTheEnd(const fs::path& staged) {
    std::error_code ec;
    fs::remove(typedNoteOf(staged), ec);
}

// Removes notes whose audio is gone. A missing folder sets the error code and ends the loop before
// it starts.
void AudioRecordingStore::forgetTypedNotesWithoutAudio() const {
    std::error_code ec;
    for (fs::directory_iterator it(unfinishedDirectory(), ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& note = it->path();
        if (note.extension() != ".typed") continue;
        std::error_code missing;
        // The note goes only when the audio is known to be absent; if the check itself fails, it
        // stays.
        if (!fs::exists(fs::path(note).replace_extension(".wav"), missing) && !missing) fs::remove(note, missing);
    }
}

std::optional<fs::path> AudioRecordingStore::writeUnfinished(std::span<const std::uint8_t> data) const {
    // Staged at the release, before the text is sent: a flush there waited on a busy disk (0.2 to
    // 0.7 s beside large writes), and the text with it.
    return stage(data, true);
}

// Staging from this process flushes behind the caller's back, whereas adoption asks for the flush
// first, because it deletes its source next.
std::optional<fs::path> AudioRecordingStore::stage(std::span<const std::uint8_t> data, bool flushBehind) const {
    errno = 0;
    std::optional<fs::path> url = writeAtomically(unfinishedDirectory(), data, std::nullopt, flushBehind);
    if (!url) audioLogger().error("Could not stage this dictation's audio: " + errnoText(errno));
    return url;
}

// A folder that is missing or unreadable gives an empty list, and an error midway gives the
// entries found so far.
std::vector<RecordingEntry> AudioRecordingStore::listing(const fs::path& folder) {
    std::vector<RecordingEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name.front() == '.' || !hasWavExtension(path)) continue;
        const std::optional<std::int64_t> bytes = size(path);
        // No size means not a regular file, or one that vanished since the folder was read; either
        // is left out.
        if (!bytes) continue;
        // A file whose date cannot be read counts as the oldest.
        entries.push_back({path, *bytes, creationDate(path).value_or(runtime::WallTime::min())});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RecordingEntry& a, const RecordingEntry& b) { return a.created < b.created; });
    return entries;
}

std::vector<RecordingEntry> AudioRecordingStore::allRecordingsOldestFirst() const { return listing(directory_); }

std::vector<RecordingEntry> AudioRecordingStore::allUnfinishedOldestFirst() const {
    return listing(unfinishedDirectory());
}

// Picks the staged files that a retention choice would remove, and deletes nothing itself.
// "Forever" picks none and "off" picks each one; otherwise a file must be older than the window,
// and one exactly at the cutoff is kept.
std::vector<RecordingDeletion> AudioRecordingStore::unfinishedDeletions(AudioRetentionPreference retention,
                                                                        runtime::WallTime now) const {
    std::vector<RecordingDeletion> chosen;
    if (retention == AudioRetentionPreference::forever) return chosen;
    const std::optional<runtime::Seconds> window = AudioRetention::ageWindow(retention);
    const runtime::WallTime cutoff =
        window ? now - std::chrono::duration_cast<runtime::WallTime::duration>(*window) : runtime::WallTime::max();
    for (const RecordingEntry& entry : allUnfinishedOldestFirst()) {
        if (retention == AudioRetentionPreference::off || entry.created < cutoff)
            chosen.push_back({entry.url, entry.bytes});
    }
    return chosen;
}

std::vector<fs::path> AudioRecordingStore::recoverableUnfinished(AudioRetentionPreference retention,
                                                                 runtime::WallTime now) const {
    // A staged recording is the only copy of a dictation that never reached History: it is tried
    // whatever its age and the retention choice, and taken back only once its row is filed.
    (void)retention;
    (void)now;
    std::vector<fs::path> urls;
    for (const RecordingEntry& entry : allUnfinishedOldestFirst()) urls.push_back(entry.url);
    return urls;
}

// Gives the path to unlink, or none when it is not an absolute .wav path below the store's folder.
// With the folder at /d/Recordings, "/d/Recordings/a.wav" becomes "a.wav" relative to it and
// passes. "/d/Recordings2/a.wav" becomes "../Recordings2/a.wav" and is refused: the comparison
// goes by components, not by characters.
std::optional<fs::path> AudioRecordingStore::safeDeletionPath(const fs::path& url) const {
    const fs::path candidate = store::FileURL::standardized(url);
    if (!candidate.is_absolute() || !hasWavExtension(candidate)) return std::nullopt;
    std::error_code ec;
    // Resolved like the candidate's parent below; if only one side were, a linked data folder
    // would make its own recordings look foreign.
    const fs::path folder = fs::weakly_canonical(directory_, ec);
    if (ec) return std::nullopt;
    // The parent is resolved through its symbolic links, so a linked folder inside Recordings cannot
    // lead a deletion elsewhere. The last component stays as named: removing a link removes the link.
    const fs::path parent = fs::weakly_canonical(candidate.parent_path(), ec);
    if (ec) return std::nullopt;
    const fs::path resolved = parent / candidate.filename();
    const fs::path relative = resolved.lexically_relative(folder);
    if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
    return resolved;
}

bool AudioRecordingStore::isSafeToDelete(const fs::path& url) const { return safeDeletionPath(url).has_value(); }

// Unlinks the resolved path that passed the check, not the one given. False covers both a refusal
// and a failed removal, and each is logged.
bool AudioRecordingStore::deleteRecording(const fs::path& url) const {
    const std::optional<fs::path> path = safeDeletionPath(url);
    if (!path) {
        audioLogger().error("Refused to delete a path outside Recordings/ or not a .wav");
        return false;
    }
    // unlink, not a recursive removal: a folder that happens to end in ".wav" is never emptied.
    if (::unlink(path->c_str()) != 0) {
        audioLogger().error("Could not remove an expired recording: " + errnoText(errno));
        return false;
    }
    return true;
}

// Clears what a crash between creating and renaming a partial file leaves behind, in the three
// folders; one that does not exist is skipped. Returns the paths that were really removed.
std::vector<fs::path> AudioRecordingStore::sweepAbandonedPartialWrites(runtime::WallTime now) const {
    std::vector<fs::path> removed;
    for (const fs::path& folder : {directory_, unfinishedDirectory(), asideDirectory()}) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // ".partial" has 8 characters and the leading dot is one more, so a name needs at
            // least 10 to have something between them.
            if (name.size() <= 9 || name[0] != '.' || !name.ends_with(".partial")) continue;
            struct stat info {};
            // lstat: a link under that name is removed as a link, never followed.
            if (::lstat(it->path().c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) continue;
            // A young partial file may belong to a write still going on, whose rename would fail
            // without it.
            if (now - fromTimespec(info.st_mtim) < kAbandonedPartialWriteAge) continue;
            if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
        }
    }
    return removed;
}

// Follows links and accepts regular files only, so a folder named "x.wav" has no size and stays
// out of the listings.
std::optional<std::int64_t> AudioRecordingStore::size(const fs::path& url) {
    struct stat info {};
    if (::stat(url.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

// This is the modification time; whatever rewrites or copies a recording must carry it over, or
// its age starts anew.
std::optional<runtime::WallTime> AudioRecordingStore::creationDate(const fs::path& url) {
    struct stat info {};
    if (::stat(url.c_str(), &info) != 0) return std::nullopt;
    return fromTimespec(info.st_mtim);
}

}  // namespace orvel::history

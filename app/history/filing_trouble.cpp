/*
 * Asks the file system itself what stands in the way of a write and turns the answer into one enum
 * value, which then selects a translated notice or a fixed log word. The probe only reads metadata
 * and keeps no state, so its answer is a snapshot that can be out of date by the next write. The
 * checks run from the most specific cause to the most general, and the first match wins.
 */
#include "app/history/filing_trouble.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "app/text/interface_text.h"

namespace orvel::history {

namespace {

// Blocks a full file system still shows free (its reserve, a tmpfs's last page) hold no new row.
constexpr unsigned long long kNearlyFullBytes = 64 * 1024;

// Climbs towards the root until something exists: with only /a present, /a/b/c is judged by /a. A
// lookup that fails with an error also counts as missing, since the error code is not read.
std::filesystem::path existingFolder(std::filesystem::path folder) {
    std::error_code ec;
    while (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        // The root is its own parent, so without this stop the loop would never end there.
        if (folder == folder.parent_path()) break;
        folder = folder.parent_path();
    }
    return folder;
}

}  // namespace

FilingTrouble filingTroubleOf(const std::filesystem::path& folder) {
    const std::filesystem::path judged = existingFolder(folder);
    struct stat info {};
    // stat follows symbolic links, so a link to a folder passes as a folder.
    if (::stat(judged.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) return FilingTrouble::notAFolder;
    // Tested ahead of the write checks, because a foreign folder that denies writing would
    // otherwise be reported as merely read-only.
    if (::stat(judged.c_str(), &info) == 0 && info.st_uid != ::geteuid()) return FilingTrouble::foreignOwner;
    struct statvfs volume {};
    // If the volume cannot be queried, both volume checks are skipped and the permission check
    // below decides.
    if (::statvfs(judged.c_str(), &volume) == 0) {
        if ((volume.f_flag & ST_RDONLY) != 0) return FilingTrouble::readOnly;
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize. With 4096-byte
        // units, 15 blocks give 61440 bytes and count as full, while 16 give 65536 and do not.
        const unsigned long long freeBytes =
            static_cast<unsigned long long>(volume.f_bavail) * static_cast<unsigned long long>(volume.f_frsize);
        if (freeBytes < kNearlyFullBytes) return FilingTrouble::diskFull;
    }
    // Catches what the mount flag cannot show: a writable volume whose folder permissions deny
    // writing.
    if (::access(judged.c_str(), W_OK) != 0) return FilingTrouble::readOnly;
    return FilingTrouble::none;
}

std::string unfiledDictationNotice(FilingTrouble trouble, const std::filesystem::path& folder) {
    const std::string where = folder.string();
    switch (trouble) {
        case FilingTrouble::diskFull:
            // TRANSLATORS: {0} is a folder.
            return text::fill(text::tx("The disk is full — this dictation could not be saved to History. Orvel keeps "
                                       "its text and saves it as soon as there is space again in {0}."),
                              {where});
        case FilingTrouble::readOnly:
            // TRANSLATORS: {0} is a folder.
            return text::fill(text::tx("Orvel cannot write to {0} — this dictation could not be saved to History. "
                                       "Orvel keeps its text and saves it as soon as the folder can be written again."),
                              {where});
        case FilingTrouble::foreignOwner:
            // TRANSLATORS: {0} is a folder.
            return text::fill(text::tx("Orvel cannot write to {0}: the folder belongs to another account — this "
                                       "dictation could not be saved to History. Orvel keeps its text and saves it "
                                       "as soon as the folder can be written again."),
                              {where});
        case FilingTrouble::notAFolder:
            // TRANSLATORS: {0} is a folder's path, where a file now stands.
            return text::fill(text::tx("The folder {0} is not a folder: a file has taken its place — this dictation "
                                       "could not be saved to History. Move that file away; Orvel keeps the dictation "
                                       "and saves it as soon as {0} is a folder again."),
                              {where});
        // No cause was found, so the general wording below is used.
        case FilingTrouble::none: break;
    }
    // TRANSLATORS: {0} is a folder.
    return text::fill(text::tx("This dictation could not be saved to History in {0}. Orvel keeps its text and tries "
                               "again shortly."),
                      {where});
}

std::string recordingKeptAsideNotice(FilingTrouble trouble, const std::filesystem::path& folder) {
    const std::string where = folder.string();
    // Only this cause asks the user to move something; the others, a full disk included, share the
    // wording below.
    if (trouble == FilingTrouble::notAFolder) {
        // TRANSLATORS: {0} is a folder's path, where a file now stands.
        return text::fill(text::tx("The folder {0} is not a folder: a file has taken its place — this dictation is in "
                                   "History without its recording. Move that file away; Orvel keeps the recording "
                                   "and adds it as soon as {0} is a folder again."),
                          {where});
    }
    // TRANSLATORS: {0} is a folder.
    return text::fill(text::tx("Orvel cannot write to {0} — this dictation is in History without its recording. "
                               "Orvel keeps the recording and adds it as soon as the folder can be written again."),
                      {where});
}

// Returns string literals, so the caller never frees them; none is logged as "unknown".
const char* filingTroubleLogWord(FilingTrouble trouble) {
    switch (trouble) {
        case FilingTrouble::diskFull: return "disk-full";
        case FilingTrouble::readOnly: return "read-only";
        case FilingTrouble::foreignOwner: return "foreign-owner";
        case FilingTrouble::notAFolder: return "not-a-folder";
        case FilingTrouble::none: break;
    }
    return "unknown";
}

}  // namespace orvel::history

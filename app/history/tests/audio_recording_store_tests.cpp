#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "app/history/audio_recording_store.h"
#include "app/history/tests/history_test_support.h"

namespace orvel::history {
namespace {

using namespace testing;
using P = AudioRetentionPreference;

class AudioRecordingStoreTest : public ::testing::Test {
protected:
    fs::path recordings() const { return scratch_.path() / "data" / "Recordings"; }
    AudioRecordingStore store() const { return AudioRecordingStore(recordings()); }
    std::vector<std::string> names(const std::vector<RecordingEntry>& entries) const {
        std::vector<std::string> result;
        for (const auto& entry : entries) result.push_back(entry.url.filename().string());
        return result;
    }
    fs::path staged(const std::string& name, std::chrono::seconds age) {
        const fs::path path = recordings() / "Unfinished" / name;
        writeFile(path, "staged-" + name);
        setFileTime(path, now_ - age);
        return path;
    }

    ScratchFolder scratch_;
    runtime::WallTime now_ = runtime::WallTime{} + 20000 * kDay;
};

TEST_F(AudioRecordingStoreTest, WritesCreateFoldersAndFreshUuidNamedFiles) {
    const auto data = wavBytes();
    const auto first = store().write(data);
    const auto second = store().write(data);
    const auto stagedFile = store().writeUnfinished(data);
    ASSERT_TRUE(first && second && stagedFile);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(first->parent_path(), recordings());
    EXPECT_EQ(stagedFile->parent_path(), recordings() / "Unfinished");
    EXPECT_TRUE(runtime::Uuid::parse(first->stem().string()));
    EXPECT_EQ(first->stem().string(), runtime::Uuid::parse(first->stem().string())->string());  // canonical upper case
    EXPECT_EQ(AudioRecordingStore::size(*first), static_cast<std::int64_t>(data.size()));
    // Recordings are the user's voice: readable by the user only, and no temporary file is left.
    EXPECT_EQ(fs::status(*first).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator(recordings()), fs::directory_iterator()), 3);  // 2 + Unfinished
}

// A dictation's audio is staged at the release, before its text is sent: the file is whole under its
// name at once, and only its flush to the disk, which a busy disk holds for tenths of a second, is
// left to run elsewhere. A recording filed with its row is flushed before the write answers.
TEST_F(AudioRecordingStoreTest, AStagedRecordingIsWholeAtOnceWithItsFlushLeftToRunElsewhere) {
    std::vector<std::function<void()>> flushes;
    const AudioRecordingStore staging(recordings(), [&](std::function<void()> flush) { flushes.push_back(flush); });
    const auto data = wavBytes();
    const auto staged = staging.writeUnfinished(data);
    ASSERT_TRUE(staged);
    ASSERT_EQ(flushes.size(), 1u);
    std::ifstream in(*staged, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {}), data);
    EXPECT_EQ(names(staging.allUnfinishedOldestFirst()), (std::vector<std::string>{staged->filename().string()}));
    // Taken back (its row filed) before the flush ran: the flush goes on harmlessly, nothing comes back.
    EXPECT_TRUE(staging.deleteRecording(*staged));
    flushes.front()();
    EXPECT_FALSE(fs::exists(*staged));
    EXPECT_TRUE(staging.allUnfinishedOldestFirst().empty());
    ASSERT_TRUE(staging.write(data));
    EXPECT_EQ(flushes.size(), 1u);
}

TEST_F(AudioRecordingStoreTest, FailedWriteReturnsNothingAndLeavesNoFile) {
    writeFile(recordings(), "a file where the folder should be");
    EXPECT_FALSE(store().write(wavBytes()));
    EXPECT_FALSE(store().writeUnfinished(wavBytes()));
}

TEST_F(AudioRecordingStoreTest, ListingKeepsVisibleWavFilesOnlyOldestFirst) {
    const std::pair<const char*, int> files[] = {{"B.wav", 3},     {"A.WaV", 5},     {".hidden.wav", 9},
                                                 {"notes.txt", 9}, {"C.wav.bak", 9}, {"D.wav", 1}};
    for (const auto& [name, ageDays] : files) {
        writeFile(recordings() / name);
        setFileTime(recordings() / name, now_ - ageDays * kDay);
    }
    fs::create_directories(recordings() / "folder.wav");
    staged("S.wav", kDay);
    EXPECT_EQ(names(store().allRecordingsOldestFirst()), (std::vector<std::string>{"A.WaV", "B.wav", "D.wav"}));
    EXPECT_EQ(names(store().allUnfinishedOldestFirst()), (std::vector<std::string>{"S.wav"}));
}

TEST_F(AudioRecordingStoreTest, MissingFolderGivesEmptyResults) {
    EXPECT_TRUE(store().allRecordingsOldestFirst().empty());
    EXPECT_TRUE(store().recoverableUnfinished(P::oneDay, now_).empty());
}

TEST_F(AudioRecordingStoreTest, DeletionGuardAcceptsOnlyWavFilesInsideRecordings) {
    const fs::path outside = scratch_.path() / "elsewhere";
    fs::create_directories(outside / "real");
    fs::create_directories(recordings() / "Unfinished");
    // A folder inside Recordings that is really a link to somewhere else.
    fs::create_directory_symlink(outside / "real", recordings() / "linked");
    struct Case {
        fs::path path;
        bool safe;
    };
    const Case cases[] = {
        {recordings() / "A.wav", true},
        {recordings() / "Unfinished" / "A.wav", true},
        {recordings() / "A.WAV", true},
        {recordings() / "." / "A.wav", true},
        {recordings(), false},
        {recordings() / "notes.txt", false},
        {recordings() / ".." / "default.store", false},
        {recordings() / ".." / ".." / "elsewhere" / "x.wav", false},
        {scratch_.path() / "data" / "Recordings-old" / "x.wav", false},
        {recordings() / "linked" / "x.wav", false},
        {"relative/Recordings/x.wav", false},
    };
    for (const Case& c : cases) EXPECT_EQ(store().isSafeToDelete(c.path), c.safe) << c.path;

    writeFile(outside / "real" / "x.wav", "keep me");
    EXPECT_FALSE(store().deleteRecording(recordings() / "linked" / "x.wav"));
    EXPECT_TRUE(fs::exists(outside / "real" / "x.wav"));
}

TEST_F(AudioRecordingStoreTest, DeleteRemovesSafeFilesAndReportsMissingOnes) {
    const auto kept = store().write(wavBytes());
    ASSERT_TRUE(kept);
    EXPECT_TRUE(store().deleteRecording(*kept));
    EXPECT_FALSE(fs::exists(*kept));
    EXPECT_FALSE(store().deleteRecording(*kept));  // already gone
    fs::create_directories(recordings() / "folder.wav" / "inner");
    EXPECT_FALSE(store().deleteRecording(recordings() / "folder.wav"));  // never a folder
    EXPECT_TRUE(fs::exists(recordings() / "folder.wav" / "inner"));
}

TEST_F(AudioRecordingStoreTest, StagingAgeRuleByRetention) {
    staged("old.wav", 7 * kDay + 1s);
    staged("edge.wav", 7 * kDay);
    staged("new.wav", 1 * kDay);
    auto deletionNames = [&](P retention) {
        std::vector<std::string> result;
        for (const auto& d : store().unfinishedDeletions(retention, now_)) result.push_back(d.url.filename().string());
        return result;
    };
    EXPECT_EQ(deletionNames(P::sevenDays), (std::vector<std::string>{"old.wav"}));
    EXPECT_EQ(deletionNames(P::oneDay), (std::vector<std::string>{"old.wav", "edge.wav"}));
    EXPECT_EQ(deletionNames(P::forever), std::vector<std::string>{});
    EXPECT_EQ(deletionNames(P::off).size(), 3u);
}

// Until its row is filed a staged recording is the dictation's only copy: no retention prunes it here.
TEST_F(AudioRecordingStoreTest, RecoverableUnfinishedKeepsEveryStagedDictationWhateverItsAge) {
    staged("old.wav", 40 * kDay);
    staged("new.wav", 1h);
    for (const auto retention : {P::off, P::oneDay, P::sevenDays, P::thirtyDays, P::forever}) {
        SCOPED_TRACE(AudioRetention::rawValue(retention));
        const auto recoverable = store().recoverableUnfinished(retention, now_);
        ASSERT_EQ(recoverable.size(), 2u);
        EXPECT_EQ(recoverable[0].filename(), "old.wav");
        EXPECT_EQ(recoverable[1].filename(), "new.wav");
    }
}

// Writes cut short by a crash leave hidden ".partial" files that no listing sees; a write in
// progress (touched within the last minute) and every other file are left alone.
TEST_F(AudioRecordingStoreTest, SweepRemovesOnlyAbandonedPartialWrites) {
    const auto kept = store().write(wavBytes());
    ASSERT_TRUE(kept);
    const fs::path staging = store().unfinishedDirectory();
    struct Case {
        fs::path file;
        std::chrono::seconds age;
        bool swept;
    };
    const Case cases[] = {
        {store().directory() / ".0A1B.partial", 2h, true},
        {staging / ".0C1D.partial", 61s, true},
        {staging / ".0E1F.partial", 10s, false},            // still being written
        {store().directory() / "0A1B.partial", 2h, false},  // not hidden: not one of ours
        {staging / ".notes", 2h, false},
    };
    for (const Case& c : cases) {
        writeFile(c.file);
        setFileTime(c.file, now_ - c.age);
    }
    const auto removed = store().sweepAbandonedPartialWrites(now_);
    EXPECT_EQ(removed.size(), 2u);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(c.file), !c.swept) << c.file;
    EXPECT_TRUE(fs::exists(*kept));
}

}  // namespace
}  // namespace orvel::history

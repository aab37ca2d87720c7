/*
 * Checks how an answer about recordings kept so far is carried out on real files. The tests file
 * rows through a history writer, backdate the recordings, then hand an answer to `apply` and
 * compare the returned tally, the files left on disk and two settings: the retention period and
 * the answered flag. `survey` is the read-only side, giving the count, bytes and oldest date.
 * Staged audio in the unfinished folder stays out of both.
 */
#include <gtest/gtest.h>

#include "app/history/audio_backlog_decision.h"
#include "app/history/tests/history_test_support.h"
#include "app/runtime/settings_store.h"

namespace orvel::history {
namespace {

using namespace testing;
using Answer = AudioBacklogDecision::Answer;

class AudioBacklogDecisionTest : public HistoryFixture {
protected:
    // Recordings must be kept for `rowsAged` to work: with retention off, `record` returns no
    // path, and the dereference there would be undefined.
    AudioBacklogDecisionTest() { retention_ = AudioRetentionPreference::forever; }

    // Kept recordings of rows filed with the given ages in days, oldest first.
    std::vector<fs::path> rowsAged(DictationHistoryWriter& writer, std::initializer_list<int> days) {
        std::vector<fs::path> files;
        for (const int age : days) {
            const auto kept = writer.record("row " + std::to_string(age), std::nullopt, 1, {}, {}, {},
                                            std::span<const std::uint8_t>(wavBytes()));
            // All rows are filed within moments of each other, so only this backdated file time
            // makes one recording older than another.
            setFileTime(*kept, now() - age * kDay);
            files.push_back(*kept);
        }
        return files;
    }

    runtime::InMemorySettingsStore defaults_;
};

TEST_F(AudioBacklogDecisionTest, SurveyCountsKeptRecordingsOnly) {
    EXPECT_EQ(AudioBacklogDecision::survey(audio_), AudioBacklogDecision::Survey{});
    auto writer = makeWriter();
    writer->stageUnfinishedAudio(wavBytes());
    EXPECT_EQ(AudioBacklogDecision::survey(audio_).count, 0);
    const auto files = rowsAged(*writer, {9, 2});
    const auto survey = AudioBacklogDecision::survey(audio_);
    EXPECT_EQ(survey.count, 2);
    EXPECT_EQ(survey.bytes, 2 * static_cast<std::int64_t>(wavBytes().size()));
    EXPECT_EQ(survey.oldest, AudioRecordingStore::creationDate(files[0]));
}

TEST_F(AudioBacklogDecisionTest, KeepSevenDaysStoresTheChoiceAndDeletesOlderRecordings) {
    auto writer = makeWriter();
    const auto files = rowsAged(*writer, {9, 6, 2});
    const auto removed = AudioBacklogDecision::apply(Answer::keepSevenDays, *writer, defaults_);
    // Of the ages 9, 6 and 2 days only 9 lies beyond seven, so the tally is one file and its
    // bytes.
    EXPECT_EQ(removed, (RecordingTally{1, static_cast<std::int64_t>(wavBytes().size())}));
    EXPECT_FALSE(fs::exists(files[0]));
    EXPECT_TRUE(fs::exists(files[1]) && fs::exists(files[2]));
    EXPECT_EQ(defaults_.stringValue(kAudioRetentionDaysKey), "7");
    EXPECT_EQ(defaults_.boolValue(kAudioBacklogAnsweredKey), true);
}

TEST_F(AudioBacklogDecisionTest, DeleteAllLeavesTheStoredChoiceAndTheStagingFolder) {
    auto writer = makeWriter();
    rowsAged(*writer, {1, 0});
    const auto staged = writer->stageUnfinishedAudio(wavBytes());
    // A period chosen earlier is put in place first, to show that deleting the backlog leaves the
    // rule for later recordings alone.
    defaults_.set(kAudioRetentionDaysKey, "30");
    EXPECT_EQ(AudioBacklogDecision::apply(Answer::deleteAll, *writer, defaults_).count, 2);
    EXPECT_EQ(keptCount(), 0u);
    EXPECT_TRUE(fs::exists(*staged));
    EXPECT_EQ(defaults_.stringValue(kAudioRetentionDaysKey), "30");
    EXPECT_EQ(defaults_.boolValue(kAudioBacklogAnsweredKey), true);
}

TEST_F(AudioBacklogDecisionTest, KeepAllTouchesNoFile) {
    auto writer = makeWriter();
    rowsAged(*writer, {400});
    EXPECT_EQ(AudioBacklogDecision::apply(Answer::keepAll, *writer, defaults_), RecordingTally{});
    EXPECT_EQ(keptCount(), 1u);
    // The choice has to be written out: with nothing stored, the retention setting reads as seven
    // days, and a 400-day-old recording would be past it.
    EXPECT_EQ(defaults_.stringValue(kAudioRetentionDaysKey), "forever");
    EXPECT_EQ(defaults_.boolValue(kAudioBacklogAnsweredKey), true);
}

TEST_F(AudioBacklogDecisionTest, WriterWithoutStoreStillRecordsTheAnswer) {
    // This must be in place before the writer is made, so that it finds no SQLite database at the
    // store's path.
    writeFile(storeFile_, std::string(4096, 'z'));
    auto writer = makeWriter();
    // Put there by hand, because a writer without a store files no row and keeps no recording.
    writeFile(audio_.directory() / "A.wav");
    EXPECT_EQ(AudioBacklogDecision::apply(Answer::keepSevenDays, *writer, defaults_), RecordingTally{});
    EXPECT_EQ(keptCount(), 1u);
    EXPECT_EQ(defaults_.stringValue(kAudioRetentionDaysKey), "7");
    EXPECT_EQ(defaults_.boolValue(kAudioBacklogAnsweredKey), true);
}

}  // namespace
}  // namespace orvel::history

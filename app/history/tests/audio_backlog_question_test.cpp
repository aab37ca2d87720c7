// The backlog question over a real recordings folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/history/audio_backlog_question.h"
#include "app/history/dictation_history_writer.h"
#include "app/runtime/settings_store.h"

namespace orvel::history {
namespace {

namespace fs = std::filesystem;

// Gives each test a recordings folder and settings of its own, so no answer or file carries over
// into the next test.
class BacklogTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("orvel-backlog-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_ / "Recordings");
    }
    void TearDown() override { fs::remove_all(root_); }

    // The content is no real WAV data; the name and the folder are enough for these tests. The
    // temporary stream closes at the end of the statement, so the file is complete before the
    // question is run.
    void keepRecording(const std::string& name) {
        std::ofstream(root_ / "Recordings" / (name + ".wav"), std::ios::binary) << std::string(100, 'x');
    }
    // With `withStore` false the container callback yields null, which gives a writer that has no
    // history store. Retention is fixed at forever, independent of `defaults_`.
    std::shared_ptr<history::DictationHistoryWriter> writer(bool withStore) {
        history::DictationHistoryWriter::Options options;
        const fs::path storeFile = root_ / "default.store";
        // Captures by value, because the callback goes into the writer and can be called after
        // this function's locals are gone.
        options.makeContainer = [withStore, storeFile]() -> std::shared_ptr<history::HistoryStoreContainer> {
            return withStore ? history::DictationHistoryWriter::openStore(storeFile) : nullptr;
        };
        options.audio = history::AudioRecordingStore(root_ / "Recordings");
        options.retention = [] { return history::AudioRetentionPreference::forever; };
        options.log = [](const std::string&) {};
        return std::make_shared<history::DictationHistoryWriter>(options);
    }

    fs::path root_;
    runtime::InMemorySettingsStore defaults_;
};

TEST_F(BacklogTest, NoRecordingsAsksNothingAndStoresNothing) {
    int asked = 0;
    const auto result = AudioBacklogQuestion::run(
        history::AudioRecordingStore(root_ / "Recordings"), defaults_, [&] { return writer(true); },
        [&](const auto&, const auto&) {
            ++asked;
            return std::optional(AudioBacklogQuestion::Answer::keepAll);
        });
    EXPECT_EQ(result, AudioBacklogQuestion::Result::nothingKept);
    EXPECT_EQ(asked, 0);
    // An empty folder does not use up the question: with no flag stored, a later run that finds
    // recordings is not turned away as already answered.
    EXPECT_FALSE(defaults_.hasStoredValue(history::kAudioBacklogAnsweredKey));
}

TEST_F(BacklogTest, DeleteAllWithoutAHistoryStoreLeavesTheQuestionOpen) {
    keepRecording("a");
    keepRecording("b");
    std::vector<std::string> lines;
    history::AudioBacklogDecision::Survey seen;
    const auto result = AudioBacklogQuestion::run(
        history::AudioRecordingStore(root_ / "Recordings"), defaults_, [&] { return writer(false); },
        [&](const auto& survey, const auto&) {
            // Copied out, so the survey can be checked after the callback has returned.
            seen = survey;
            return std::optional(AudioBacklogQuestion::Answer::deleteAll);
        },
        [&](const std::string& line) { lines.push_back(line); });
    // The user did answer here, but the answer could not be carried out, so it must not count as
    // given: both the flag and the files stay as they were.
    EXPECT_EQ(result, AudioBacklogQuestion::Result::deferredStoreUnavailable);
    EXPECT_EQ(seen.count, 2);
    // A missing flag and a stored false both mean that the question is still open, and `value_or`
    // accepts either.
    EXPECT_FALSE(defaults_.boolValue(history::kAudioBacklogAnsweredKey).value_or(false));
    EXPECT_TRUE(fs::exists(root_ / "Recordings" / "a.wav"));
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(BacklogTest, AnswersAreStoredForGoodWhenCarriedOut) {
    keepRecording("a");
    const auto result = AudioBacklogQuestion::run(
        history::AudioRecordingStore(root_ / "Recordings"), defaults_, [&] { return writer(true); },
        [&](const auto&, const auto&) { return std::optional(AudioBacklogQuestion::Answer::keepAll); });
    EXPECT_EQ(result, AudioBacklogQuestion::Result::applied);
    EXPECT_TRUE(defaults_.boolValue(history::kAudioBacklogAnsweredKey).value_or(false));
    // The second callback gives no answer, so this result has to come from what the first run
    // stored. Carrying out keepAll through `AudioBacklogDecision::apply` also stores a retention
    // period, so the flag must be looked at before the period; otherwise the result would be
    // `retentionChosen`.
    EXPECT_EQ(AudioBacklogQuestion::run(
                  history::AudioRecordingStore(root_ / "Recordings"), defaults_, [&] { return writer(true); },
                  [&](const auto&, const auto&) { return std::optional<AudioBacklogQuestion::Answer>(); }),
              AudioBacklogQuestion::Result::alreadyAnswered);
}

// A retention period the user chose (here or in an older build) is theirs: no question, whose
// default button would replace it with seven days, and the choice stays as it was.
TEST_F(BacklogTest, AUserWhoChoseARetentionPeriodIsNotAskedAndKeepsIt) {
    // Without a recording the run could end as `nothingKept`, and the retention check would not be
    // what stopped it.
    keepRecording("a");
    // "7" equals the default but is stored, so it counts as a choice: what matters is that a value
    // is present, not that it differs from the default.
    for (const char* chosen : {"30", "1", "off", "forever", "7"}) {
        SCOPED_TRACE(chosen);
        // A fresh store for each choice keeps the period set in one round out of the next.
        runtime::InMemorySettingsStore defaults;
        defaults.set(history::kAudioRetentionDaysKey, std::string(chosen));
        int asked = 0;
        const auto result = AudioBacklogQuestion::run(
            history::AudioRecordingStore(root_ / "Recordings"), defaults, [&] { return writer(true); },
            [&](const auto&, const auto&) {
                ++asked;
                // If this were asked and carried out, the stored period would become "7", which
                // the check below catches for the other four choices; for "7" itself the asked
                // count and the result tell.
                return std::optional(AudioBacklogQuestion::Answer::keepSevenDays);
            });
        EXPECT_EQ(result, AudioBacklogQuestion::Result::retentionChosen);
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(defaults.stringValue(history::kAudioRetentionDaysKey), std::optional<std::string>(chosen));
        // This holds for "off" too: running the question does not itself apply the chosen period
        // to the files.
        EXPECT_TRUE(fs::exists(root_ / "Recordings" / "a.wav"));
    }
}

}  // namespace
}  // namespace orvel::history

// The launch recovery of staged dictations over a real recordings folder, with the import faked
// and time on a manual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>

#include "app/dictation/unfinished_recovery.h"

namespace orvel::dictation {
namespace {

namespace fs = std::filesystem;
using history::AudioRetentionPreference;
using Outcome = UnfinishedDictationRecovery::Outcome;

class RecoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("orvel-recovery-" + std::to_string(std::random_device{}()));
        fs::create_directories(unfinished());
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path recordings() const { return root_ / "Recordings"; }
    fs::path unfinished() const { return recordings() / "Unfinished"; }
    fs::path spareRecordings() const { return root_ / "runtime" / "Recordings"; }

    // A staged WAV written `ageHours` before the clock's now.
    fs::path stage(const std::string& name, int ageHours) {
        const fs::path file = unfinished() / (name + ".wav");
        std::ofstream(file, std::ios::binary) << std::string(64, 'x');
        const auto age = std::chrono::hours(ageHours);
        fs::last_write_time(file, fs::file_time_type::clock::now() - age);
        return file;
    }

    // Runs one launch's recovery to its end; answers the outcomes per file name from `answers`.
    void launch(AudioRetentionPreference retention) {
        UnfinishedDictationRecovery::Dependencies d;
        d.spareRecordingsFolder = spareRecordings();
        d.main = &main_;
        d.defaults = &defaults_;
        d.recordingsFolder = recordings();
        d.retention = [retention] { return retention; };
        d.runImport = [this](const fs::path& file, std::function<void(Outcome)> done) {
            const std::string name = file.stem().string();
            attempts_.push_back(name);
            auto& queue = answers_[name];
            Outcome outcome = queue.empty() ? Outcome::failed("no answer") : queue.front();
            if (queue.size() > 1) queue.erase(queue.begin());
            main_.post([done, outcome] { done(outcome); });
        };
        d.announce = [this](const std::string& text) { announced_.push_back(text); };
        d.announceOffering = [this](const std::string& text, const std::string& offered) {
            announced_.push_back(text);
            offered_.push_back(offered);
        };
        d.log = [this](const std::string& line) { log_.push_back(line); };
        UnfinishedDictationRecovery::start(std::move(d));
        main_.runUntilIdle();
        for (int i = 0; i < 10 && main_.pendingDelayedCount() > 0; ++i) {
            main_.advance(UnfinishedDictationRecovery::kBusyWait);
            main_.runUntilIdle();
        }
    }

    bool staged(const std::string& name) const { return fs::exists(unfinished() / (name + ".wav")); }

    fs::path root_;
    runtime::ManualExecutor main_{std::make_shared<runtime::ManualClock>(std::chrono::system_clock::now())};
    runtime::InMemorySettingsStore defaults_;
    std::map<std::string, std::vector<Outcome>> answers_;
    std::vector<std::string> attempts_;
    std::vector<std::string> announced_;
    std::vector<std::string> offered_;  // what each notice offered to copy
    std::vector<std::string> log_;
};

TEST_F(RecoveryTest, NothingStagedMeansNoLineAndNoImport) {
    launch(AudioRetentionPreference::sevenDays);
    EXPECT_TRUE(log_.empty());
    EXPECT_TRUE(attempts_.empty());
    EXPECT_TRUE(announced_.empty());
}

// A staged dictation never reached History: however old, it is tried before any retention applies.
TEST_F(RecoveryTest, FilesEveryStagedDictationOldestFirstWhateverItsAgeAndAnnouncesOnce) {
    for (const auto retention :
         {AudioRetentionPreference::oneDay, AudioRetentionPreference::sevenDays, AudioRetentionPreference::off}) {
        SCOPED_TRACE(history::AudioRetention::rawValue(retention));
        attempts_.clear();
        announced_.clear();
        log_.clear();
        stage("old", 24 * 8);
        stage("b", 2);
        stage("a", 5);
        answers_["old"] = {Outcome::imported("a week ago", std::nullopt)};
        answers_["a"] = {Outcome::imported("first", std::nullopt)};
        answers_["b"] = {Outcome::imported("second", std::nullopt)};
        launch(retention);

        EXPECT_EQ(attempts_, (std::vector<std::string>{"old", "a", "b"}));
        EXPECT_FALSE(staged("old"));
        EXPECT_FALSE(staged("a"));
        EXPECT_FALSE(staged("b"));
        ASSERT_FALSE(log_.empty());
        EXPECT_EQ(log_.front(), "history: 3 unfinished dictation(s) from the previous run");
        EXPECT_EQ(announced_, (std::vector<std::string>{UnfinishedDictationRecovery::kAnnouncement}));
    }
}

// A quit after typing began left the start of the dictation in the field: once the recovery files
// it, the launch says the end is in History and not in the field; the note goes with its file, and
// stays beside a file left for the next launch.
TEST_F(RecoveryTest, ADictationCutShortAfterTypingBeganIsAnnouncedAsInHistoryNotInTheField) {
    const fs::path typed = stage("typed", 1);
    ASSERT_TRUE(history::AudioRecordingStore::noteTypedBeforeTheEnd(typed, "We need twenty"));
    stage("plain", 2);
    answers_["typed"] = {Outcome::imported("we need twenty five percent more", std::nullopt)};
    answers_["plain"] = {Outcome::imported("hello", std::nullopt)};
    launch(AudioRetentionPreference::sevenDays);
    EXPECT_EQ(announced_, (std::vector<std::string>{UnfinishedDictationRecovery::kPartlyTypedAnnouncement}));
    EXPECT_EQ(offered_, (std::vector<std::string>{"five percent more"}));
    EXPECT_FALSE(staged("typed"));
    EXPECT_FALSE(history::AudioRecordingStore::typedBeforeTheEnd(typed));

    announced_.clear();
    offered_.clear();
    const fs::path failing = stage("failing", 1);
    ASSERT_TRUE(history::AudioRecordingStore::noteTypedBeforeTheEnd(failing, "Hello"));
    answers_["failing"] = {Outcome::failed("the engine failed")};
    launch(AudioRetentionPreference::sevenDays);
    EXPECT_TRUE(announced_.empty());
    EXPECT_EQ(history::AudioRecordingStore::typedBeforeTheEnd(failing), "Hello");
    // Its audio deleted otherwise (by the retention choice): the note goes at the next launch.
    fs::remove(failing);
    launch(AudioRetentionPreference::sevenDays);
    EXPECT_FALSE(history::AudioRecordingStore::typedBeforeTheEnd(failing));
}

// The end offered to copy is what the field lacks, though the filed pass heard the dictation anew:
// a word heard otherwise, case and punctuation move nothing, and a doubtful word is offered again
// rather than left out.
TEST(EndNotTypedTest, IsWhatTheFieldLacksAlignedByWords) {
    struct Case {
        const char* typed;
        const char* filed;
        const char* end;
    };
    const Case cases[] = {
        {"We need twenty", "we need twenty five percent more", "five percent more"},
        {"Good morning, everyone. Today", "good morning everyone today we meet", "we meet"},
        // The live pass heard "meat", the filed one "meet": the end still starts after "the".
        {"we will meat the", "we will meet the marketing team", "marketing team"},
        // The last typed word heard otherwise is offered again.
        {"we need twenty fine", "we need twenty five percent", "five percent"},
        {"", "hello there", "hello there"},
        {"hello there", "hello there", ""},
        {"something else entirely", "nothing alike", "nothing alike"},
        {"Привет мир", "привет мир как дела", "как дела"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnfinishedDictationRecovery::endNotTyped(c.typed, c.filed), c.end) << c.typed << " | " << c.filed;
}

// A store that refuses the row (it could not be opened, the disk is full) is no fault of the
// recording: however many launches it lasts, the staged copy stays, even with recordings not kept.
TEST_F(RecoveryTest, AStoreThatRefusesTheRowNeverCostsTheStagedDictation) {
    stage("unfiled", 1);
    answers_["unfiled"] = {Outcome::failedToFile("The text could not be saved to History")};
    for (int launchNumber = 1; launchNumber <= UnfinishedRecoveryFailures::kLaunchLimit + 2; ++launchNumber) {
        log_.clear();
        launch(AudioRetentionPreference::off);
        EXPECT_TRUE(staged("unfiled")) << "after launch " << launchNumber;
        EXPECT_EQ(
            log_.back(),
            "history: an unfinished dictation could not be filed (the store refused it), left for the next launch");
    }
    EXPECT_EQ(attempts_.size(), static_cast<std::size_t>(UnfinishedRecoveryFailures::kLaunchLimit + 2));
    answers_["unfiled"] = {Outcome::imported("at last", std::nullopt)};
    launch(AudioRetentionPreference::off);
    EXPECT_FALSE(staged("unfiled"));
}

// The spare copy of a dictation a full data folder refused, left by a run that ended before it
// was filed, is brought into the staging folder and recovered, dated as it was.
TEST_F(RecoveryTest, ASpareCopyFromTheRuntimeFolderIsBroughtHomeAndRecovered) {
    fs::create_directories(spareRecordings() / "Unfinished");
    const fs::path spare = spareRecordings() / "Unfinished" / "spare.wav";
    std::ofstream(spare, std::ios::binary) << std::string(64, 's');
    const auto spokenAt = fs::file_time_type::clock::now() - std::chrono::hours(30);
    fs::last_write_time(spare, spokenAt);
    stage("older", 40);
    answers_["older"] = {Outcome::imported("older", std::nullopt)};
    launch(AudioRetentionPreference::oneDay);
    EXPECT_FALSE(fs::exists(spare));
    ASSERT_EQ(attempts_.size(), 2u);
    EXPECT_EQ(attempts_[0], "older");  // oldest first: the spare copy keeps its time
    EXPECT_EQ(log_.front(), "history: brought 1 unfiled dictation(s) over from the spare folder");
}

TEST_F(RecoveryTest, LaunchSweepsHalfWrittenFilesACrashLeft) {
    const fs::path halfStaged = unfinished() / ".5F2C.partial";
    const fs::path halfKept = recordings() / ".6A3D.partial";
    for (const fs::path& file : {halfStaged, halfKept}) {
        std::ofstream(file, std::ios::binary) << std::string(10, 'x');
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    stage("whole", 1);
    answers_["whole"] = {Outcome::imported("text", std::nullopt)};
    launch(AudioRetentionPreference::sevenDays);
    EXPECT_FALSE(fs::exists(halfStaged));
    EXPECT_FALSE(fs::exists(halfKept));
    EXPECT_EQ(attempts_, (std::vector<std::string>{"whole"}));  // never taken for a staged dictation
    ASSERT_FALSE(log_.empty());
    EXPECT_EQ(log_.front(), "history: removed 2 half-written recording file(s) a crash left");
}

TEST_F(RecoveryTest, NoSpeechIsTakenBackWithoutAnAnnouncement) {
    stage("quiet", 1);
    answers_["quiet"] = {Outcome::noSpeech()};
    launch(AudioRetentionPreference::forever);
    EXPECT_FALSE(staged("quiet"));
    EXPECT_EQ(log_.back(), "history: an unfinished dictation held no speech, taken back");
    EXPECT_TRUE(announced_.empty());
}

// A file that fails on every launch: tried on three launches, then left alone (kept mode) or
// removed (recordings not kept). Either way the only copy survives the first failures.
TEST_F(RecoveryTest, FailuresAreRetriedForThreeLaunchesInEitherMode) {
    struct Case {
        AudioRetentionPreference retention;
        bool stagedAfterFourth;
        std::string fourthLaunchLine;
    };
    const Case cases[] = {
        {AudioRetentionPreference::forever, true,
         "history: an unfinished dictation has failed every launch, left alone"},
        {AudioRetentionPreference::off, false,
         "history: an unfinished dictation could not be recovered, taken back (recordings are not kept)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(history::AudioRetention::rawValue(c.retention));
        defaults_.remove(UnfinishedRecoveryFailures::kKey);
        attempts_.clear();
        stage("broken", 1);
        answers_["broken"] = {Outcome::failed("engine down")};

        for (int launchNumber = 1; launchNumber <= 2; ++launchNumber) {
            log_.clear();
            launch(c.retention);
            EXPECT_TRUE(staged("broken")) << "after launch " << launchNumber;
            EXPECT_EQ(log_.back(), "history: could not recover an unfinished dictation, left for the next launch");
        }
        log_.clear();
        launch(c.retention);
        EXPECT_EQ(attempts_.size(), 3u);
        EXPECT_EQ(staged("broken"), c.retention != AudioRetentionPreference::off);

        if (c.retention != AudioRetentionPreference::off) {
            log_.clear();
            launch(c.retention);
            EXPECT_EQ(attempts_.size(), 3u) << "a file that failed three launches is not tried again";
            EXPECT_EQ(log_.back(), c.fourthLaunchLine);
        } else {
            EXPECT_EQ(log_.back(), c.fourthLaunchLine);
        }
        EXPECT_EQ(staged("broken"), c.stagedAfterFourth);
        EXPECT_TRUE(announced_.empty());
        fs::remove(unfinished() / "broken.wav");
    }
}

TEST_F(RecoveryTest, ASuccessAfterAFailureClearsTheCount) {
    stage("flaky", 1);
    answers_["flaky"] = {Outcome::failed("timeout"), Outcome::imported("done", std::nullopt)};
    launch(AudioRetentionPreference::sevenDays);
    EXPECT_EQ(UnfinishedRecoveryFailures(defaults_).count(unfinished() / "flaky.wav"), 1);
    launch(AudioRetentionPreference::sevenDays);
    EXPECT_FALSE(staged("flaky"));
    EXPECT_TRUE(UnfinishedRecoveryFailures(defaults_).counts().empty());
}

TEST_F(RecoveryTest, BusyWaitsSevenTimesThenLeavesTheRestWithoutCountingFailures) {
    stage("first", 3);
    stage("second", 2);
    answers_["first"] = {Outcome::busy()};
    launch(AudioRetentionPreference::sevenDays);
    EXPECT_EQ(attempts_, std::vector<std::string>(8, "first"));
    EXPECT_EQ(log_.back(), "history: unfinished dictations deferred, a dictation was on");
    EXPECT_TRUE(staged("first"));
    EXPECT_TRUE(staged("second"));
    EXPECT_TRUE(UnfinishedRecoveryFailures(defaults_).counts().empty());
}

TEST_F(RecoveryTest, BusyWithRecordingsNotKeptSkipsToTheNextFile) {
    stage("first", 3);
    stage("second", 2);
    answers_["first"] = {Outcome::busy()};
    answers_["second"] = {Outcome::imported("ok", std::nullopt)};
    launch(AudioRetentionPreference::off);
    EXPECT_EQ(attempts_, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(staged("first"));
    EXPECT_FALSE(staged("second"));
    EXPECT_EQ(announced_.size(), 1u);
}

TEST_F(RecoveryTest, FailureMemoryForgetsFilesThatAreGoneAndDropsNonIntegers) {
    defaults_.set(UnfinishedRecoveryFailures::kKey,
                  runtime::SettingsValue(runtime::SettingsDictionary{{"gone.wav", runtime::SettingsValue(2)},
                                                                     {"here.wav", runtime::SettingsValue(1)},
                                                                     {"odd.wav", runtime::SettingsValue("two")}}));
    stage("here", 1);
    answers_["here"] = {Outcome::busy()};
    launch(AudioRetentionPreference::off);
    const auto counts = UnfinishedRecoveryFailures(defaults_).counts();
    EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"here.wav", 1}}));
}

}  // namespace
}  // namespace orvel::dictation

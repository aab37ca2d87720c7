// The record of an import a quit cut short, over a real state folder, and its launch offer with the
// question and the import faked and time on a manual clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "app/dictation/interrupted_import.h"
#include "testsupport/other_account.h"

namespace orvel::dictation {
namespace {

namespace fs = std::filesystem;
using Outcome = InterruptedImportOffer::Outcome;

class InterruptedImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("orvel-interrupted-import-" + std::to_string(std::random_device{}()));
        // Creating the nested state folder also creates root_, which the audio file written next
        // needs.
        fs::create_directories(state());
        std::ofstream(audio(), std::ios::binary) << std::string(64, 'x');
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path state() const { return root_ / "state"; }
    fs::path record() const { return state() / InterruptedImportRecord::kFileName; }
    // The file the user picked, outside the application's folders.
    fs::path audio() const { return root_ / "Talk <b>one.wav"; }

    // One launch's offer; `answer` is the question's answer, `outcomes` the imports' in turn.
    void launch(bool answer, std::vector<Outcome> outcomes = {Outcome::imported("text", std::nullopt)}) {
        InterruptedImportOffer::Dependencies d;
        d.main = &main_;
        d.stateFolder = state();
        d.ask = [this, answer](const fs::path& file) {
            asked_.push_back(file);
            return answer;
        };
        // The callback is kept instead of run, so a test can look at the offer between the user's
        // answer and the end of the startup check.
        d.whenStartupChecked = [this](std::function<void()> then) { startupChecks_.push_back(std::move(then)); };
        d.runImport = [this, outcomes](const fs::path& file, std::function<void(Outcome)> done) {
            // The number of imports already made picks the outcome, and the last one repeats: with
            // {busy, imported}, the first attempt is busy and all later ones succeed. The list
            // must not be empty, because back() needs an element.
            const Outcome outcome = imports_.size() < outcomes.size() ? outcomes[imports_.size()] : outcomes.back();
            imports_.push_back(file);
            // The result is posted, so done runs after runImport has returned and not inside the
            // offer's own call.
            main_.post([done, outcome] { done(outcome); });
        };
        d.announce = [this](const std::string& text) { announced_.push_back(text); };
        d.log = [this](const std::string& line) { log_.push_back(line); };
        offer_ = InterruptedImportOffer::start(std::move(d));
    }
    void startupChecked() {
        for (auto& then : startupChecks_) then();
        startupChecks_.clear();
        main_.runUntilIdle();
    }

    fs::path root_;
    runtime::ManualExecutor main_{std::make_shared<runtime::ManualClock>(std::chrono::system_clock::now())};
    std::shared_ptr<InterruptedImportOffer> offer_;
    std::vector<std::function<void()>> startupChecks_;
    std::vector<fs::path> asked_, imports_;
    std::vector<std::string> announced_, log_;
};

TEST_F(InterruptedImportTest, TheRecordIsAPrivateFileThatReadsBackAndIsReplacedWhole) {
    EXPECT_EQ(InterruptedImportRecord::read(state()).kind, InterruptedImportRecord::Kind::none);
    ASSERT_TRUE(InterruptedImportRecord::remember(state(), root_ / "first.wav"));
    ASSERT_TRUE(InterruptedImportRecord::remember(state(), audio()));
    const auto read = InterruptedImportRecord::read(state());
    EXPECT_EQ(read.kind, InterruptedImportRecord::Kind::offered);
    EXPECT_EQ(read.file, audio());
    struct stat info {};
    ASSERT_EQ(::stat(record().c_str(), &info), 0);
    // The mask drops the file-type bits that st_mode also carries, leaving the permissions to
    // compare.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Nothing but the record is left in the folder (no scratch file of the write).
    EXPECT_EQ(std::distance(fs::directory_iterator(state()), {}), 1);
    EXPECT_FALSE(InterruptedImportRecord::remember(state(), "relative.wav"));
    InterruptedImportRecord::forget(state());
    EXPECT_FALSE(fs::exists(record()));
}

// A record this account did not write is never followed: it is removed, and nothing is offered.
TEST_F(InterruptedImportTest, ALinkOrAnotherAccountsFileInTheRecordsPlaceIsRefusedAndRemoved) {
    const fs::path elsewhere = root_ / "planted";
    std::ofstream(elsewhere) << audio().string();
    // The link's target holds a valid absolute path to an existing file, so the refusal can only
    // come from the link itself and not from what it contains.
    fs::create_symlink(elsewhere, record());
    EXPECT_EQ(InterruptedImportRecord::read(state()).kind, InterruptedImportRecord::Kind::refused);
    // is_symlink examines the link itself, whereas exists would follow it to the target.
    EXPECT_FALSE(fs::is_symlink(record()));
    EXPECT_TRUE(fs::exists(elsewhere)) << "the link's target was removed";

    std::ofstream(record()) << audio().string();
    // Giving a file to another account normally needs privileges. Without them chown fails and
    // this half of the test is passed over, leaving the link case as the one checked.
    if (::chown(record().c_str(), testsupport::OtherAccount::kNobody, testsupport::OtherAccount::kNobody) == 0) {
        // The answer would be yes, so an empty asked_ means the question was never put.
        launch(true);
        EXPECT_TRUE(asked_.empty());
        EXPECT_FALSE(fs::exists(record())) << "another account's file stayed";
        EXPECT_EQ(log_, std::vector<std::string>{
                            "import: the interrupted import's record was not this account's own file, removed"});
    }
}

TEST_F(InterruptedImportTest, ARecordNamingNoAbsolutePathIsRemoved) {
    // An empty text, a relative path, a path with a NUL inside and one of 5001 characters. The
    // third gives its length of 4 explicitly, since construction from the bare literal would stop
    // at the NUL and leave "/a", a valid absolute path.
    for (const std::string& text :
         {std::string(), std::string("Talk.wav"), std::string("/a\0b", 4), "/" + std::string(5000, 'a')}) {
        std::ofstream(record(), std::ios::binary) << text;
        EXPECT_EQ(InterruptedImportRecord::read(state()).kind, InterruptedImportRecord::Kind::unreadable)
            << text.size();
        EXPECT_FALSE(fs::exists(record()));
    }
}

TEST_F(InterruptedImportTest, AFileThatIsGoneIsNotOfferedAndItsRecordIsDropped) {
    ASSERT_TRUE(InterruptedImportRecord::remember(state(), audio()));
    fs::remove(audio());
    launch(true);
    EXPECT_EQ(offer_, nullptr);
    EXPECT_TRUE(asked_.empty());
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ(log_, std::vector<std::string>{"import: the file of the interrupted import is gone, not offered"});
}

TEST_F(InterruptedImportTest, DeclinedTheImportIsForgottenWithoutRunning) {
    ASSERT_TRUE(InterruptedImportRecord::remember(state(), audio()));
    launch(false);
    EXPECT_EQ(asked_, std::vector<fs::path>{audio()});
    EXPECT_EQ(offer_, nullptr);
    // Running the startup callbacks gives a wrongly queued import its chance to start, which makes
    // the empty imports_ below meaningful.
    startupChecked();
    EXPECT_TRUE(imports_.empty());
    EXPECT_FALSE(fs::exists(record()));
}

// Accepted, the import waits for the engine check, then for the dictation that holds the flow; a quit
// meanwhile still has the file (waiting()), and the user hears where the text went.
TEST_F(InterruptedImportTest, AcceptedTheFileIsImportedOnceTheFlowIsFree) {
    ASSERT_TRUE(InterruptedImportRecord::remember(state(), audio()));
    launch(true, {Outcome::busy(), Outcome::imported("text", std::nullopt)});
    ASSERT_NE(offer_, nullptr);
    // Accepting removes the record before the import has run, so from here until an attempt gets
    // through, waiting() is what still knows the file.
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_TRUE(imports_.empty()) << "ran before the engine check answered";
    EXPECT_EQ(offer_->waiting(), audio());
    startupChecked();
    EXPECT_EQ(imports_.size(), 1u);
    EXPECT_EQ(offer_->waiting(), audio()) << "a busy flow attempted nothing";
    // One wait after the busy answer the offer tries again. This second attempt takes the imported
    // outcome, which ends the waiting and triggers the announcement.
    main_.advance(InterruptedImportOffer::kBusyWait);
    EXPECT_EQ(imports_, (std::vector<fs::path>{audio(), audio()}));
    EXPECT_EQ(offer_->waiting(), std::nullopt);
    EXPECT_EQ(announced_, std::vector<std::string>{"Orvel finished importing Talk <b>one.wav. Its text is in History"});
    EXPECT_FALSE(fs::exists(record()));
}

TEST_F(InterruptedImportTest, AFlowBusyForTooLongLeavesTheImportForTheNextLaunch) {
    ASSERT_TRUE(InterruptedImportRecord::remember(state(), audio()));
    launch(true, {Outcome::busy()});
    startupChecked();
    // Two waits more than the limit are run, so an attempt past the limit would show in the count.
    for (int i = 0; i < InterruptedImportOffer::kBusyWaits + 2; ++i) main_.advance(InterruptedImportOffer::kBusyWait);
    // One attempt comes from the startup check itself, followed by one for each of the kBusyWaits
    // waits.
    EXPECT_EQ(imports_.size(), static_cast<std::size_t>(InterruptedImportOffer::kBusyWaits + 1));
    // Acceptance had removed the record, so finding the path here means that giving up wrote it
    // back.
    EXPECT_EQ(InterruptedImportRecord::read(state()).file, audio());
    EXPECT_TRUE(announced_.empty());
}

}  // namespace
}  // namespace orvel::dictation

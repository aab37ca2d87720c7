// The learning road as the root wires it, on a virtual clock with a scripted field and a real
// dictionary store file: a paste, the user's correction and a cleared field end in a written rule and
// a banner; banners wait while dictating and show when dictation is idle; the user's switch drops them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>

#include "app/dictionary/dictionary_store.h"
#include "app/shell/wiring/wire_learning.h"
#include "testsupport/fake_delivery.h"

namespace orvel::shell {
namespace {

namespace fs = std::filesystem;

struct LearningRig {
    testsupport::FieldRig rig;
    fs::path folder;
    runtime::InMemorySettingsStore defaults;
    runtime::NotificationCenter notifications;
    std::vector<std::string> lines;
    std::shared_ptr<testsupport::FakeElement> field = testsupport::textField(42, "");
    std::shared_ptr<LearningWiring> learning;

    LearningRig() {
        std::string pattern = (fs::temp_directory_path() / "orvel-learning-wiring-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        rig.desktop->acts = true;  // as in the running application
        rig.desktop->bringToFront(42, "org.example.Editor", field);
        launch();
    }
    // The application's learning road as a launch builds it; a second call is the next launch.
    void launch() {
        learning.reset();
        learning =
            LearningWiring::make(rig.executor, rig.context(),
                                 {folder / "dictionary.store", folder / "default.store", keptFile(),
                                  folder / "learning-gates.jsonl", folder / "punctuation-edits.jsonl", std::nullopt},
                                 defaults, notifications, lexicon::SystemLexicon::system(),
                                 [this](const std::string& line) { lines.push_back(line); });
    }
    fs::path keptFile() const { return folder / "learning-kept-corrections.json"; }
    ~LearningRig() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    // A dictation pasted, corrected by the user, and the field cleared.
    void dictateAndCorrect(const std::string& pasted = "hello quick brown fox",
                           const std::string& corrected = "hello Quickbrown fox") {
        field->value = pasted;
        learning->recordDelivery(pasted);
        rig.executor.advance(std::chrono::seconds(2));
        field->value = corrected;
        rig.executor.advance(std::chrono::seconds(2));
        field->value = "";
        rig.executor.advance(std::chrono::seconds(2));
    }
    std::vector<std::string> rules() {
        auto store = dictionary::DictionaryStore::open(folder / "dictionary.store");
        std::vector<std::string> out;
        if (!store) return out;
        const auto fetched = store.value()->fetchRules();
        for (const auto& r : fetched.value()) out.push_back(r.originalText + "=" + r.replacementText);
        return out;
    }
    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

TEST(LearningWiringTest, ACorrectedFieldEndsInAWrittenRuleAndABannerThatWaitsForAnIdleDictation) {
    LearningRig r;
    bool dictating = true;
    r.learning->holdBannersWhile([&] { return dictating; });
    r.dictateAndCorrect();

    EXPECT_FALSE(r.learning->observer()->isWatching());
    EXPECT_EQ(r.rules(), (std::vector<std::string>{"quick brown=Quickbrown"}));
    EXPECT_TRUE(r.logged("banner held")) << ::testing::PrintToString(r.lines);
    EXPECT_FALSE(r.learning->banner()->current());

    // A second learned batch while still dictating replaces the held one.
    r.learning->writer()->harvest({{"cooper netties", "Kubernetes"}});
    EXPECT_TRUE(r.logged("banner held, replacing an unshown one (dropped=1)"));

    dictating = false;
    r.learning->dictationBecameIdle();
    EXPECT_TRUE(r.logged("banner flushed"));
    ASSERT_TRUE(r.learning->banner()->current());
    EXPECT_EQ(r.learning->banner()->current()->title, "Added to the dictionary: cooper netties → Kubernetes");

    // Shown for ten seconds, then gone.
    r.rig.executor.advance(std::chrono::seconds(10));
    EXPECT_FALSE(r.learning->banner()->current());
}

TEST(LearningWiringTest, WithLearningNotificationsOffTheTermIsWrittenAndNoBannerShows) {
    LearningRig r;
    r.defaults.set("LearningNotificationsEnabled", runtime::SettingsValue(false));
    r.dictateAndCorrect();
    EXPECT_EQ(r.rules(), (std::vector<std::string>{"quick brown=Quickbrown"}));
    EXPECT_TRUE(r.logged("banner suppressed (learning notifications off)"));
    EXPECT_FALSE(r.learning->banner()->current());
    EXPECT_FALSE(r.logged("banner presented"));
}

// The learner remembers across dictations in the logs of the folder it was handed: a correction too
// far from what was heard to be taken at once is taken when the user makes it again in a later
// dictation, and an edit of punctuation alone is filed beside it.
TEST(LearningWiringTest, ACorrectionMadeAgainInALaterDictationIsLearnedFromTheHandedFolder) {
    LearningRig r;
    r.dictateAndCorrect("please ask cooper netties today", "please ask Kubernetes today");
    EXPECT_TRUE(r.rules().empty()) << ::testing::PrintToString(r.lines);
    ASSERT_TRUE(fs::exists(r.folder / "learning-gates.jsonl")) << ::testing::PrintToString(r.lines);

    r.dictateAndCorrect("please ask cooper netties today", "please ask Kubernetes today");
    EXPECT_EQ(r.rules(), (std::vector<std::string>{"cooper netties=Kubernetes"})) << ::testing::PrintToString(r.lines);

    r.dictateAndCorrect("well then we meet at noon", "well then, we meet at noon.");
    std::ifstream punctuation(r.folder / "punctuation-edits.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(punctuation, line)) << "no punctuation edit filed in the handed folder";
    EXPECT_NE(line.find(R"("after":",")"), std::string::npos) << line;
}

// A correction kept because the backup before the write failed is written once a backup can be
// made, without waiting for another harvest.
TEST(LearningWiringTest, AKeptCorrectionIsRetriedUntilItIsWritten) {
    LearningRig r;
    std::ofstream(r.folder / "dictionary.store") << "not a store";  // cannot be backed up
    r.dictateAndCorrect();
    ASSERT_EQ(r.learning->writer()->pending().size(), 1u);
    fs::remove(r.folder / "dictionary.store");
    ASSERT_TRUE(dictionary::DictionaryStore::open(r.folder / "dictionary.store"));
    r.rig.executor.advance(learning::KeptCorrectionsRetry::kKeptRetryPeriod);
    EXPECT_TRUE(r.learning->writer()->pending().empty()) << ::testing::PrintToString(r.lines);
    EXPECT_EQ(r.rules(), (std::vector<std::string>{"quick brown=Quickbrown"}));
    EXPECT_TRUE(r.logged("learning: writing the kept corrections again"));
    EXPECT_FALSE(fs::exists(r.keptFile()));
}

// A quit while a correction is kept loses nothing: the next launch writes it into the dictionary.
TEST(LearningWiringTest, AKeptCorrectionOutlastsAQuitAndTheNextLaunchWritesIt) {
    LearningRig r;
    std::ofstream(r.folder / "dictionary.store") << "not a store";  // cannot be backed up
    r.dictateAndCorrect();
    ASSERT_EQ(r.learning->writer()->pending().size(), 1u);
    ASSERT_TRUE(fs::exists(r.keptFile()));
    EXPECT_EQ(fs::status(r.keptFile()).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    r.learning.reset();  // the quit
    r.rig.executor.runUntilIdle();
    fs::remove(r.folder / "dictionary.store");
    ASSERT_TRUE(dictionary::DictionaryStore::open(r.folder / "dictionary.store"));
    r.launch();
    r.rig.executor.runUntilIdle();
    EXPECT_EQ(r.rules(), (std::vector<std::string>{"quick brown=Quickbrown"})) << ::testing::PrintToString(r.lines);
    EXPECT_TRUE(r.logged("learning: 1 correction(s) kept from the last run, writing them"));
    EXPECT_TRUE(r.learning->writer()->pending().empty());
    EXPECT_FALSE(fs::exists(r.keptFile()));

    // Still blocked at the next launch: kept again, in memory and in the file, and retried.
    std::ofstream(r.keptFile()) << R"([{"original": "cooper netties", "corrected": "Kubernetes"}])";
    fs::remove(r.folder / "dictionary.store");
    std::ofstream(r.folder / "dictionary.store") << "not a store";
    r.launch();
    r.rig.executor.runUntilIdle();
    ASSERT_EQ(r.learning->writer()->pending().size(), 1u);
    EXPECT_EQ(r.learning->writer()->pending().front().corrected, "Kubernetes");
    EXPECT_TRUE(fs::exists(r.keptFile()));
}

// A kept-corrections file that does not read is moved aside, never taken as corrections nor lost.
TEST(LearningWiringTest, AnUnreadableKeptCorrectionsFileIsMovedAside) {
    LearningRig r;
    std::ofstream(r.keptFile()) << R"([{"original": 7}])";
    r.launch();
    r.rig.executor.runUntilIdle();
    EXPECT_TRUE(r.learning->writer()->pending().empty());
    EXPECT_FALSE(fs::exists(r.keptFile()));
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(r.keptFile().parent_path()))
        if (entry.path().filename().string().starts_with(r.keptFile().filename().string() + ".unreadable-")) ++aside;
    EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace orvel::shell

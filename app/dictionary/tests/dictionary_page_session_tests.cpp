/*
 * Drives the dictionary page's session from opening its store to the reason it shows when
 * something is wrong, and then the page's search. Opening has four results here: a writable file,
 * a full disk's file read without writing, a store in memory, or no store at all. Each differs in
 * canWrite, unavailableReason and whether a model exists. Change notices are posted to a
 * notification center and take effect when the manual main executor runs, so a test posts first
 * and then calls runUntilIdle. The search tests work on plain lists and need no session.
 */
#include <gtest/gtest.h>

#include "app/dictionary/dictionary_page_session.h"
#include "app/dictionary/dictionary_search.h"
#include "app/dictionary/tests/dictionary_test_support.h"
#include "app/runtime/notification_center.h"
#include "testsupport/small_disk.h"

namespace orvel::dictionary {
namespace {

namespace fs = std::filesystem;
using namespace orvel::dictionary::testing;
using K = DictionaryPageModel::AddOutcome::Kind;

// Holds what a session borrows. The executor and the notification center are passed as plain
// pointers, so a session has to end before the fixture does; the tests keep it in a local
// variable.
class DictionaryPageSessionTest : public ::testing::Test {
protected:
    DictionaryPageSession::Options options() {
        DictionaryPageSession::Options o;
        o.storeURL = folder_ / "dictionary.store";
        o.main = &main_;
        o.notifications = &center_;
        o.gate = gate_;
        return o;
    }
    fs::path folder_ = scratchFolder();
    runtime::ManualExecutor main_;
    runtime::NotificationCenter center_;
    // Shared with the session, so a test can read the number of backups its writes caused.
    std::shared_ptr<FakeWriteGate> gate_ = std::make_shared<FakeWriteGate>();
};

TEST_F(DictionaryPageSessionTest, OpensTheFileAndReloadsWhenAnotherWriterAnnouncesAChange) {
    auto session = DictionaryPageSession::open(options());
    ASSERT_TRUE(session->canWrite());
    EXPECT_FALSE(session->unavailableReason());
    int changes = 0;
    session->onChange([&] { ++changes; });

    // The learner's own connection writes and posts from its thread.
    auto other = openStore(folder_ / "dictionary.store");
    VocabularyWord learned("Kubernetes", std::chrono::system_clock::now());
    ASSERT_TRUE(other->insert(learned));
    center_.post(runtime::notifications::kDictionaryStoreDidChange);
    EXPECT_TRUE(session->model()->words().empty()) << "the reload waits for the main executor";
    main_.runUntilIdle();
    ASSERT_EQ(session->model()->words().size(), 1u);
    EXPECT_EQ(session->model()->words()[0].word, "Kubernetes");
    // One notice gives one reload and one call of the listener.
    EXPECT_EQ(changes, 1);

    session.reset();  // a released page is not touched
    // Nothing is expected here but getting through: a notice after the session's end must not
    // reach the destroyed object, neither at the post nor when the executor runs.
    center_.post(runtime::notifications::kDictionaryStoreDidChange);
    main_.runUntilIdle();
}

// On a full disk the page shows the user's own dictionary, read as it stands, and says in plain words
// why nothing can be changed; no change lands in a copy that vanishes with the page.
TEST_F(DictionaryPageSessionTest, OnAFullDiskTheDictionaryIsShownReadOnlyWithTheReason) {
    testsupport::SmallDisk disk(folder_ / "disk");
    if (!disk.mounted()) GTEST_SKIP() << testsupport::SmallDisk::kNeedsRoot;
    {
        // The inner block closes this connection before the disk is filled, so the session opens
        // the file with no other connection on it.
        auto store = openStore(disk.folder() / "dictionary.store");
        VocabularyWord word("Kubernetes", std::chrono::system_clock::now());
        ASSERT_TRUE(store->insert(word));
    }
    disk.fill();
    auto o = options();
    o.storeURL = disk.folder() / "dictionary.store";
    auto session = DictionaryPageSession::open(o);
    ASSERT_TRUE(session->model());
    ASSERT_EQ(session->model()->words().size(), 1u);
    EXPECT_EQ(session->model()->words()[0].word, "Kubernetes");
    EXPECT_EQ(session->unavailableReason(), std::string(DictionaryPageSession::kReadOnlyReason));
    EXPECT_FALSE(session->canWrite());
    // The model exists and shows the words, yet adding one is refused. The exact kind is left
    // open; what counts is that it isn't added.
    EXPECT_NE(session->model()->addWord("Helm", false).kind, K::added);
}

TEST_F(DictionaryPageSessionTest, AnUnopenableFileFallsBackToMemoryWithTheNotice) {
    fs::create_directories(folder_ / "dictionary.store");  // a folder where the file should be
    auto session = DictionaryPageSession::open(options());
    // Writing works because the store in memory takes it, while the reason below is set all the
    // same. The two answers are independent, and a page has to ask for both.
    ASSERT_TRUE(session->canWrite());
    EXPECT_EQ(session->unavailableReason(), std::string(DictionaryPageSession::kUnavailableReason));
    EXPECT_EQ(session->model()->addWord("Helm", false).kind, K::added);
    EXPECT_EQ(gate_->backups, 1) << "writes still pass the gate and the backup";
    EXPECT_EQ(session->model()->words().size(), 1u);
}

TEST_F(DictionaryPageSessionTest, WithoutEvenAMemoryStoreThePageShowsTheNoticeAndRefusesWrites) {
    auto o = options();
    // Both ways of getting a store are replaced by ones that fail, the file first and then the
    // fallback in memory.
    o.open = [](const fs::path&) -> StoreResult<std::unique_ptr<DictionaryStore>> {
        return StoreError{14, "unable to open"};
    };
    o.openInMemory = []() -> StoreResult<std::unique_ptr<DictionaryStore>> { return StoreError{7, "out of memory"}; };
    auto session = DictionaryPageSession::open(o);
    EXPECT_FALSE(session->canWrite());
    // Without a store there is no model, so callers have to test the pointer before using it.
    EXPECT_EQ(session->model(), nullptr);
    EXPECT_EQ(session->unavailableReason(), std::string(DictionaryPageSession::kNoStoreReason));
    // A change notice with no model to reload must pass without effect.
    center_.post(runtime::notifications::kDictionaryStoreDidChange);
    main_.runUntilIdle();
}

TEST(DictionarySearchTest, MatchesIgnoringCaseAndDiacriticsAndKeepsOrder) {
    const auto now = std::chrono::system_clock::now();
    const std::vector<VocabularyWord> words = {{"Café Müller", now}, {"cafeteria", now}, {"Helm", now}};
    const std::vector<WordReplacement> rules = {{"cube", "Kube", now}, {"my sequel", "MySQL", now}};
    auto texts = [](const std::vector<VocabularyWord>& found) {
        std::vector<std::string> out;
        for (const auto& w : found) out.push_back(w.word);
        return out;
    };
    // The query is trimmed, and both sides are compared without case or accents, so "  CAFE "
    // finds "cafe" inside "Café Müller" and "cafeteria", returned in list order.
    EXPECT_EQ(texts(DictionarySearch::filterWords(words, "  CAFE ")),
              (std::vector<std::string>{"Café Müller", "cafeteria"}));
    EXPECT_EQ(texts(DictionarySearch::filterWords(words, "muller")), (std::vector<std::string>{"Café Müller"}));
    // A query of blanks counts as no query and keeps every entry, here and with the line break
    // below.
    EXPECT_EQ(DictionarySearch::filterWords(words, "   ").size(), 3u);
    EXPECT_TRUE(DictionarySearch::filterWords(words, "zebra").empty());
    ASSERT_EQ(DictionarySearch::filterRules(rules, "mysql").size(), 1u);  // by the replacement
    // Found by the misheard text "cube", since the replacement "Kube" doesn't contain the query.
    EXPECT_EQ(DictionarySearch::filterRules(rules, "CUBE")[0].replacementText, "Kube");
    EXPECT_EQ(DictionarySearch::filterRules(rules, "\n").size(), 2u);
}

}  // namespace
}  // namespace orvel::dictionary

// The store file, its reads, and the learner's and the page's write paths, on real SQLite files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/dictionary/custom_vocabulary_service.h"
#include "app/dictionary/dictionary_page_model.h"
#include "app/dictionary/dictionary_service.h"
#include "app/dictionary/tests/dictionary_test_support.h"
#include "testsupport/store_reader_process.h"

namespace orvel::dictionary {
namespace {

using namespace std::chrono_literals;
using testing::FakeWriteGate;
using testing::failInsertsOf;
using testing::openStore;
using testing::scratchFolder;

const runtime::WallTime kNow = runtime::WallTime{} + 1'800'000'000s;

VocabularyWord storeWord(DictionaryStore& store, const std::string& text, runtime::WallTime added, bool pinned = false) {
    VocabularyWord word(text, added, pinned);
    EXPECT_TRUE(store.insert(word).ok());
    return word;
}

TEST(DictionaryStoreFile, KeepsRecordsAcrossConnectionsAndRefusesFilesOfAnotherShape) {
    const auto folder = scratchFolder();
    const auto file = folder / "dictionary.store";
    {
        auto store = openStore(file);
        storeWord(*store, "Kubernetes", kNow, true);
        WordReplacement rule("cube nettis", "Kubernetes", kNow);
        ASSERT_TRUE(store->insert(rule).ok());
    }
    auto reopened = openStore(file);
    auto words = reopened->fetchWords();
    ASSERT_TRUE(words.ok());
    ASSERT_EQ(words.value().size(), 1u);
    EXPECT_EQ(words.value()[0].word, "Kubernetes");
    EXPECT_TRUE(words.value()[0].isAlwaysInjected);
    EXPECT_EQ(words.value()[0].dateAdded, kNow);
    ASSERT_EQ(reopened->fetchRules().value().size(), 1u);
    EXPECT_TRUE(reopened->fetchRules().value()[0].isEnabled);

    std::ofstream(folder / "text.store") << "not a database at all, just some text that fills a page";
    EXPECT_FALSE(DictionaryStore::open(folder / "text.store").ok());

    sqlite3* other = nullptr;
    sqlite3_open((folder / "other.store").c_str(), &other);
    sqlite3_exec(other, "CREATE TABLE something (x);", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(DictionaryStore::open(folder / "other.store").ok());
}

// Other processes open and close the store while words are added, and this process opens, backs
// up and closes the store besides its long-lived connection: every added word is kept.
TEST(DictionaryStoreFile, WordsAddedWhileOtherProcessesReadTheStoreAreAllKept) {
    const auto folder = scratchFolder();
    const auto file = folder / "dictionary.store";
    const std::string count = "select count(*) from vocabulary_word";
    constexpr int kWords = 12;
    {
        auto store = openStore(file);
        ASSERT_TRUE(store);
        testsupport::StoreReaderLoop loop(file, count);
        ASSERT_TRUE(loop.running());
        for (int n = 0; n < kWords; ++n) {
            if (n % 3 == 0) {
                ASSERT_TRUE(openStore(file));
                ASSERT_TRUE(DictionaryStoreBackup::backup(file, kNow + std::chrono::seconds(n)).ok());
            }
            storeWord(*store, "word" + std::to_string(n), kNow);
            ASSERT_EQ(testsupport::readStoreOnce(file, count), 0);
        }
    }
    auto reopened = openStore(file);
    ASSERT_EQ(reopened->fetchWords().value().size(), static_cast<std::size_t>(kWords));
    EXPECT_EQ(testsupport::firstValueOnFile(file, "PRAGMA integrity_check"), "ok");
}

TEST(CustomVocabularyServiceReads, OrderWordsEntriesAndPins) {
    auto store = openStore(scratchFolder() / "dictionary.store");
    EXPECT_TRUE(CustomVocabularyService::vocabularyWords(*store).empty());
    EXPECT_TRUE(CustomVocabularyService::alwaysInjectedWords(*store).empty());

    storeWord(*store, "file10", kNow - 3s);
    storeWord(*store, "apple", kNow - 2s);
    storeWord(*store, "file2", kNow - 1s);
    storeWord(*store, "Zeta", kNow, true);
    storeWord(*store, "beta", kNow, true);
    storeWord(*store, "Apple", kNow - 5s, true);
    const auto words = CustomVocabularyService::vocabularyWords(*store);
    ASSERT_EQ(words.size(), 6u);
    EXPECT_EQ(words[2], "beta");  // "apple" and "Apple" side by side before it
    EXPECT_EQ(words[3], "file2");
    EXPECT_EQ(words[4], "file10");

    const auto entries = CustomVocabularyService::vocabularyEntriesNewestFirst(*store);
    EXPECT_EQ(entries.front().dateAdded, kNow);
    EXPECT_EQ(entries.back().word, "Apple");
    // Equal dates fall back to the localized order of the text.
    EXPECT_EQ(CustomVocabularyService::alwaysInjectedWords(*store), (std::vector<std::string>{"beta", "Zeta", "Apple"}));
}

TEST(DictionaryServiceWords, SkipsDuplicatesCaseInsensitivelyAndReportsEachFailure) {
    auto store = openStore(scratchFolder() / "dictionary.store");
    const VocabularyWord docker = storeWord(*store, "docker", kNow);

    EXPECT_EQ(DictionaryService::addVocabularyWords(" , ,, ", {docker}, *store, kNow), std::nullopt);
    EXPECT_EQ(DictionaryService::addVocabularyWords("Docker", {docker}, *store, kNow),
              "'Docker' is already in the vocabulary");
    EXPECT_EQ(store->fetchWords().value().size(), 1u);

    failInsertsOf(*store, "Broken");
    const auto message =
        DictionaryService::addVocabularyWords("Docker, Helm, helm, Broken, Kafka", {docker}, *store, kNow);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, "Failed to add 'Broken': simulated write failure");
    std::vector<std::string> stored;
    const auto words = store->fetchWords();
    for (const auto& w : words.value()) stored.push_back(w.word);
    EXPECT_EQ(stored, (std::vector<std::string>{"docker", "Helm", "Kafka"}));
}

TEST(DictionaryServiceRules, RefusesDuplicateSpellingsAndReversalsOfEnabledRules) {
    auto store = openStore(scratchFolder() / "dictionary.store");
    WordReplacement disabled("kuber nettis, cube nettis", "Kubernetes", kNow, false);
    WordReplacement enabled("post gress", "Postgres", kNow, true);
    ASSERT_TRUE(store->insert(disabled).ok());
    ASSERT_TRUE(store->insert(enabled).ok());
    const std::vector<WordReplacement> existing{disabled, enabled};

    EXPECT_EQ(DictionaryService::addWordReplacement("x", "", existing, *store, kNow), std::nullopt);
    EXPECT_EQ(DictionaryService::addWordReplacement("other, CUBE NETTIS", "K8s", existing, *store, kNow),
              "'CUBE NETTIS' already exists in word replacements");
    EXPECT_EQ(DictionaryService::addWordReplacement("Postgres", "post  gress", existing, *store, kNow),
              "'post  gress' would reverse an existing rule");
    // Against a disabled rule the reversal is written, as typed.
    EXPECT_EQ(DictionaryService::addWordReplacement("Kubernetes", "  ", existing, *store, kNow), std::nullopt);
    EXPECT_EQ(DictionaryService::addWordReplacement("my sequel, my s q l", "MySQL", existing, *store, kNow),
              std::nullopt);
    const auto rules = store->fetchRules().value();
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[2].replacementText, "  ");
    EXPECT_EQ(rules[3].originalText, "my sequel, my s q l");
}

class PageModelTest : public ::testing::Test {
protected:
    void SetUp() override { store = openStore(scratchFolder() / "dictionary.store"); }
    DictionaryPageModel model() {
        return DictionaryPageModel(*store, gate, [this] { return now += 1s; });
    }
    std::unique_ptr<DictionaryStore> store;
    FakeWriteGate gate;
    runtime::WallTime now = kNow;
};

TEST_F(PageModelTest, WordOutcomesFollowTheirOwnChecksBeforeTheGate) {
    using K = DictionaryPageModel::AddOutcome::Kind;
    auto page = model();
    for (int i = 0; i < 11; ++i) ASSERT_EQ(page.addWord("pinned" + std::to_string(i), true).kind, K::added);
    EXPECT_EQ(page.addWord("twelfth", true), DictionaryPageModel::AddOutcome(K::added, true));
    EXPECT_EQ(page.addWord("thirteenth", true), DictionaryPageModel::AddOutcome(K::addedButPinRejected, false, 12));
    EXPECT_EQ(page.addWord("  \n ", false).kind, K::empty);
    EXPECT_EQ(page.addWord(" TWELFTH ", false), DictionaryPageModel::AddOutcome(K::duplicate, false, 0, "twelfth"));
    const auto unpinned = std::find_if(page.words().begin(), page.words().end(),
                                       [](const VocabularyWord& w) { return w.word == "thirteenth"; });
    ASSERT_NE(unpinned, page.words().end());
    EXPECT_FALSE(unpinned->isAlwaysInjected);
    EXPECT_EQ(page.setPinned(*unpinned, true), DictionaryPageModel::PinOutcome(DictionaryPageModel::PinOutcome::Kind::limitReached, 12));
    const int backupsSoFar = gate.backups;

    gate.running = true;
    EXPECT_EQ(page.addWord("new", false).kind, K::blockedMainAppRunning);
    EXPECT_EQ(page.addWord("twelfth", false).kind, K::duplicate);  // its own check answers first
    EXPECT_EQ(gate.backups, backupsSoFar);
    gate.running = false;

    gate.failure = BackupError::sourceUnreadable(14);
    EXPECT_EQ(page.addWord("new", false), DictionaryPageModel::AddOutcome(K::backupFailed, false, 0,
                                                                          "sourceUnreadable(code: 14)"));
    gate.failure.reset();
    failInsertsOf(*store, "broken");
    EXPECT_EQ(page.addWord("broken", false),
              DictionaryPageModel::AddOutcome(K::saveFailed, false, 0, "simulated write failure"));
    EXPECT_EQ(page.words().size(), 13u);
}

TEST_F(PageModelTest, PinsAndRuleSwitchesBackUpOnlyWhenTheyWrite) {
    auto page = model();
    ASSERT_EQ(page.addWord("Helm", false).kind, DictionaryPageModel::AddOutcome::Kind::added);
    ASSERT_EQ(page.addRule("cube nettis", "Kubernetes", {}).kind, DictionaryPageModel::RuleAddOutcome::Kind::added);
    const int before = gate.backups;
    EXPECT_EQ(page.setPinned(page.words()[0], false).kind, DictionaryPageModel::PinOutcome::Kind::done);
    EXPECT_EQ(gate.backups, before);
    EXPECT_EQ(page.setRuleEnabled(page.rules()[0], true).kind, DictionaryPageModel::DeleteOutcome::Kind::done);
    EXPECT_EQ(gate.backups, before + 1);
    EXPECT_EQ(page.setPinned(page.words()[0], true).kind, DictionaryPageModel::PinOutcome::Kind::done);
    EXPECT_TRUE(page.words()[0].isAlwaysInjected);
    EXPECT_EQ(page.pinnedWords().size(), 1u);
    EXPECT_EQ(page.remove(page.words()[0]).kind, DictionaryPageModel::DeleteOutcome::Kind::done);
    EXPECT_EQ(page.removeRule(page.rules()[0]).kind, DictionaryPageModel::DeleteOutcome::Kind::done);
    EXPECT_TRUE(store->fetchWords().value().empty());
    EXPECT_TRUE(store->fetchRules().value().empty());
}

TEST_F(PageModelTest, RuleTriggersAreSpacedAndChecked) {
    using K = DictionaryPageModel::RuleAddOutcome::Kind;
    auto page = model();
    const auto ordinary = [](const std::string& w) { return w == "house"; };
    EXPECT_EQ(page.addRule("用Excel", "用 Excel 表", ordinary).kind, K::added);
    EXPECT_EQ(store->fetchRules().value()[0].originalText, "用 Excel");
    EXPECT_EQ(page.addRule(" ", "x", ordinary).kind, K::empty);
    EXPECT_EQ(page.addRule("x", " ", ordinary).kind, K::empty);
    EXPECT_EQ(page.addRule("other, 用 EXCEL", "y", ordinary), DictionaryPageModel::RuleAddOutcome(K::duplicate, "用 excel"));
    EXPECT_EQ(page.addRule("一百.5", "y", ordinary).sanity.kind, TriggerSanity::Kind::numeralOnly);
    EXPECT_EQ(page.addRule("1 2", "y", ordinary).kind, K::added);
    EXPECT_EQ(page.addRule("house", "y", ordinary),
              DictionaryPageModel::RuleAddOutcome(K::triggerRefused, "", {TriggerSanity::Kind::ordinaryWord, "house"}));
    EXPECT_EQ(page.addRule("house boat", "y", ordinary).kind, K::added);
}

}  // namespace
}  // namespace orvel::dictionary

// The store file, its reads, and the learner's and the page's write paths, on real SQLite files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/dictionary/custom_vocabulary_service.h"
#include "app/dictionary/dictionary_bias_source.h"
#include "app/dictionary/dictionary_page_model.h"
#include "app/dictionary/dictionary_service.h"
#include "app/dictionary/row_check.h"
#include "app/dictionary/tests/dictionary_test_support.h"
#include "testsupport/small_disk.h"
#include "testsupport/store_reader_process.h"

namespace orvel::dictionary {
namespace {

using namespace std::chrono_literals;
using testing::failInsertsOf;
using testing::FakeWriteGate;
using testing::openStore;
using testing::scratchFolder;

// A fixed moment, so dates read back can be compared exactly and ages are set by subtraction.
const runtime::WallTime kNow = runtime::WallTime{} + 1'800'000'000s;

// Inserts straight into the store, past the checks of the page and the learner, and returns the
// word so that a test can pass it on as an existing one. A failed insert is reported, but the test
// goes on.
VocabularyWord storeWord(DictionaryStore& store, const std::string& text, runtime::WallTime added,
                         bool pinned = false) {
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
    // The first connection was closed with its block, so everything read here comes from the file.
    auto reopened = openStore(file);
    auto words = reopened->fetchWords();
    ASSERT_TRUE(words.ok());
    ASSERT_EQ(words.value().size(), 1u);
    EXPECT_EQ(words.value()[0].word, "Kubernetes");
    EXPECT_TRUE(words.value()[0].isAlwaysInjected);
    // The date has to come back equal, not just close.
    EXPECT_EQ(words.value()[0].dateAdded, kNow);
    ASSERT_EQ(reopened->fetchRules().value().size(), 1u);
    // The rule was built without a switch value, so this also checks that rules start enabled.
    EXPECT_TRUE(reopened->fetchRules().value()[0].isEnabled);

    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // the store tries to open it.
    std::ofstream(folder / "text.store") << "not a database at all, just some text that fills a page";
    EXPECT_FALSE(DictionaryStore::open(folder / "text.store").ok());

    // A proper SQLite file with a foreign table. Opening must refuse it instead of adding the
    // dictionary's tables to someone else's data.
    sqlite3* other = nullptr;
    sqlite3_open((folder / "other.store").c_str(), &other);
    sqlite3_exec(other, "CREATE TABLE something (x);", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_FALSE(DictionaryStore::open(folder / "other.store").ok());
}

// Other processes open and close the store while words are added, and this process opens, backs
// up and closes the store besides its long-lived connection: every added word is kept.
// A write-ahead-logged file closed by its last connection has no "-shm" left; a full disk refuses a
// new one, which a reader needs as much as a writer.
TEST(DictionaryStoreFile, OnAFullDiskItIsReadForTheRulesAndVocabularyAndTakenUpAgainWithRoom) {
    testsupport::SmallDisk disk(scratchFolder() / "disk");
    if (!disk.mounted()) GTEST_SKIP() << testsupport::SmallDisk::kNeedsRoot;
    const auto file = disk.folder() / "dictionary.store";
    {
        // The block closes the store before the disk fills. That gives the state described above:
        // no "-shm" file left and no room to make one.
        auto store = openStore(file);
        storeWord(*store, "Kubernetes", kNow, true);
        WordReplacement rule("brown fox", "red panda", kNow);
        ASSERT_TRUE(store->insert(rule).ok());
    }
    disk.fill();
    // Checks the setup first: if the ordinary opening still worked, the read-only checks below
    // would prove nothing.
    EXPECT_FALSE(DictionaryStore::open(file).ok()) << "the disk is not full enough to show the fault";

    const runtime::Logger logger(runtime::kShellSubsystem, "DictionaryStoreTest");
    // Both ways to a read-only store must behave alike: the direct openForReading, and
    // openContainerAt, which falls back to reading by itself. Each round drops its store at the
    // end, so the second starts without an open connection.
    for (const bool viaBiasOpener : {false, true}) {
        SCOPED_TRACE(viaBiasOpener ? "the bias opener" : "openForReading");
        std::shared_ptr<DictionaryStore> reading;
        if (viaBiasOpener) {
            reading = DictionaryBiasSource::openContainerAt(file, logger);
        } else if (auto opened = DictionaryStore::openForReading(file); opened) {
            reading = std::move(opened.value());
        }
        ASSERT_TRUE(reading);
        EXPECT_TRUE(reading->isReadOnly());
        ASSERT_TRUE(reading->fetchRules().ok());
        ASSERT_EQ(reading->fetchRules().value().size(), 1u);
        EXPECT_EQ(reading->fetchRules().value()[0].originalText, "brown fox");
        EXPECT_EQ(CustomVocabularyService::alwaysInjectedWords(*reading), (std::vector<std::string>{"Kubernetes"}));
        VocabularyWord word("lost", kNow);
        EXPECT_FALSE(reading->insert(word).ok()) << "a read-only store takes no write";
    }

    disk.free();
    // The same opener that gave a read-only store on the full disk gives a writable one now.
    const auto writable = DictionaryBiasSource::openContainerAt(file, logger);
    ASSERT_TRUE(writable);
    EXPECT_FALSE(writable->isReadOnly());
    VocabularyWord word("Kafka", kNow);
    EXPECT_TRUE(writable->insert(word).ok());
    // The earlier reading without room must not have left the file damaged once writing resumed.
    EXPECT_EQ(testsupport::firstValueOnFile(file, "PRAGMA integrity_check;"), "ok");
}

TEST(DictionaryStoreFile, ReadingNeverCreatesAFileOrASchema) {
    const auto folder = scratchFolder();
    // Fails on a missing file, and the next line checks that trying did not create it, as an
    // ordinary SQLite open would.
    EXPECT_FALSE(DictionaryStore::openForReading(folder / "missing.store").ok());
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.store"));
    // SQLite takes a file of zero bytes as an empty database, so opening it for reading succeeds
    // and it holds no rules. The size check afterwards shows that no schema was written into it.
    std::ofstream(folder / "empty.store").close();
    auto empty = DictionaryStore::openForReading(folder / "empty.store");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value()->fetchRules().value().empty());
    EXPECT_EQ(std::filesystem::file_size(folder / "empty.store"), 0u);
    std::ofstream(folder / "newer.store").close();
    ASSERT_EQ(
        testsupport::execOnFile(folder / "newer.store", "CREATE TABLE vocabulary_word (id); PRAGMA user_version = 2;"),
        SQLITE_OK);
    // Refused although it has a vocabulary_word table: a file marked with user_version 2 isn't
    // read as if it had the known layout.
    EXPECT_FALSE(DictionaryStore::openForReading(folder / "newer.store").ok());
}

TEST(DictionaryStoreFile, WordsAddedWhileOtherProcessesReadTheStoreAreAllKept) {
    const auto folder = scratchFolder();
    const auto file = folder / "dictionary.store";
    const std::string count = "select count(*) from vocabulary_word";
    constexpr int kWords = 12;
    {
        auto store = openStore(file);
        ASSERT_TRUE(store);
        // Another process queries the store over and over during all the writes below, until the
        // block ends.
        testsupport::StoreReaderLoop loop(file, count);
        ASSERT_TRUE(loop.running());
        for (int n = 0; n < kWords; ++n) {
            // True for n = 0, 3, 6 and 9. On POSIX systems, closing any descriptor of a file drops
            // the process's locks on that file, which is why short opens and backups beside the
            // long-lived connection are worth testing.
            if (n % 3 == 0) {
                ASSERT_TRUE(openStore(file));
                // Each backup gets its own time, so no two are made for the same moment.
                ASSERT_TRUE(DictionaryStoreBackup::backup(file, kNow + std::chrono::seconds(n)).ok());
            }
            storeWord(*store, "word" + std::to_string(n), kNow);
            // One more outside reader after every word, which opens and closes the store while
            // this process keeps its connection.
            ASSERT_EQ(testsupport::readStoreOnce(file, count), 0);
        }
    }
    // The long-lived connection and the reader loop ended with the block, so the count comes from
    // what reached the file.
    auto reopened = openStore(file);
    ASSERT_EQ(reopened->fetchWords().value().size(), static_cast<std::size_t>(kWords));
    EXPECT_EQ(testsupport::firstValueOnFile(file, "PRAGMA integrity_check"), "ok");
}

TEST(CustomVocabularyServiceReads, OrderWordsEntriesAndPins) {
    auto store = openStore(scratchFolder() / "dictionary.store");
    EXPECT_TRUE(CustomVocabularyService::vocabularyWords(*store).empty());
    EXPECT_TRUE(CustomVocabularyService::alwaysInjectedWords(*store).empty());

    // Dates and spellings are chosen so that order by date, by bytes and by localized text all
    // differ. Zeta and beta share a date on purpose.
    storeWord(*store, "file10", kNow - 3s);
    storeWord(*store, "apple", kNow - 2s);
    storeWord(*store, "file2", kNow - 1s);
    storeWord(*store, "Zeta", kNow, true);
    storeWord(*store, "beta", kNow, true);
    storeWord(*store, "Apple", kNow - 5s, true);
    const auto words = CustomVocabularyService::vocabularyWords(*store);
    // The localized order ignores case at first and reads digits as numbers: the two apples, beta,
    // file2, file10, Zeta. Sorted by bytes, the capitals would come first and file10 would stand
    // before file2.
    ASSERT_EQ(words.size(), 6u);
    EXPECT_EQ(words[2], "beta");  // "apple" and "Apple" side by side before it
    EXPECT_EQ(words[3], "file2");
    EXPECT_EQ(words[4], "file10");

    const auto entries = CustomVocabularyService::vocabularyEntriesNewestFirst(*store);
    // Just the date is checked, since two words share the newest one.
    EXPECT_EQ(entries.front().dateAdded, kNow);
    EXPECT_EQ(entries.back().word, "Apple");
    // Equal dates fall back to the localized order of the text.
    EXPECT_EQ(CustomVocabularyService::alwaysInjectedWords(*store),
              (std::vector<std::string>{"beta", "Zeta", "Apple"}));
}

TEST(DictionaryServiceWords, SkipsDuplicatesCaseInsensitivelyAndReportsEachFailure) {
    auto store = openStore(scratchFolder() / "dictionary.store");
    const VocabularyWord docker = storeWord(*store, "docker", kNow);

    // A list of nothing but commas and blanks is no error: no message, nothing stored.
    EXPECT_EQ(DictionaryService::addVocabularyWords(" , ,, ", {docker}, *store, kNow), std::nullopt);
    EXPECT_EQ(DictionaryService::addVocabularyWords("Docker", {docker}, *store, kNow),
              "'Docker' is already in the vocabulary");
    EXPECT_EQ(store->fetchWords().value().size(), 1u);

    // From here on the store refuses to insert "Broken", which stands in for a write that fails in
    // the middle of a list.
    failInsertsOf(*store, "Broken");
    // Docker is known already, Helm is stored, helm repeats the word just added by this same call,
    // Broken fails, and Kafka is still stored. One failure doesn't stop the rest, and the message
    // names the failure but not the skipped duplicates.
    const auto message =
        DictionaryService::addVocabularyWords("Docker, Helm, helm, Broken, Kafka", {docker}, *store, kNow);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(*message, "Failed to add 'Broken': simulated write failure");
    std::vector<std::string> stored;
    const auto words = store->fetchWords();
    for (const auto& w : words.value()) stored.push_back(w.word);
    // Three rows: the original word in its own spelling and the two that went through.
    EXPECT_EQ(stored, (std::vector<std::string>{"docker", "Helm", "Kafka"}));
    // What the Dictionary page would refuse, the learner does not store either.
    EXPECT_EQ(
        DictionaryService::addVocabularyWords("Twi\u200bce", {docker}, *store, kNow),
        "Can't add 'Twi\u200bce': That text holds an invisible or text-direction character, which can't be stored");
    // The count is unchanged, so the refused word was not written despite the message being the
    // sole sign of it.
    EXPECT_EQ(store->fetchWords().value().size(), 3u);
}

TEST(DictionaryServiceRules, RefusesDuplicateSpellingsAndReversalsOfEnabledRules) {
    auto store = openStore(scratchFolder() / "dictionary.store");
    // One rule with two spellings. Although it is disabled, its spellings still count as taken,
    // which the CUBE NETTIS check relies on.
    WordReplacement disabled("kuber nettis, cube nettis", "Kubernetes", kNow, false);
    WordReplacement enabled("post gress", "Postgres", kNow, true);
    ASSERT_TRUE(store->insert(disabled).ok());
    ASSERT_TRUE(store->insert(enabled).ok());
    const std::vector<WordReplacement> existing{disabled, enabled};

    // An empty replacement is dropped without a message; the final count of four rules shows that
    // it wasn't stored.
    EXPECT_EQ(DictionaryService::addWordReplacement("x", "", existing, *store, kNow), std::nullopt);
    EXPECT_EQ(DictionaryService::addWordReplacement("other, CUBE NETTIS", "K8s", existing, *store, kNow),
              "'CUBE NETTIS' already exists in word replacements");
    // The enabled rule turns "post gress" into "Postgres", and this one would turn it back. The
    // doubled blank is ignored in the comparison, while the message quotes the text as typed.
    EXPECT_EQ(DictionaryService::addWordReplacement("Postgres", "post  gress", existing, *store, kNow),
              "'post  gress' would reverse an existing rule");
    // Against a disabled rule the reversal is written, as typed.
    EXPECT_EQ(DictionaryService::addWordReplacement("Kubernetes", "  ", existing, *store, kNow), std::nullopt);
    EXPECT_EQ(DictionaryService::addWordReplacement("my sequel, my s q l", "MySQL", existing, *store, kNow),
              std::nullopt);
    const auto rules = store->fetchRules().value();
    // The two rules from the start plus the two accepted above. They come back in the order of
    // insertion, so the new ones stand at 2 and 3.
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[2].replacementText, "  ");
    EXPECT_EQ(rules[3].originalText, "my sequel, my s q l");
}

// Repeats a piece of several bytes, which std::string(count, char) can't do for a Chinese
// character.
std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// One check for every way a row comes in, counted in characters: a Chinese word holds as many as a
// Latin one, a replacement and a prompt keep the tabs and line breaks a user means. As stored (what a
// backup carries) it takes what earlier builds' entries kept, a tab or a line break in a word or
// trigger, an invisible or direction character, and longer texts; whatever it refuses as stored, the
// entry refuses too.
TEST(RowCheck, WhatEachFieldHoldsAsAnEntryAndAsStored) {
    using F = RowCheck::Field;
    using P = RowCheck::Problem;
    const auto none = std::optional<P>();
    // One text with the expected problem under each strictness, where an empty optional means
    // accepted.
    struct Case {
        const char* name;
        std::string text;
        F field;
        std::optional<P> asEntry;
        std::optional<P> asStored;
    };
    // Lengths are tested on both sides of a limit: a word's entry ends at 256 characters and its
    // stored form at 65,536, while a replacement's entry ends at 10,000. The 256 Chinese
    // characters take 768 bytes, so a check that counted bytes would refuse them. The title has
    // the same limit both ways. The text with a NUL is built with an explicit length, or it would
    // end at the NUL.
    const Case cases[] = {
        {"a word of 100 Chinese characters", repeated("\u8bcd", 100), F::word, none, none},
        {"a word of 256 Chinese characters", repeated("\u8bcd", 256), F::word, none, none},
        {"a word of 257 characters", std::string(257, 'w'), F::word, P::tooLong, none},
        {"a word of 65,536 characters", std::string(65536, 'w'), F::word, P::tooLong, none},
        {"a word of 65,537 characters", std::string(65537, 'w'), F::word, P::tooLong, P::tooLong},
        {"a word of spaces", " \t\u3000", F::word, P::empty, P::empty},
        {"a tab in a word", "Orvel\tpasted", F::word, P::lineBreak, none},
        {"a line break in a word", "Orvel\r\npasted", F::word, P::lineBreak, none},
        {"a line separator in a trigger", "cube\u2028control", F::trigger, P::lineBreak, none},
        {"a zero-width space in a word", "Twi\u200bce", F::word, P::hidden, none},
        {"a right-to-left override in a trigger", "exe.\u202egnp", F::trigger, P::hidden, none},
        {"a byte-order mark in a word", "\ufeffOrvel", F::word, P::hidden, none},
        {"a Hebrew word ending in its direction mark", "\u05e9\u05dc\u05d5\u05dd\u200f", F::word, P::hidden, none},
        {"a non-character in a word", "Orvel\uffff", F::word, P::hidden, none},
        {"an emoji joined by a zero-width joiner", "\U0001F469\u200d\U0001F4BB", F::word, none, none},
        {"a word that is not UTF-8", "x\xff", F::word, none, none},
        {"an escape in a word", "Orvel\x1b[31m", F::word, P::control, P::control},
        {"a next-line control in a trigger", "cube\u0085control", F::trigger, P::control, P::control},
        {"a trigger of commas", " , ,", F::trigger, P::empty, P::empty},
        {"a trigger of 1,025 characters", std::string(1025, 't'), F::trigger, P::tooLong, none},
        {"an address with a tab and line breaks", "Ada\tRoom 4\r\nLondon\u2028UK", F::replacement, none, none},
        {"a Hebrew signature with its direction mark", "\u05e9\u05dc\u05d5\u05dd\u200f", F::replacement, none, none},
        {"a replacement of blanks", "  ", F::replacement, none, none},
        {"an empty replacement", "", F::replacement, P::empty, P::empty},
        {"a NUL in a replacement", std::string("a\0b", 3), F::replacement, P::control, P::control},
        {"a replacement of 10,000 characters", std::string(10000, 'r'), F::replacement, none, none},
        {"a replacement of 10,001 characters", std::string(10001, 'r'), F::replacement, P::tooLong, none},
        {"a replacement of 65,537 characters", std::string(65537, 'r'), F::replacement, P::tooLong, P::tooLong},
        {"a prompt's text with line breaks", "Keep it short.\n\tNo lists.", F::promptText, none, none},
        {"a line break in a prompt's title", "Mine\nyours", F::promptTitle, P::lineBreak, P::lineBreak},
        {"a prompt's title of 257 characters", std::string(257, 't'), F::promptTitle, P::tooLong, P::tooLong},
    };
    // Reduces a refusal to its problem, so the table needn't repeat the other parts.
    const auto problem = [](const std::optional<RowCheck::Refusal>& refused) {
        return refused ? std::optional<P>(refused->problem) : std::nullopt;
    };
    // The call without a strictness is the entry check, the other the stored one. The name tells
    // which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(problem(RowCheck::field(c.text, c.field)), c.asEntry) << c.name;
        EXPECT_EQ(problem(RowCheck::field(c.text, c.field, RowCheck::Strictness::stored)), c.asStored) << c.name;
    }
    EXPECT_EQ(RowCheck::field(std::string(257, 'w'), F::word)->message(), "A word can be at most 256 characters long");

    // A whole dictionary as stored: words unique ignoring case and surrounding blanks, each spelling
    // in one rule, rows an earlier build kept taken.
    RowCheck::Rows rows;
    const auto stored = RowCheck::Strictness::stored;
    EXPECT_EQ(rows.word("Orvel"), std::nullopt);
    EXPECT_EQ(rows.word("Orvel\tpasted"), std::nullopt);
    // The stored spelling is "Orvel". Blanks and case are dropped before comparing, so the refusal
    // carries the reduced form "orvel", not the text as given.
    EXPECT_EQ(rows.word(" orvel "), (RowCheck::Refusal{F::word, P::duplicate, "orvel", stored}));
    EXPECT_EQ(rows.rule("zq, ZQ", "one"), std::nullopt) << "one rule may list a spelling twice";
    // "ab" is free, but "Zq " reduces to "zq", which the first rule holds, so the whole rule is
    // refused.
    EXPECT_EQ(rows.rule("ab, Zq ", "two"), (RowCheck::Refusal{F::trigger, P::duplicate, "zq", stored}));
    EXPECT_EQ(rows.rule("ab", "two"), std::nullopt) << "a refused rule leaves its spellings free";
    // 1,100 characters are more than an entry may have, since 1,025 are refused above, but a
    // stored trigger may keep them.
    EXPECT_EQ(rows.rule(std::string(1100, 't'), "three"), std::nullopt);
}

// A page model over a fresh store and a fake gate, which a test can set to running or failing and
// whose backups it can count.
class PageModelTest : public ::testing::Test {
protected:
    void SetUp() override { store = openStore(scratchFolder() / "dictionary.store"); }
    DictionaryPageModel model() {
        // The model works on the fixture's own store and gate. Its clock moves one second at each
        // reading, so words added one after the other get different dates and a definite order.
        return DictionaryPageModel(*store, gate, [this] { return now += 1s; });
    }
    std::unique_ptr<DictionaryStore> store;
    FakeWriteGate gate;
    runtime::WallTime now = kNow;
};

TEST_F(PageModelTest, WordOutcomesFollowTheirOwnChecksBeforeTheGate) {
    using K = DictionaryPageModel::AddOutcome::Kind;
    auto page = model();
    // With the next add these reach the limit of 12 pinned words.
    for (int i = 0; i < 11; ++i) ASSERT_EQ(page.addWord("pinned" + std::to_string(i), true).kind, K::added);
    EXPECT_EQ(page.addWord("twelfth", true), DictionaryPageModel::AddOutcome(K::added, true));
    // Over the limit the word is still stored, just without its pin, and the outcome names the
    // limit. The lookup below confirms both.
    EXPECT_EQ(page.addWord("thirteenth", true), DictionaryPageModel::AddOutcome(K::addedButPinRejected, false, 12));
    EXPECT_EQ(page.addWord("  \n ", false).kind, K::empty);
    // Trimmed and compared without case, this is the twelfth word again, and the outcome says
    // which word it collided with.
    EXPECT_EQ(page.addWord(" TWELFTH ", false), DictionaryPageModel::AddOutcome(K::duplicate, false, 0, "twelfth"));
    const auto unpinned = std::find_if(page.words().begin(), page.words().end(),
                                       [](const VocabularyWord& w) { return w.word == "thirteenth"; });
    ASSERT_NE(unpinned, page.words().end());
    EXPECT_FALSE(unpinned->isAlwaysInjected);
    // Pinning an existing word meets the same limit of 12 as adding a pinned one.
    EXPECT_EQ(page.setPinned(*unpinned, true),
              DictionaryPageModel::PinOutcome(DictionaryPageModel::PinOutcome::Kind::limitReached, 12));
    // Taken before the blocked calls: a write stopped by a running application must not make a
    // backup either.
    const int backupsSoFar = gate.backups;

    gate.running = true;
    EXPECT_EQ(page.addWord("new", false).kind, K::blockedMainAppRunning);
    EXPECT_EQ(page.addWord("twelfth", false).kind, K::duplicate);  // its own check answers first
    EXPECT_EQ(gate.backups, backupsSoFar);
    gate.running = false;

    // A failed backup stops the write: the word isn't added, and the outcome carries the backup's
    // own error text.
    gate.failure = BackupError::sourceUnreadable(14);
    EXPECT_EQ(page.addWord("new", false),
              DictionaryPageModel::AddOutcome(K::backupFailed, false, 0, "sourceUnreadable(code: 14)"));
    gate.failure.reset();
    // The gate and the backup pass now, and the insert itself fails, which has to be told apart
    // from a failed backup.
    failInsertsOf(*store, "broken");
    EXPECT_EQ(page.addWord("broken", false),
              DictionaryPageModel::AddOutcome(K::saveFailed, false, 0, "simulated write failure"));
    // Eleven from the loop, "twelfth" and "thirteenth". None of the refused or failed adds shows
    // up in the page's list.
    EXPECT_EQ(page.words().size(), 13u);
}

// The page refuses, with its message and before the gate, what a backup could not carry back; what
// it stores, a backup carries (the settings backup's tests import it again).
TEST_F(PageModelTest, TheEntryRefusesWithAMessageWhatABackupCouldNotCarry) {
    using K = DictionaryPageModel::AddOutcome::Kind;
    using R = DictionaryPageModel::RuleAddOutcome::Kind;
    auto page = model();
    const auto word = page.addWord("Orvel\tpasted", false);
    // Stops the test on another outcome, because the next line reads the refusal, which is there
    // for a refused entry.
    ASSERT_EQ(word.kind, K::refused);
    EXPECT_EQ(word.refusal->message(), "A word can't hold a tab or a line break");
    EXPECT_EQ(page.addWord(std::string(257, 'w'), true).refusal->message(),
              "A word can be at most 256 characters long");
    EXPECT_EQ(page.addWord("Twi\u200bce", false).refusal->message(),
              "That text holds an invisible or text-direction character, which can't be stored");
    // A line break is refused in the misheard text but kept in the correct text, as the address
    // below shows. The empty last argument stands for no check against ordinary words.
    const auto trigger = page.addRule("my\naddress", "x", {});
    ASSERT_EQ(trigger.kind, R::refused);
    EXPECT_EQ(trigger.refusal->message(), "The misheard text can't hold a tab or a line break");
    EXPECT_EQ(page.addRule("my letter", std::string(10001, 'r'), {}).refusal->message(),
              "The correct text can be at most 10,000 characters long");
    // Commas and blanks hold no trigger at all, so this is answered as empty rather than as a
    // refusal with a message.
    EXPECT_EQ(page.addRule(" , ,", "x", {}).kind, R::empty);
    EXPECT_EQ(gate.backups, 0) << "refused before the gate";

    // 100 Chinese characters are 300 bytes and still fit, because the limit of 256 counts
    // characters.
    EXPECT_EQ(page.addWord(repeated("\u8bcd", 100), true).kind, K::added);
    EXPECT_EQ(page.addRule("my address", "Ada\tRoom 4\nLondon", {}).kind, R::added);
    EXPECT_EQ(store->fetchRules().value()[0].replacementText, "Ada\tRoom 4\nLondon");
}

TEST_F(PageModelTest, UndoPutsBackAWordAnEarlierBuildStoredThatTheEntryWouldRefuse) {
    using K = DictionaryPageModel::AddOutcome::Kind;
    // Four texts the entry refuses for different reasons: a tab, 300 characters, a direction mark
    // and a zero-width space.
    for (const std::string& kept : {std::string("Orvel\tpasted"), repeated("\u8bcd", 300),
                                    std::string("\u05e9\u05dc\u05d5\u05dd\u200f"), std::string("Twi\u200bce")}) {
        // Written past the page's check, the way a row from an earlier build would already be
        // there. The model is made afterwards, so it loads this word.
        storeWord(*store, kept, kNow, true);
        auto page = model();
        ASSERT_EQ(page.words().size(), 1u);
        ASSERT_EQ(page.remove(page.words()[0]).kind, DictionaryPageModel::DeleteOutcome::Kind::done);
        EXPECT_EQ(page.addWord(kept, true).kind, K::refused) << "a new entry is held to the entry's rules";
        // Undo takes a text that addWord has just refused, since a word that was already in the
        // dictionary must not be lost by deleting it and changing one's mind.
        EXPECT_EQ(page.restoreWord(kept, true).kind, K::added);
        ASSERT_EQ(store->fetchWords().value().size(), 1u);
        EXPECT_EQ(store->fetchWords().value()[0].word, kept);
        EXPECT_TRUE(store->fetchWords().value()[0].isAlwaysInjected);
        // Empties the store again, so the next round's check for exactly one word holds.
        ASSERT_EQ(page.remove(page.words()[0]).kind, DictionaryPageModel::DeleteOutcome::Kind::done);
    }
    auto page = model();
    // A control character is refused under both strictnesses, so restoring is no way around that
    // check.
    EXPECT_EQ(page.restoreWord("Orvel\x1b[31m", false).kind, K::refused) << "what no backup carries stays refused";
}

TEST_F(PageModelTest, PinsAndRuleSwitchesBackUpOnlyWhenTheyWrite) {
    auto page = model();
    ASSERT_EQ(page.addWord("Helm", false).kind, DictionaryPageModel::AddOutcome::Kind::added);
    ASSERT_EQ(page.addRule("cube nettis", "Kubernetes", {}).kind, DictionaryPageModel::RuleAddOutcome::Kind::added);
    const int before = gate.backups;
    // The word isn't pinned, so there is nothing to write and the backup count stays.
    EXPECT_EQ(page.setPinned(page.words()[0], false).kind, DictionaryPageModel::PinOutcome::Kind::done);
    EXPECT_EQ(gate.backups, before);
    // The rule is already enabled, yet this call does make a backup: unlike setPinned, it doesn't
    // skip a value that stays the same.
    EXPECT_EQ(page.setRuleEnabled(page.rules()[0], true).kind, DictionaryPageModel::DeleteOutcome::Kind::done);
    EXPECT_EQ(gate.backups, before + 1);
    EXPECT_EQ(page.setPinned(page.words()[0], true).kind, DictionaryPageModel::PinOutcome::Kind::done);
    EXPECT_TRUE(page.words()[0].isAlwaysInjected);
    EXPECT_EQ(page.pinnedWords().size(), 1u);
    EXPECT_EQ(page.remove(page.words()[0]).kind, DictionaryPageModel::DeleteOutcome::Kind::done);
    EXPECT_EQ(page.removeRule(page.rules()[0]).kind, DictionaryPageModel::DeleteOutcome::Kind::done);
    // Read from the store rather than from the page's lists, so the removals are known to have
    // reached the file.
    EXPECT_TRUE(store->fetchWords().value().empty());
    EXPECT_TRUE(store->fetchRules().value().empty());
}

TEST_F(PageModelTest, RuleTriggersAreSpacedAndChecked) {
    using K = DictionaryPageModel::RuleAddOutcome::Kind;
    auto page = model();
    const auto ordinary = [](const std::string& w) { return w == "house"; };
    // A blank is put between the Chinese and the Latin part of the trigger, so "用Excel" is stored
    // as "用 Excel".
    EXPECT_EQ(page.addRule("用Excel", "用 Excel 表", ordinary).kind, K::added);
    EXPECT_EQ(store->fetchRules().value()[0].originalText, "用 Excel");
    EXPECT_EQ(page.addRule(" ", "x", ordinary).kind, K::empty);
    // The page counts a blank replacement as empty, whereas DictionaryService stores one as typed.
    EXPECT_EQ(page.addRule("x", " ", ordinary).kind, K::empty);
    // The second trigger of the list collides with the stored one. Both are compared without case,
    // and the outcome names the lowered form.
    EXPECT_EQ(page.addRule("other, 用 EXCEL", "y", ordinary),
              DictionaryPageModel::RuleAddOutcome(K::duplicate, "用 excel"));
    // Chinese numerals, a point and digits together count as a bare number, which is refused. "1
    // 2" in the next check passes, as its blank makes it more than one number.
    EXPECT_EQ(page.addRule("一百.5", "y", ordinary).sanity.kind, TriggerSanity::Kind::numeralOnly);
    EXPECT_EQ(page.addRule("1 2", "y", ordinary).kind, K::added);
    // The outcome carries both the reason and the offending word, so the page can name it.
    EXPECT_EQ(page.addRule("house", "y", ordinary),
              DictionaryPageModel::RuleAddOutcome(K::triggerRefused, "", {TriggerSanity::Kind::ordinaryWord, "house"}));
    // The ordinary word is just part of this trigger, and the check looks at the trigger as a
    // whole.
    EXPECT_EQ(page.addRule("house boat", "y", ordinary).kind, K::added);
}

}  // namespace
}  // namespace orvel::dictionary

// The preparation chain over a real dictionary store file.
#include "app/polish/system_polish_sources.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/dictionary/dictionary_bias_source.h"
#include "app/dictionary/dictionary_store.h"
#include "app/learning/taught_spellings.h"
#include "app/lexicon/system_lexicon.h"
#include "app/runtime/app_support_location.h"
#include "testsupport/small_disk.h"

namespace orvel::polish {
namespace {

// Writes a rule and a word through one store, then reads them through a second one, so what the
// preparer applies must have come from the file.
TEST(SystemPolishSources, ThePreparationReadsRulesAndWordsFromTheStoreFile) {
    const auto file =
        std::filesystem::temp_directory_path() / ("polish-dictionary-" + std::to_string(::getpid()) + ".store");
    // A file left under the same process id would bring its own rules and upset the count of one
    // below.
    std::filesystem::remove(file);
    {
        // The inner scope destroys this store before the file is opened again, so the second store
        // shares no memory with it.
        auto opened = dictionary::DictionaryStore::open(file);
        ASSERT_TRUE(opened.ok());
        // One rule can list several spellings separated by commas; the sentence prepared below
        // uses the second of them.
        dictionary::WordReplacement rule("orville, orvil", "Orvel", runtime::WallTime{});
        ASSERT_TRUE(opened.value()->insert(rule).ok());
        dictionary::VocabularyWord word("Kubernetes", runtime::WallTime{});
        ASSERT_TRUE(opened.value()->insert(word).ok());
    }
    auto opened = dictionary::DictionaryStore::open(file);
    ASSERT_TRUE(opened.ok());
    std::shared_ptr<dictionary::DictionaryStore> store = std::move(opened.value());
    const auto reads = SystemPolishSources::dictionaryOver(store);
    // The result is dereferenced on the next line, so an empty one has to stop the test here.
    ASSERT_TRUE(reads->rules());
    EXPECT_EQ(reads->rules()->size(), 1u);
    EXPECT_EQ(reads->vocabularyWords(), (std::vector<std::string>{"Kubernetes"}));

    std::vector<std::string> lines;
    PolishTextPreparer::Inputs in;
    in.openDictionary = [reads] { return reads; };
    in.earlierDictations = [](const std::string&) { return 0LL; };
    // These word lookups give constant answers, which keeps the result independent of the user's
    // history and dictionaries; the lexicon below is the system's own.
    in.isWordInAnyCasing = [](const std::string&) { return true; };
    in.hasHanDictionaryEntry = [](const std::string&) { return false; };
    in.latinIsWord = [](const std::string&) { return true; };
    in.lexicon = lexicon::SystemLexicon::system();
    in.log = [&](const std::string& l) { lines.push_back(l); };
    const PolishTextPreparer preparer(in);
    // Two steps show in one result: the stored rule turns orvil into Orvel, and the spoken number
    // becomes 25%.
    EXPECT_EQ(preparer.prepare("ask orvil about twenty five percent", std::nullopt).cleaned, "ask Orvel about 25%");
    EXPECT_FALSE(lines.empty());
    std::filesystem::remove(file);
}

// Every dictation opens the store as the application does; a full disk keeps it from being written,
// not from being read.
TEST(SystemPolishSources, TheUsersRewriteRulesApplyOnAFullDisk) {
    // A separate small disk can be filled without touching the space the rest of the machine uses.
    testsupport::SmallDisk disk(std::filesystem::temp_directory_path() /
                                ("polish-full-disk-" + std::to_string(::getpid())));
    if (!disk.mounted()) GTEST_SKIP() << testsupport::SmallDisk::kNeedsRoot;
    const auto file = disk.folder() / "dictionary.store";
    {
        // The rule has to be stored before fill(), while the disk still has room for it.
        auto opened = dictionary::DictionaryStore::open(file);
        ASSERT_TRUE(opened.ok());
        dictionary::WordReplacement rule("brown fox", "red panda", runtime::WallTime{});
        ASSERT_TRUE(opened.value()->insert(rule).ok());
    }
    disk.fill();
    const runtime::Logger logger(runtime::kShellSubsystem, "SystemPolishSourcesTest");
    PolishTextPreparer::Inputs in;
    // Opens the file anew at each call instead of sharing one store, so the opening itself meets
    // the full disk. A store that does not open is passed on as nullptr, and the rule would then
    // be missing from the result.
    in.openDictionary = [&]() -> std::shared_ptr<PolishDictionary> {
        auto store = dictionary::DictionaryBiasSource::openContainerAt(file, logger);
        return store ? SystemPolishSources::dictionaryOver(std::move(store)) : nullptr;
    };
    in.earlierDictations = [](const std::string&) { return 0LL; };
    in.isWordInAnyCasing = [](const std::string&) { return true; };
    in.hasHanDictionaryEntry = [](const std::string&) { return false; };
    in.latinIsWord = [](const std::string&) { return true; };
    in.lexicon = lexicon::SystemLexicon::system();
    // Answers that there is no taught file, so the stored rule alone accounts for the rewrite.
    in.taughtSpellingsFile = []() -> std::optional<std::filesystem::path> { return std::nullopt; };
    const PolishTextPreparer preparer(in);
    // The two-word phrase is replaced in place and the words around it stay: brown fox becomes red
    // panda between quick and jumps.
    EXPECT_EQ(preparer.prepare("the quick brown fox jumps", std::nullopt).cleaned, "the quick red panda jumps");
    disk.free();
    // The same preparer must give the same answer once there is room again.
    EXPECT_EQ(preparer.prepare("the quick brown fox jumps", std::nullopt).cleaned, "the quick red panda jumps");
}

// A taught spelling needs two things to apply: its pair in the JSON file and its term in the
// dictionary's vocabulary. The test gives one pair both and the other only the first.
TEST(SystemPolishSources, ThePreparationRewritesTheSpellingsTheUserTaught) {
    const auto folder = std::filesystem::temp_directory_path() / ("polish-taught-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto store = folder / "dictionary.store";
    {
        auto opened = dictionary::DictionaryStore::open(store);
        ASSERT_TRUE(opened.ok());
        // 李娜 is deliberately not inserted, so its pair in the taught file has no vocabulary word
        // behind it.
        dictionary::VocabularyWord word("再", runtime::WallTime{});
        ASSERT_TRUE(opened.value()->insert(word).ok());
    }
    const auto taught = folder / "taught-spellings.json";
    // The key is the term wanted and its list holds the spellings rewritten into it, so 在 becomes
    // 再. The stream is a temporary: it closes at the end of this statement, and the file is
    // complete before it is read.
    std::ofstream(taught) << R"({"再": ["在"], "李娜": ["丽娜"]})";
    auto opened = dictionary::DictionaryStore::open(store);
    ASSERT_TRUE(opened.ok());
    const auto reads =
        SystemPolishSources::dictionaryOver(std::shared_ptr<dictionary::DictionaryStore>(std::move(opened.value())));

    PolishTextPreparer::Inputs in;
    in.openDictionary = [reads] { return reads; };
    in.earlierDictations = [](const std::string&) { return 0LL; };
    in.isWordInAnyCasing = [](const std::string&) { return true; };
    in.hasHanDictionaryEntry = [](const std::string&) { return false; };
    in.latinIsWord = [](const std::string&) { return true; };
    in.lexicon = lexicon::SystemLexicon::system();
    in.taughtSpellingsFile = [taught]() -> std::optional<std::filesystem::path> { return taught; };
    // Only pairs whose term is still a vocabulary word apply: 丽娜 stays.
    EXPECT_EQ(PolishTextPreparer(in).prepare("我在来一次丽娜", std::nullopt).cleaned, "我再来一次丽娜");
    // Unset, nothing is taught, even where this process works in the user's data folder and a file
    // is there: only the file handed in is read.
    in.taughtSpellingsFile = nullptr;
    // This choice holds for the whole process, so it is turned back below before other tests run.
    runtime::AppSupportLocation::chooseUserDataFolder(true);
    const auto live = learning::TaughtSpellings::liveURL(runtime::AppSupportLocation::applicationDataFolder());
    ASSERT_TRUE(live);
    // copy_file creates no folders, so the parent must exist first.
    std::filesystem::create_directories(live->parent_path());
    std::filesystem::copy_file(taught, *live, std::filesystem::copy_options::overwrite_existing);
    // Prepared while the live file is in place; the answer is kept so that the folder choice and
    // the file are put back before it is compared.
    const std::string prepared = PolishTextPreparer(in).prepare("我在来一次", std::nullopt).cleaned;
    runtime::AppSupportLocation::chooseUserDataFolder(false);
    std::filesystem::remove(*live);
    EXPECT_EQ(prepared, "我在来一次");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvel::polish

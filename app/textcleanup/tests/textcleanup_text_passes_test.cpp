/*
 * Checks the pass list that textPasses builds from a TextPassOptions, calling the passes directly
 * on text instead of chaining them. The options are filled in first, then the list is built and
 * passes are picked by name or run in turn. One case alters the process-wide choice of data folder
 * and puts it back when it ends.
 */
#include "app/textcleanup/textcleanup_text_passes.h"

#include "app/dictionary/dictionary_store.h"
#include "app/runtime/app_support_location.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/tests/cleanup_cases.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace orvel::textcleanup {
namespace {

TEST(TextcleanupTextPasses, NamesAreUniqueAndOptionsReachThePasses) {
    TextPassOptions options;
    options.lexicon = systemLexicon();
    options.vocabulary = {"Nodi"};
    options.raw = "你明天有空吗？";
    const text::TextPassList passes = textPasses(options);
    std::set<std::string> names;
    for (const auto& pass : passes) {
        EXPECT_TRUE(names.insert(pass.name).second) << pass.name;
        EXPECT_FALSE(pass.description.empty()) << pass.name;
        EXPECT_EQ(pass.run(""), "") << pass.name;
    }
    // An unknown name is reported without stopping the test, as a fatal assertion would need a
    // void function; the empty string returned then fails the caller's comparison too.
    const auto run = [&](const std::string& name, const std::string& text) {
        for (const auto& pass : passes) {
            if (pass.name == name) return pass.run(text);
        }
        ADD_FAILURE() << "no pass " << name;
        return std::string();
    };
    EXPECT_EQ(run("transliteration", "打开诺迪"), "打开Nodi");
    // The lost 吗 and the question mark come back from options.raw, which holds the same sentence
    // as a question.
    EXPECT_EQ(run("question-restore", "你明天有空。"), "你明天有空吗？");
    EXPECT_EQ(run("chat-period", "好的。"), "好的");
}

// The rewrite passes read the store they are handed and no other: even where this process works in
// the user's data folder (as the application does), a store there is not theirs to open.
TEST(TextcleanupTextPasses, RewriteOnlyWithTheStoreTheyAreHanded) {
    // A failed ASSERT_TRUE in here leaves only the lambda; the test itself goes on.
    const auto insertRule = [](const std::filesystem::path& file, const std::string& from, const std::string& to) {
        std::filesystem::create_directories(file.parent_path());
        auto store = dictionary::DictionaryStore::open(file);
        ASSERT_TRUE(store.ok());
        dictionary::WordReplacement rule(from, to, {}, true);
        ASSERT_TRUE(store.value()->insert(rule).ok());
    };
    runtime::AppSupportLocation::chooseUserDataFolder(true);
    // Restores the choice on every return, including the early one of ASSERT_TRUE(live), because
    // the setting outlives this test and would reach the tests run after it.
    struct Scratch {
        ~Scratch() { runtime::AppSupportLocation::chooseUserDataFolder(false); }
    } backToScratch;
    const auto live = runtime::AppSupportLocation::applicationDataFolder();
    ASSERT_TRUE(live);
    // This rule matches the sentence used below, so a pass that opened this store would show it by
    // turning "brown fox" into "red panda".
    insertRule(dictionary::DictionaryStoreLocation::storeURL(*live), "brown fox", "red panda");
    const auto handed = std::filesystem::temp_directory_path() / ("orvel-handed-store-" + std::to_string(::getpid())) /
                        "dictionary.store";
    // A folder left under the same process id could bring old rules along; a missing one is no
    // error.
    std::filesystem::remove_all(handed.parent_path());
    insertRule(handed, "quick", "slow");

    // An unknown name yields an empty function, and calling that throws std::bad_function_call.
    const auto passNamed = [](const text::TextPassList& passes, const std::string& name) {
        for (const auto& pass : passes) {
            if (pass.name == name) return pass.run;
        }
        ADD_FAILURE() << "no pass " << name;
        return std::function<std::string(const std::string&)>();
    };
    TextPassOptions options;
    options.lexicon = systemLexicon();
    for (const std::string name : {"word-replace", "sound-alike"}) {
        EXPECT_EQ(passNamed(textPasses(options), name)("the quick brown fox"), "the quick brown fox") << name;
    }
    options.dictionaryStore = [handed] { return handed; };
    // Only "quick" changes, since the rule for "brown fox" sits in the other store.
    EXPECT_EQ(passNamed(textPasses(options), "word-replace")("the quick brown fox"), "the slow brown fox");
    std::filesystem::remove_all(handed.parent_path());
}

// Tables, patterns and remembered readings are built on first use; passes run on any thread at once.
TEST(TextcleanupTextPasses, GiveTheSameAnswersFromManyThreadsAtOnce) {
    TextPassOptions options;
    options.lexicon = systemLexicon();
    options.vocabulary = {"沈阳", "Nodi"};
    options.raw = "呃，我们明天去审阳了，我们明天去审阳。打开诺迪 readme dot md，the the plan isgood。你去吗。";
    const text::TextPassList passes = textPasses(options);
    // Each pass gets the raw text itself, not the output of the pass before it.
    const auto runAll = [&] {
        std::vector<std::string> outputs;
        for (const auto& pass : passes) outputs.push_back(pass.run(options.raw));
        return outputs;
    };
    // Sized before the threads start, so no element moves and each thread writes to its own
    // without a lock.
    std::vector<std::vector<std::string>> results(8);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&] { result = runAll(); });
    for (auto& thread : threads) thread.join();
    // Computed after the threads, so that within this test they are the first to run the passes.
    const std::vector<std::string> expected = runAll();
    for (const auto& result : results) EXPECT_EQ(result, expected);
}

// Every pass takes any text: random mixtures of what the passes look for, and bytes that are not UTF-8.
TEST(TextcleanupTextPasses, SurviveArbitraryMixedText) {
    // Pieces are joined whole, so a text is invalid UTF-8 exactly when it holds the \xff piece.
    const std::vector<std::string> alphabet{"呃", "嗯", "，", "。", "、",      "？", "！",   "吗",  "呢",
                                            "一", "个", "这", "我", "是",      "审", "阳",   "诺",  "迪",
                                            " ",  "\n", "a",  "I",  "the",     ".",  ",",    "dot", "点",
                                            "md", "'",  "…",  "😀",  "e\u0301", "3",  "\xff", "％"};
    TextPassOptions options;
    options.lexicon = systemLexicon();
    options.vocabulary = {"沈阳", "Nodi"};
    // The fixed seed gives the same texts in each run; the remainders below avoid the standard
    // distributions, whose results differ between libraries.
    std::mt19937 random(20261216);
    for (int round = 0; round < 300; ++round) {
        std::string textValue;
        const int length = static_cast<int>(random() % 40);
        for (int k = 0; k < length; ++k) textValue += alphabet[random() % alphabet.size()];
        options.raw = textValue;
        for (const auto& pass : textPasses(options)) {
            // Valid text never comes back cut inside a character.
            const std::string output = pass.run(textValue);
            if (text::isValidUtf8(textValue)) {
                EXPECT_TRUE(text::isValidUtf8(output)) << pass.name << ": " << textValue;
            }
        }
    }
}

}  // namespace
}  // namespace orvel::textcleanup

/*
 * Checks how trigger forms in a text are swapped for their replacements, first with rule lists
 * written in the tests, then with rules read from a store file on disk. The list tests wrap their
 * rules in a function and compare inputs with expected outputs. The store tests give each case an
 * own folder, write rules through a store connection and read them back through a rule source, so
 * both ends meet only in the file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/dictionary/dictionary_store.h"
#include "app/textcleanup/internal/dictionary_rewrite_rule_source.h"
#include "app/textcleanup/tests/cleanup_cases.h"
#include "app/textcleanup/word_replacement_service.h"

namespace orvel::textcleanup {
namespace {

// The returned function holds its own copy of the rules, so it outlives the braced list it was
// built from and can be used for several expectations.
std::function<std::string(const std::string&)> with(std::vector<RewriteRule> rules) {
    return [rules](const std::string& t) { return WordReplacementService::applyReplacements(t, rules); };
}

TEST(WordReplacementService, LatinFormsMatchWholeWordsInAnyCase) {
    // One trigger holds several forms split at commas, and the blank after the comma is not part
    // of the second form.
    expectCases(with({{"gonna, gon na", "going to"}}), {
                                                           {"we are Gonna go", "we are going to go"},
                                                           {"GON NA and gonna", "going to and going to"},
                                                       });
    // A hyphen, underscore, apostrophe or full stop beside the form lets it match, and so do 'é'
    // and '猫'; the ASCII letters and digits tried below block it.
    const auto cat = with({{"cat", "dog"}});
    expectCases(cat, {
                         {"the cat-door", "the dog-door"},
                         {"cat_1", "dog_1"},
                         {"écat", "édog"},  // an accented or non-Latin letter is no boundary
                         {"cat猫", "dog猫"},
                         {"Cat's cat.", "dog's dog."},
                     });
    expectUnchanged(cat, {"concatenate", "cat1", "1cat", "cats", "ca"});
}

TEST(WordReplacementService, UnspacedScriptsMatchAnywhere) {
    // The first hit lies across two words (单价 and 格外) and is replaced all the same, since no
    // boundary is asked of a Han form.
    expectCases(with({{"价格", "定价"}}), {{"单价格外价格", "单定价外定价"}});
    expectCases(with({{"ありがと", "ありがとう"}}), {{"xありがとx", "xありがとうx"}});
    // A form that holds any Han character matches inside Latin words too, and no template is expanded.
    expectCases(with({{"AI助手", "$1\\x"}}), {{"myai助手s", "my$1\\xs"}});
}

TEST(WordReplacementService, ExpandsTemplatesOnlyInBoundedMatches) {
    // `$1` gives the match as the input spells it, hence 'Ok' and not the 'ok' of the rule.
    expectCases(with({{"ok", "OK ($1)"}}), {{"Ok then", "OK (Ok) then"}});
    // `$2` yields the matched word too, a dollar before a letter stays, and a backslash makes the
    // next dollar literal.
    expectCases(with({{"ok", "[$2|$x|\\$1]"}}), {{"ok", "[ok|$x|$1]"}});
    // A lone backslash at the end vanishes from a template, while the Han form below inserts it
    // unchanged.
    expectCases(with({{"ok", "yes\\"}}), {{"ok go", "yes go"}});
    expectCases(with({{"好的", "yes\\"}}), {{"好的", "yes\\"}});
}

TEST(WordReplacementService, LongerTriggersFirstAndEachMatchReplacedOnce) {
    // The store order puts "York" first; the longer rule still wins.
    expectCases(with({{"York", "Y"}, {"New York", "NYC"}}), {{"in new york and york", "in NYC and Y"}});
    // Within one rule the longer form goes first; inserted text is not scanned again by the same form.
    expectCases(with({{"x", "x x"}}), {{"x y x", "x x y x x"}});
    // 'turn on' is tried first and gives 'switch on it'; the shorter form 'on' then finds the
    // inserted 'on' and gives 'switch switch on it'.
    expectCases(with({{"on, turn on", "switch on"}}), {{"turn on it", "switch switch on it"}});
    // Across rules the output of one is the input of the next.
    expectCases(with({{"one", "two"}, {"two", "three"}}), {{"one", "three"}});
}

TEST(WordReplacementService, IgnoresEmptyDisabledAndUnreadableRules) {
    // Two triggers hold nothing but separators and blanks and so yield no form; the `false`
    // switches the 'cat' rule off.
    expectUnchanged(with({{", ,", "x"}, {"cat", "dog", false}, {" , \t", "y"}}), {"cat , ,"});
    // An empty replacement deletes the match but leaves the blanks on both sides, hence two in a
    // row.
    expectCases(with({{"cat", ""}}), {{"a cat here", "a  here"}});
    expectCases(with({{"cat，dog", "pet"}}), {{"cat，dog cat", "pet cat"}});  // a full-width comma belongs to the form

    struct Failing : RewriteRuleSource {
        std::optional<std::vector<RewriteRule>> fetchRules() const override { return std::nullopt; }
    };
    EXPECT_EQ(WordReplacementService::applyReplacements("cat", Failing{}), "cat");
}

class DictionaryRewriteRuleSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep parallel runs and neighbouring tests out of each
        // other's files.
        folder_ = std::filesystem::temp_directory_path() / ("orvel-rules-" + std::to_string(getpid())) /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(DictionaryRewriteRuleSourceTest, ReadsTheStoreFileAtEveryFetch) {
    const auto file = folder_ / "dictionary.store";
    DictionaryRewriteRuleSource source(file);
    EXPECT_EQ(WordReplacementService::applyReplacements("the cat", source), "the cat");
    EXPECT_FALSE(std::filesystem::exists(file));  // looking does not create the user's store

    auto store = dictionary::DictionaryStore::open(file);
    ASSERT_TRUE(store.ok());
    dictionary::WordReplacement cat("cat, kat", "dog", {}, true);
    // If this disabled rule were applied, the result below would begin with 'a dog'.
    dictionary::WordReplacement off("the", "a", {}, false);
    ASSERT_TRUE(store.value()->insert(cat).ok());
    ASSERT_TRUE(store.value()->insert(off).ok());
    EXPECT_EQ(WordReplacementService::applyReplacements("the cat and the kat", source), "the dog and the dog");

    // An edit saved by another connection applies to the next dictation.
    cat.replacementText = "bird";
    ASSERT_TRUE(store.value()->update(cat).ok());
    // The source was built before the store existed; a list kept from an earlier fetch would still
    // give 'the dog'.
    EXPECT_EQ(WordReplacementService::applyReplacements("the cat", source), "the bird");
}

TEST_F(DictionaryRewriteRuleSourceTest, AnUnreadableStoreLeavesTheTextAlone) {
    const auto file = folder_ / "dictionary.store";
    // The temporary stream is destroyed at the end of this statement, so the bytes are on disk
    // before the source opens the file.
    std::ofstream(file) << "this is not an SQLite database, but a file of some length to be sure";
    DictionaryRewriteRuleSource source(file);
    // A failed read is `nullopt`, distinct from an empty list of rules.
    EXPECT_EQ(source.fetchRules(), std::nullopt);
    EXPECT_EQ(WordReplacementService::applyReplacements("the cat", source), "the cat");
}

}  // namespace
}  // namespace orvel::textcleanup

#include <gtest/gtest.h>

#include <set>

#include "app/textcleanup/homophone_vocabulary_matcher.h"
#include "app/textcleanup/mandarin_latin_transliteration_matcher.h"
#include "app/textcleanup/internal/ordinary_han_usage.h"
#include "app/textcleanup/tests/cleanup_cases.h"

namespace orvel::textcleanup {
namespace {

// The span is the last `spanLength` characters of the text.
bool quantityBefore(const std::string& text) {
    const Characters chars = characters(text);
    return OrdinaryHanUsage::followsAQuantity(chars, chars.size());
}
bool timeBefore(const std::string& text) {
    const Characters chars = characters(text);
    return OrdinaryHanUsage::followsATimeCountedFromNow(chars, chars.size());
}

TEST(OrdinaryHanUsage, QuantityBeforeTheSpan) {
    for (const std::string yes : {"三", "三个", "两小时", "5 分钟", "50%", "50％", "十万", "第3 "}) {
        EXPECT_TRUE(quantityBefore(yes)) << yes;
    }
    for (const std::string no : {"", "   ", "个", "三个个个个", "三\t个", "三　个", "他们"}) {
        EXPECT_FALSE(quantityBefore(no)) << no;
    }
}

TEST(OrdinaryHanUsage, TimeCountedFromNowBeforeTheSpan) {
    for (const std::string yes : {"三天后", "两个小时以后", "三个星期之后", "五分钟以内", "10 分钟后", "三天后 "}) {
        EXPECT_TRUE(timeBefore(yes)) << yes;
    }
    for (const std::string no : {"天后", "三天 后", "后", "以后", "他们以后"}) {
        EXPECT_FALSE(timeBefore(no)) << no;
    }
}

TEST(OrdinaryHanUsage, PartOfALongerWordTestsOnlyHanNeighbours) {
    std::vector<std::string> asked;
    const auto lexicon = [&](const std::string& w) {
        asked.push_back(w);
        return w == "申请人";
    };
    const Characters chars = characters("a申请人。");
    EXPECT_TRUE(OrdinaryHanUsage::isPartOfALongerWord(chars, 1, 3, lexicon));
    EXPECT_EQ(asked, (std::vector<std::string>{"申请人"}));

    asked.clear();
    EXPECT_FALSE(OrdinaryHanUsage::isPartOfALongerWord(characters("a申请。"), 1, 3, lexicon));
    EXPECT_TRUE(asked.empty());  // a Latin letter and a mark: no candidate at all

    asked.clear();
    EXPECT_FALSE(OrdinaryHanUsage::isPartOfALongerWord(characters("我申请书"), 1, 3, lexicon));
    EXPECT_EQ(asked, (std::vector<std::string>{"申请书", "我申请"}));
}

TEST(OrdinaryHanUsage, SpatialExpressions) {
    const auto spatial = [](const std::string& before, const std::string& span, const std::string& after) {
        const Characters chars = characters(before + span + after);
        const std::size_t lo = characters(before).size();
        return OrdinaryHanUsage::isSpatial(chars, lo, lo + characters(span).size());
    };
    EXPECT_TRUE(spatial("", "左右", "的距离"));
    EXPECT_TRUE(spatial("", "左右", "对调"));
    EXPECT_TRUE(spatial("", "上下", "居中"));
    EXPECT_TRUE(spatial("前后", "左右", "很好"));
    EXPECT_TRUE(spatial("", "上下", "一二三四五六颠倒"));
    EXPECT_FALSE(spatial("", "上下", "一二三四五六七颠倒"));  // beyond the next 8 characters
    EXPECT_FALSE(spatial("", "左边", "对调"));                // a non-direction character
    EXPECT_FALSE(spatial("", "左右", "逢源"));
}

bool noOrdinaryWords(const std::string&) { return false; }

TEST(HomophoneVocabularyMatcher, ReadsMandarinPerCharacter) {
    EXPECT_EQ(HomophoneVocabularyMatcher::syllables("中"), (std::vector<std::string>{"zhong"}));
    EXPECT_EQ(HomophoneVocabularyMatcher::syllables("诺申"), (std::vector<std::string>{"nuo", "shen"}));
    const auto toned = HomophoneVocabularyMatcher::tonedSyllables("诺申");
    ASSERT_TRUE(toned);
    EXPECT_NE((*toned)[0], "nuo");  // tone marks kept
    for (const std::string absent : {"", "中 文", "中。", "かな", "a"}) {
        EXPECT_FALSE(HomophoneVocabularyMatcher::syllables(absent)) << absent;
    }
}

TEST(HomophoneVocabularyMatcher, RewritesExactHomophonesOfHanTerms) {
    // 沈阳 and 审阳 read shěn yáng alike; 神阳 differs only in tone (shén).
    const std::vector<std::string> vocabulary{"沈阳"};
    const auto apply = [&](const std::string& text) {
        return HomophoneVocabularyMatcher::apply(text, vocabulary, {}, noOrdinaryWords);
    };
    ASSERT_EQ(HomophoneVocabularyMatcher::tonedSyllables("审阳"), HomophoneVocabularyMatcher::tonedSyllables("沈阳"));
    EXPECT_EQ(apply("我去审阳出差"), "我去沈阳出差");
    EXPECT_EQ(apply("三审阳"), "三沈阳");  // not a dictionary word: replaced even after a numeral
    expectUnchanged(apply, {"我去神阳出差", "我去沈阳出差", "", "审a阳"});
    EXPECT_EQ(HomophoneVocabularyMatcher::apply("我去审阳", {}, {}, noOrdinaryWords), "我去审阳");
}

TEST(HomophoneVocabularyMatcher, CandidatesAndBlockingWords) {
    // A one-character or Latin vocabulary word is never a candidate, but any vocabulary word standing as
    // a window blocks the rewrite of that window.
    EXPECT_EQ(HomophoneVocabularyMatcher::apply("审", {"沈"}, {}, noOrdinaryWords), "审");
    EXPECT_EQ(HomophoneVocabularyMatcher::apply("我去审阳", {"沈阳", "审阳"}, {}, noOrdinaryWords), "我去审阳");
    // An ordinary word is kept where ordinary usage holds, replaced elsewhere.
    const auto dictionary = [](const std::string& w) { return w == "审阳"; };
    EXPECT_EQ(HomophoneVocabularyMatcher::apply("三个审阳，审阳", {"沈阳"}, {}, dictionary), "三个审阳，沈阳");
}

TEST(HomophoneVocabularyMatcher, TaughtSpellings) {
    const std::vector<TaughtSpelling> taught{{"因为达", "英伟达"}, {"扣子", "Coze"}};
    const auto dictionary = [](const std::string& w) { return w == "扣子"; };
    EXPECT_EQ(HomophoneVocabularyMatcher::applyTaught("因为达的显卡", taught, dictionary), "英伟达的显卡");
    // A dictionary word is replaced unless a usage test holds; terms may change the length.
    EXPECT_EQ(HomophoneVocabularyMatcher::applyTaught("打开扣子，三个扣子", taught, dictionary), "打开Coze，三个扣子");
    EXPECT_EQ(HomophoneVocabularyMatcher::applyTaught("扣子扣子", taught, dictionary), "CozeCoze");
    // Spellings with Latin letters, digits or combined characters are ignored, as are empty and identity pairs.
    const std::vector<TaughtSpelling> ignored{
        {"扣a", "X"}, {"扣1", "X"}, {"扣\u0301", "X"}, {"", "X"}, {"扣子", "扣子"}};
    expectUnchanged(
        [&](const std::string& t) { return HomophoneVocabularyMatcher::applyTaught(t, ignored, dictionary); },
        {"扣a 扣1 扣\u0301 扣子"});
    // Longer spellings first.
    EXPECT_EQ(HomophoneVocabularyMatcher::applyTaught("因为达", {{"因为", "X"}, {"因为达", "英伟达"}}, noOrdinaryWords),
              "英伟达");
}

using Syllable = MandarinLatinTransliterationMatcher::Syllable;

TEST(MandarinLatinTransliterationMatcher, SplitsPinyinAndLatin) {
    EXPECT_EQ(MandarinLatinTransliterationMatcher::split("zhuang"), (Syllable{"zh", "a", "ng"}));
    EXPECT_EQ(MandarinLatinTransliterationMatcher::split("shen"), (Syllable{"sh", "e", "n"}));
    EXPECT_EQ(MandarinLatinTransliterationMatcher::split("lü"), (Syllable{"l", "u", ""}));
    EXPECT_EQ(MandarinLatinTransliterationMatcher::split("a"), (Syllable{"", "a", ""}));
    EXPECT_EQ(MandarinLatinTransliterationMatcher::syllables("notion"),
              (std::vector<Syllable>{{"n", "o", ""}, {"t", "i", "on"}}));
    EXPECT_EQ(MandarinLatinTransliterationMatcher::syllables("kubernetes"),
              (std::vector<Syllable>{{"k", "u", ""}, {"b", "e", ""}, {"rn", "e", ""}, {"t", "e", "s"}}));
    EXPECT_TRUE(MandarinLatinTransliterationMatcher::syllables("xyz").size() == 1);  // y is a vowel
    EXPECT_TRUE(MandarinLatinTransliterationMatcher::syllables("psst").empty());
}

TEST(MandarinLatinTransliterationMatcher, ScoresOnsetsAndAlignments) {
    EXPECT_EQ(MandarinLatinTransliterationMatcher::onsetAgreement("", ""), 1.0);
    EXPECT_EQ(MandarinLatinTransliterationMatcher::onsetAgreement("", "b"), 0.0);
    EXPECT_EQ(MandarinLatinTransliterationMatcher::onsetAgreement("zh", "j"), 0.75);
    EXPECT_EQ(MandarinLatinTransliterationMatcher::onsetAgreement("st", "sh"), 0.5);
    EXPECT_EQ(MandarinLatinTransliterationMatcher::onsetAgreement("b", "k"), 0.0);
    EXPECT_FALSE(MandarinLatinTransliterationMatcher::alignment({}, {{"n", "o", ""}}));
    const auto classScore = MandarinLatinTransliterationMatcher::alignment({{"zh", "a", ""}}, {{"j", "a", ""}});
    EXPECT_GE(*classScore, MandarinLatinTransliterationMatcher::kAcceptance);  // 0.9
    const auto letterScore = MandarinLatinTransliterationMatcher::alignment({{"st", "a", ""}}, {{"sh", "a", ""}});
    EXPECT_LT(*letterScore, MandarinLatinTransliterationMatcher::kAcceptance);  // 0.8
}

TEST(MandarinLatinTransliterationMatcher, ReplacesSoundAlikeRunsWithLatinTerms) {
    const auto apply = [](const std::string& text) {
        return MandarinLatinTransliterationMatcher::apply(text, {"Nodi", "Kubernetes", "Bus"});
    };
    // 诺迪 (nuo di) against Nodi (n-o, d-i): onsets equal, nuclei and codas equal.
    EXPECT_EQ(apply("打开诺迪。"), "打开Nodi。");
    EXPECT_EQ(apply("诺迪和诺迪"), "Nodi和Nodi");
    expectUnchanged(apply, {"诺的", "巴士", "", "hello"});
    // Non-candidates: digits, spaces, hyphens, Greek, one or five syllables.
    for (const std::string term : {"Nodi2", "No di", "No-di", "Νοδι", "Bus", "abracadabra"}) {
        EXPECT_EQ(MandarinLatinTransliterationMatcher::apply("打开诺迪", {term}), "打开诺迪") << term;
    }
    // A window that is itself a vocabulary word stays.
    EXPECT_EQ(MandarinLatinTransliterationMatcher::apply("诺迪", {"Nodi", "诺迪"}), "诺迪");
}

TEST(MandarinLatinTransliterationMatcher, ShortWindowsMustSitOnWordBoundaries) {
    // "北京" is one word for the segmenter, so no boundary lies between its characters.
    const std::set<std::size_t> boundaries =
        MandarinLatinTransliterationMatcher::wordBoundaries(characters("我爱北京"));
    EXPECT_FALSE(boundaries.count(3));
    EXPECT_TRUE(boundaries.count(2));
    EXPECT_TRUE(boundaries.count(4));
    // "北京" (bei jing) inside the word "北京市" stays; standing as a word of its own it is replaced.
    EXPECT_EQ(MandarinLatinTransliterationMatcher::apply("北京市", {"Beijing"}), "北京市");
    EXPECT_EQ(MandarinLatinTransliterationMatcher::apply("去北京", {"Beijing"}), "去Beijing");
}

}  // namespace
}  // namespace orvel::textcleanup

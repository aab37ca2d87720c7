// The correction learner: tokens, alignment, stretches, every gate's main road and the report texts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/text/common_word_list.h"
#include "app/learning/dictation_edit_learner.h"
#include "app/learning/learner_word_tests.h"
#include "testsupport/fake_lexicon_services.h"

namespace orvel::learning {
namespace {

using Kind = LearnerVerdict::Kind;
using Tokens = std::vector<std::string>;

// The world as the learner sees it, with answers per text and a record of what was asked.
struct World {
    // Terms passed to the report as the vocabulary. The match ignores case: a gate case below
    // lists "kubernetes" and still gets "Kubernetes" accepted as a curated term.
    std::set<std::string> known;
    std::map<std::string, std::int64_t> history;
    // Both pair maps are keyed by (heard, corrected) in that order. A pair entered the other way
    // round would answer 0.
    std::map<std::pair<std::string, std::string>, std::int64_t> tooDistant;
    std::map<std::pair<std::string, std::string>, std::int64_t> commonTrigger;
    std::set<std::string> englishWords;
    std::set<std::string> hanWords;
    // Grows over all reports made on the same World, so a check for emptiness covers each earlier
    // report too.
    std::vector<std::string> asked;

    // The closures hold a pointer to this World, so the evidence must not outlive it. A text that
    // was not scripted answers 0 or false. Only the three counting closures write to `asked`; the
    // two word tests leave no trace there.
    LearnerEvidence evidence() {
        LearnerEvidence e;
        e.historyOccurrences = [this](const std::string& t) {
            asked.push_back("history:" + t);
            // Looks before indexing, because operator[] on a map would insert a zero entry for
            // each text asked about.
            return history.count(t) ? history[t] : 0;
        };
        e.crossDeliveryTooDistantRejections = [this](const std::string& a, const std::string& b) {
            asked.push_back("tooDistant:" + a);
            return tooDistant.count({a, b}) ? tooDistant[{a, b}] : 0;
        };
        e.isOrdinaryEnglishWord = [this](const std::string& t) { return englishWords.count(t) > 0; };
        e.isOrdinaryHanWord = [this](const std::string& t) { return hanWords.count(t) > 0; };
        e.priorCommonTriggerRefusals = [this](const std::string& a, const std::string& b) {
            asked.push_back("commonTrigger:" + a);
            return commonTrigger.count({a, b}) ? commonTrigger[{a, b}] : 0;
        };
        return e;
    }
    // Builds new evidence on each call, so a test may change the maps between two reports and the
    // next one sees the change.
    LearnerReport report(const std::string& pasted, const std::string& edited) {
        return DictationEditLearner::report(pasted, edited, known, evidence());
    }
};

// The raw list has 1,450 entries and the set 1,323, so 127 entries repeat a word already held. A
// change to the list has to adjust both numbers.
TEST(CommonWordList, HoldsSevenBlocksWithSharedWordsCollapsed) {
    EXPECT_EQ(text::CommonWordList::listed().size(), 1450u);
    EXPECT_EQ(text::CommonWordList::words().size(), 1323u);
    for (const char* word : {"the", "und", "que", "het", "não", "daß", "a"})
        EXPECT_TRUE(text::CommonWordList::words().count(word)) << word;
    // Lookup is exact: "the" is listed but "The" is not, and "daß" is listed but "dass" is not.
    // The common-word gate's sparing of capitalised names goes together with this.
    for (const char* word : {"The", "dass", "kubernetes"})
        EXPECT_FALSE(text::CommonWordList::words().count(word)) << word;
}

TEST(DictationEditLearner, TokensSplitAtBlanksPunctuationAndSymbolsAndKeepEachHanCharacter) {
    // Letters of a Latin word stay together, while Han and kana characters become one token each.
    // The punctuation is lost, so "3.5" and "3 5" give the same tokens and a change of punctuation
    // alone cannot show up as a correction.
    const std::vector<std::pair<std::string, Tokens>> cases{
        {"don't", {"don", "t"}},
        {"3.5", {"3", "5"}},
        {"你好world", {"你", "好", "world"}},
        {"e-mail", {"e", "mail"}},
        {"你好\uFF0C世界\u3002", {"你", "好", "世", "界"}},
        {"カナ", {"カ", "ナ"}},
        {"  a+b\tc\n", {"a", "b", "c"}},
        {"", {}},
    };
    for (const auto& [text, tokens] : cases) EXPECT_EQ(DictationEditLearner::tokens(text), tokens) << text;
}

TEST(DictationEditLearner, JoinPutsNoBlankBetweenTwoHanCharacters) {
    // Joining does not restore the typed text: kana are split like Han characters but come back
    // with a blank between them, and a blank appears wherever Han meets Latin. Candidate texts are
    // therefore compared in this joined form.
    EXPECT_EQ(DictationEditLearner::join({"你", "好", "world"}), "你好 world");
    EXPECT_EQ(DictationEditLearner::join({"New", "York"}), "New York");
    EXPECT_EQ(DictationEditLearner::join({"カ", "ナ"}), "カ ナ");
    EXPECT_EQ(DictationEditLearner::join({"world", "你"}), "world 你");
}

TEST(DictationEditLearner, AlignmentTakesMatchesIgnoringCaseAndSkipsADeliveredTokenFirstOnATie) {
    // Each pair is (index in the delivered tokens, index in the field tokens), and both rise along
    // the list. The stretches between neighbouring pairs are what the gates judge.
    EXPECT_EQ(DictationEditLearner::matchedPairs({"the", "cat", "sat"}, {"The", "CAT", "sat"}),
              (DictationEditLearner::AnchorPairs{{0, 0}, {1, 1}, {2, 2}}));
    // "a b" against "b a": both orders give one common token; the tie skips the delivered "a".
    EXPECT_EQ(DictationEditLearner::matchedPairs({"a", "b"}, {"b", "a"}), (DictationEditLearner::AnchorPairs{{1, 0}}));
    EXPECT_TRUE(DictationEditLearner::matchedPairs({}, {"a"}).empty());
}

TEST(DictationEditLearner, BlocksWhenNoStretchCanBeFormed) {
    World world;
    EXPECT_EQ(world.report("", "hello").blocked, LearnerBlock::nothingDelivered);
    // With both sides empty, the missing delivery is reported rather than the empty field, which
    // fixes the order of the two checks.
    EXPECT_EQ(world.report("", "").blocked, LearnerBlock::nothingDelivered);
    EXPECT_EQ(world.report("hello", "").blocked, LearnerBlock::fieldEmpty);
    // Punctuation yields no tokens, so a field holding nothing else counts as empty.
    EXPECT_EQ(world.report("hello", "?!, …").blocked, LearnerBlock::fieldEmpty);
    EXPECT_EQ(world.report("hello world", "goodbye moon").blocked, LearnerBlock::noSurvivingAnchors);
    // A change of case still anchors every token, so no stretch is left. The result is an
    // unblocked report without candidates, which callers must tell apart from a blocked one.
    const auto unchanged = world.report("the cat sat", "The cat sat");
    EXPECT_FALSE(unchanged.blocked);
    EXPECT_TRUE(unchanged.candidates.empty());
    EXPECT_EQ(rawValue(LearnerBlock::noSurvivingAnchors), "no-surviving-anchors");
}

// One delivery, the field after the edit, and the single candidate expected. A candidate with both
// texts empty stands for "no candidate".
struct GateCase {
    const char* name;
    std::string pasted;
    std::string edited;
    std::set<std::string> known;
    LearnerCandidate expected;
};

TEST(DictationEditLearner, InteriorAndEdgeGates) {
    // One added letter over the longer text, "Protokoll" with 9 characters. The other distances
    // follow the same rule: "cooper netties" to "Kubernetes" takes 7 edits over 14 characters, and
    // "teh" to "the" takes 2 substitutions over 3, since a swap of letters is not a single edit.
    const double protokol = 1.0 / 9.0;
    // The cases lean on each other: the same text pair at distance 0.5 passes with the vocabulary
    // word and fails without it. In the case reaching listed words, the field has four tokens
    // before the anchor "is", but the candidate keeps only the nearest three, so "We" is missing
    // from the expected text.
    const std::vector<GateCase> cases{
        {"small interior fix",
         "das Protokol ist fertig",
         "das Protokoll ist fertig",
         {},
         {"Protokol", "Protokoll", true, protokol, LearnerVerdict::of(Kind::accepted)}},
        {"vocabulary term far from what was heard",
         "we use cooper netties daily",
         "we use Kubernetes daily",
         {"kubernetes"},
         {"cooper netties", "Kubernetes", true, 7.0 / 14.0, LearnerVerdict::of(Kind::acceptedAsCuratedTerm)}},
        {"the same without the vocabulary word",
         "we use cooper netties daily",
         "we use Kubernetes daily",
         {},
         {"cooper netties", "Kubernetes", true, 7.0 / 14.0, LearnerVerdict::of(Kind::tooDistant)}},
        {"four tokens for one",
         "go a b c d now",
         "go x now",
         {},
         {"a b c d", "x", true, 1.0, LearnerVerdict::of(Kind::spanTooLong, 4, 1)}},
        {"case only", "we Use it", "we use it", {}, {}},
        {"one side removed",
         "keep this word here",
         "keep word here",
         {},
         {"this", "", true, std::nullopt, LearnerVerdict::of(Kind::oneSideEmpty)}},
        {"a listed word in the correction",
         "I saw teh cat",
         "I saw the cat",
         {},
         {"teh", "the", true, 2.0 / 3.0, LearnerVerdict::of(Kind::correctedIsCommonWord)}},
        {"Chinese heard, Latin meant",
         "我们用 库伯 很好",
         "我们用 Kubernetes 很好",
         {},
         {"库伯", "Kubernetes", true, 1.0, LearnerVerdict::of(Kind::acceptedAsCrossScript)}},
        {"a one-character correction",
         "我在家里",
         "我再家里",
         {},
         {"在", "再", true, 1.0, LearnerVerdict::of(Kind::correctedTooShort, 1)}},
        {"leading stretch to a term at the field's start",
         "cooper netties is great",
         "Kubernetes is great",
         {"Kubernetes"},
         {"cooper netties", "Kubernetes", false, 7.0 / 14.0,
          LearnerVerdict::of(Kind::acceptedAsCuratedTermAtFieldEdge)}},
        {"leading stretch reaching listed words",
         "cooper netties is great",
         "We think that Kubernetes is great",
         {"Kubernetes"},
         {"cooper netties", "think that Kubernetes", false, 17.0 / 21.0,
          LearnerVerdict::of(Kind::correctedIsCommonWord)}},
        {"trailing stretch",
         "send it to Jon",
         "send it to John",
         {},
         {"Jon", "John", false, 0.25, LearnerVerdict::of(Kind::accepted)}},
        {"trailing stretch too long", "ok then a b c d", "ok then", {}, {}},
    };
    // Each case gets its own World, so vocabulary from one row cannot let a later one pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.known = c.known;
        const auto report = world.report(c.pasted, c.edited);
        ASSERT_FALSE(report.blocked);
        if (c.expected.original.empty() && c.expected.corrected.empty()) {
            // No candidate: a case-only change is equal, a one-sided edge stretch gives none.
            for (const auto& candidate : report.candidates) EXPECT_EQ(candidate.verdict.kind, Kind::unchanged);
            continue;
        }
        // Must stop the test on failure, because the next line indexes the first candidate.
        ASSERT_EQ(report.candidates.size(), 1u);
        const auto& got = report.candidates[0];
        EXPECT_EQ(got.original, c.expected.original);
        EXPECT_EQ(got.corrected, c.expected.corrected);
        EXPECT_EQ(got.isInterior, c.expected.isInterior);
        // Verdicts compare with their counts as well as their kind, so a span refused as 4 to 1
        // tokens would not equal one refused as 5 to 2.
        EXPECT_EQ(got.verdict, c.expected.verdict) << got.verdict.gate();
        // A stretch with one side empty has no distance at all, rather than 0 or 1. Checking
        // presence first keeps the dereference below valid for both values.
        ASSERT_EQ(got.normalizedDistance.has_value(), c.expected.normalizedDistance.has_value());
        if (got.normalizedDistance) {
            EXPECT_NEAR(*got.normalizedDistance, *c.expected.normalizedDistance, 1e-9);
        }
    }
}

// Five delivered tokens stand before the anchor "is", against two in the field. The stretch is
// still reported, with both counts, instead of being dropped, so the refusal can be logged.
TEST(DictationEditLearner, EdgeStretchBeyondThreeDeliveredTokensIsTooLong) {
    World world;
    const auto report = world.report("one two three four five is great", "Kubernetes rocks is great");
    ASSERT_EQ(report.candidates.size(), 1u);
    EXPECT_EQ(report.candidates[0].verdict, LearnerVerdict::of(Kind::spanTooLong, 5, 2));
    EXPECT_FALSE(report.candidates[0].isInterior);
}

TEST(DictationEditLearner, RepetitionWithinAndAcrossDeliveriesAcceptsATooDistantCorrection) {
    {
        World world;
        // At distance 0.5 either stretch alone would be refused as too distant. The word "and"
        // anchors between them, so the same pair is seen twice in one report, and both candidates
        // carry the count 2.
        const auto report =
            world.report("we use cooper netties and cooper netties daily", "we use Kubernetes and Kubernetes daily");
        ASSERT_EQ(report.candidates.size(), 2u);
        for (const auto& candidate : report.candidates)
            EXPECT_EQ(candidate.verdict, LearnerVerdict::of(Kind::acceptedAsRepeatedCorrection, 2));
    }
    {
        World world;
        // One refusal from an earlier delivery plus the present correction makes the 2 in the
        // verdict, so the log has to hold only the earlier ones.
        world.tooDistant[{"cooper netties", "Kubernetes"}] = 1;
        const auto report = world.report("we use cooper netties daily", "we use Kubernetes daily");
        ASSERT_EQ(report.candidates.size(), 1u);
        EXPECT_EQ(report.candidates[0].verdict, LearnerVerdict::of(Kind::acceptedAsRepeatedAcrossDeliveries, 2));
        EXPECT_EQ(report.candidates[0].verdict.measurement(), "occurrences=2");
    }
}

// Each refused row takes away one condition from the first row and falls back to the one-character
// refusal, whose 1 is the length of the correction, not a count of corrections.
TEST(DictationEditLearner, TaughtHomophoneNeedsTheTermTheSoundAndTwoEarlierCorrections) {
    struct Case {
        const char* name;
        std::set<std::string> known;
        std::int64_t earlier;
        LearnerVerdict expected;
    };
    // The accepted row reports 3: two earlier corrections and this one. With one earlier
    // correction the total would be 2, which is not enough. If the heard character is itself a
    // vocabulary term, rewriting it would damage a word the user wants, and the row shows it is
    // refused.
    const std::vector<Case> cases{
        {"taught", {"再"}, 2, LearnerVerdict::of(Kind::acceptedAsTaughtHomophone, 3)},
        {"only once before", {"再"}, 1, LearnerVerdict::of(Kind::correctedTooShort, 1)},
        {"not a vocabulary word", {}, 2, LearnerVerdict::of(Kind::correctedTooShort, 1)},
        {"the misheard form is a term too", {"再", "在"}, 2, LearnerVerdict::of(Kind::correctedTooShort, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.known = c.known;
        // The taught check reads the same closure as the common-trigger gate, although the refusal
        // it replaces here is the one for length.
        world.commonTrigger[{"在", "再"}] = c.earlier;
        const auto report = world.report("我在家里", "我再家里");
        ASSERT_EQ(report.candidates.size(), 1u);
        EXPECT_EQ(report.candidates[0].verdict, c.expected);
    }
    World world;
    world.known = {"再"};
    world.commonTrigger[{"在", "再"}] = 2;
    // accepted() turns the accepted candidates into the corrections handed on, so the flags
    // compared below belong to the correction and do not appear in the verdict.
    const auto accepted = world.report("我在家里", "我再家里").accepted();
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0], (TermCorrection{"在", "再", false, true, true}));
    EXPECT_EQ(world.report("我在家里", "我再家里").candidates[0].verdict.measurement(), "corrections=3");
}

// All four rows share a trigger with 5 uses in the history, where an automatic rewrite could hit
// text that was meant as heard. The rows differ in what still lets the term into the vocabulary
// without such a rewrite.
TEST(DictationEditLearner, AChineseTriggerCommonInTheHistory) {
    struct Case {
        const char* name;
        std::string pasted, edited;
        std::set<std::string> known;
        std::int64_t earlier;
        std::set<std::string> hanWords;
        LearnerVerdict expected;
    };
    // The number in each verdict is the history count 5, also in the rows where two earlier
    // corrections decide the outcome. The last two rows differ only in whether "李纳" is an ordinary
    // word, and that alone turns acceptance into refusal.
    const std::vector<Case> cases{
        {"refused",
         "我们 用 库伯 很好",
         "我们 用 酷博 很好",
         {},
         0,
         {},
         LearnerVerdict::of(Kind::chineseTriggerTooCommon, 5)},
        {"a Latin vocabulary term",
         "我们 用 库伯 很好",
         "我们 用 Kubernetes 很好",
         {"Kubernetes"},
         0,
         {},
         LearnerVerdict::of(Kind::acceptedAsVocabularyOnly, 5)},
        {"a sound-alike name corrected twice before",
         "我叫 丽娜 你好",
         "我叫 李纳 你好",
         {},
         2,
         {},
         LearnerVerdict::of(Kind::acceptedAsVocabularyOnly, 5)},
        {"a sound-alike dictionary word is no name",
         "我叫 丽娜 你好",
         "我叫 李纳 你好",
         {},
         2,
         {"李纳"},
         LearnerVerdict::of(Kind::chineseTriggerTooCommon, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.known = c.known;
        world.hanWords = c.hanWords;
        // Both heard forms are set to 5, so no row passes merely because its trigger is rare.
        world.history = {{"库伯", 5}, {"丽娜", 5}};
        world.commonTrigger[{"丽娜", "李纳"}] = c.earlier;
        const auto report = world.report(c.pasted, c.edited);
        ASSERT_EQ(report.candidates.size(), 1u);
        EXPECT_EQ(report.candidates[0].verdict, c.expected) << report.candidates[0].verdict.gate();
    }
}

// The two nouns are far apart in spelling, so without this gate the pair would be refused as too
// distant. That is the verdict the two variants below fall back to.
TEST(DictationEditLearner, MisheardGermanNounOnlyForSingleUnknownWordsRarelyDictated) {
    World world;
    const auto report = world.report("das ist der Bahnsteik hier", "das ist der Fahrkartenautomat hier");
    ASSERT_EQ(report.candidates.size(), 1u);
    EXPECT_EQ(report.candidates[0].verdict.kind, Kind::acceptedAsMisheardGermanNoun);
    // The correction carries a flag that lets an ordinary word act as its trigger, which the
    // consumer of the correction needs to know.
    EXPECT_TRUE(report.accepted()[0].admitsOrdinaryTrigger);

    World english;
    // The heard word is a real English word here, so it may have been spoken as such and is not
    // treated as a misheard German noun.
    english.englishWords = {"platform"};
    EXPECT_EQ(
        english.report("das ist der platform hier", "das ist der Fahrkartenautomat hier").candidates[0].verdict.kind,
        Kind::tooDistant);
    World common;
    // The texts are the same as in the first report; two earlier uses in the history are enough to
    // close the gate.
    common.history = {{"Bahnsteik", 2}};
    EXPECT_EQ(
        common.report("das ist der Bahnsteik hier", "das ist der Fahrkartenautomat hier").candidates[0].verdict.kind,
        Kind::tooDistant);
}

// Runs the learner with the real word tests over a scripted lexicon, where the tests above use
// plain sets. It checks that lexicon answers reach the gates with the right meaning.
TEST(DictationEditLearner, TheWordTestsOverTheLexiconDecideTheGermanNounAndTheNameGates) {
    // Kept as a shared pointer next to the lexicon built on it, so the question counter can be
    // read at the end.
    auto services = std::make_shared<testsupport::FakeLexiconServices>();
    services->addSpelling("en", "platform");
    services->addSpelling("de", "bahnsteig");
    services->addDictionaryEntry("李纳");
    const auto lexicon = std::make_shared<const lexicon::SystemLexicon>(services);
    // The closure for earlier too-distant refusals is not set here, and the verdicts below are
    // reached without it.
    LearnerEvidence evidence;
    evidence.isOrdinaryEnglishWord = LearnerWordTests::isOrdinaryEnglishWord(lexicon);
    evidence.isOrdinaryHanWord = LearnerWordTests::isOrdinaryHanWord(lexicon);
    evidence.historyOccurrences = [](const std::string& t) -> std::int64_t { return t == "丽娜" ? 5 : 0; };
    // Two earlier refusals for any pair, so the name case hangs on the dictionary entry alone.
    evidence.priorCommonTriggerRefusals = [](const std::string&, const std::string&) -> std::int64_t { return 2; };
    // Runs with an empty vocabulary. at(0) throws when there is no candidate, so the test fails
    // there instead of reading past the end.
    const auto kindOf = [&](const std::string& pasted, const std::string& edited) {
        return DictationEditLearner::report(pasted, edited, {}, evidence).candidates.at(0).verdict.kind;
    };
    // German only: not an ordinary English word, so a misheard German noun.
    EXPECT_EQ(kindOf("das ist der Bahnsteik hier", "das ist der Bahnsteig hier"), Kind::accepted);
    // "Plattform" is not in the English spellings while "platform" is, so one doubled letter moves
    // the verdict from a misheard noun to too distant.
    EXPECT_EQ(kindOf("das ist der Plattform hier", "das ist der Fahrkartenautomat hier"),
              Kind::acceptedAsMisheardGermanNoun);
    EXPECT_EQ(kindOf("das ist der platform hier", "das ist der Fahrkartenautomat hier"), Kind::tooDistant);
    // The dictionary knows 李纳: a word, not a name.
    EXPECT_EQ(kindOf("我叫 丽娜 你好", "我叫 李纳 你好"), Kind::chineseTriggerTooCommon);
    // One dictionary question over four reports: the lookup is spent on the Han name and not on
    // the Latin pairs before it.
    EXPECT_EQ(services->dictionaryQuestions.load(), 1);
}

// The history and the logs are consulted through closures so that cheap checks can decide first.
// This sees only the three closures that record themselves in `asked`; a needless call of the word
// tests would go unnoticed.
TEST(DictationEditLearner, ClosuresAreAskedOnlyWhenTheirGateIsReached) {
    World world;
    world.report("das Protokol ist fertig", "das Protokoll ist fertig");
    EXPECT_TRUE(world.asked.empty());
    world.report("我在家里", "我再家里");  // no vocabulary word: the taught check stops before the log
    EXPECT_TRUE(world.asked.empty());
}

TEST(DictationEditLearner, CommonWordTargetSparesNamesAndAcronyms) {
    // One listed word in lower case is enough to refuse the whole target, even beside a name.
    // Capitals spare a word: "The" in "The Hague" and "IT" are not taken for "the" and "it".
    EXPECT_TRUE(DictationEditLearner::isCommonWordTarget({"the", "Berlin"}));
    EXPECT_FALSE(DictationEditLearner::isCommonWordTarget({"The", "Hague"}));
    EXPECT_FALSE(DictationEditLearner::isCommonWordTarget({"IT"}));
    EXPECT_TRUE(DictationEditLearner::isCommonWordTarget({"a"}));
    EXPECT_FALSE(DictationEditLearner::isCommonWordTarget({"Kubernetes"}));
}

TEST(DictationEditLearner, ReportTexts) {
    // The texts are fixed to "x" and "y" because neither report text quotes them; only kind,
    // position, distance and counts matter.
    const auto candidate = [](Kind kind, bool interior, std::optional<double> d, std::int64_t a = 0,
                              std::int64_t b = 0) {
        return LearnerCandidate{"x", "y", interior, d, LearnerVerdict::of(kind, a, b)};
    };
    LearnerReport report;
    report.candidates = {candidate(Kind::accepted, true, 0.1), candidate(Kind::tooDistant, true, 0.6667),
                         candidate(Kind::tooDistant, false, 0.9)};
    // The summary puts the larger count first, so the two refusals come before the accepted one
    // although that stands first in the list.
    EXPECT_EQ(report.gateSummary(), "too-distant×2 accepted×1");
    // The detail leaves out accepted candidates and keeps list order. The distance is rounded to
    // three places, 0.6667 to 0.667, and only interior stretches are marked; an edge stretch goes
    // unmarked.
    EXPECT_EQ(report.refusalDetail(), "too-distant(d=0.667, interior) · too-distant(d=0.900)");

    report.candidates = {candidate(Kind::spanTooLong, false, 0.8, 5, 2),
                         candidate(Kind::oneSideEmpty, true, std::nullopt), candidate(Kind::unchanged, true, 0.0),
                         candidate(Kind::accepted, true, 0.1)};
    // A part that does not exist is left out: the one-sided stretch shows no distance, and only
    // the span refusal shows its token counts. An unchanged stretch counts as not accepted and is
    // listed.
    EXPECT_EQ(report.refusalDetail(),
              "span-too-long(tokens=5/2, d=0.800) · one-side-empty(interior) · unchanged(d=0.000, interior)");
    // With equal counts the gate names decide, in alphabetical order, which keeps the line stable.
    EXPECT_EQ(report.gateSummary(), "accepted×1 one-side-empty×1 span-too-long×1 unchanged×1");
    EXPECT_EQ(LearnerReport{}.gateSummary(), "");
    EXPECT_EQ(LearnerReport{}.refusalDetail(), "");
}

TEST(DictationEditLearner, LongFieldsAreAlignedWithinABoundedTable) {
    // A short dictation inside a long document: the same candidate as in a short field.
    std::string before, after;
    // The filler words never occur in the dictation, so they cannot become anchors and shift the
    // alignment.
    for (int k = 0; k < 20000; ++k) before += "lorem" + std::to_string(k % 97) + " ";
    for (int k = 0; k < 20000; ++k) after += " ipsum" + std::to_string(k % 89);
    World world;
    const auto report = world.report("das Protokol ist fertig", before + "das Protokoll ist fertig" + after);
    // The 20,000 words on either side lie outside the outermost anchors with nothing delivered
    // against them, so they add no candidates.
    ASSERT_EQ(report.candidates.size(), 1u);
    EXPECT_EQ(report.candidates[0].original, "Protokol");
    EXPECT_EQ(report.candidates[0].verdict.kind, Kind::accepted);

    // A delivery too long for a full table against its window still finds its anchors in a band.
    std::string delivered, field;
    // Every delivered token is unique and can match in one place only, so a misplaced band would
    // lose anchors and show up as further candidates.
    for (int k = 0; k < 3000; ++k) delivered += "w" + std::to_string(k) + " ";
    // The delivery sits at the very end of a field of 23,000 tokens, where a full table would need
    // about 69 million cells.
    field = before + delivered;
    // The blanks on both sides make the match a whole token, and the 7 replaced characters include
    // them, which is why the new text brings its own.
    const std::size_t at = field.find(" w1500 ");
    field.replace(at, 7, " wX ");
    const auto banded = world.report(delivered, field);
    ASSERT_EQ(banded.candidates.size(), 1u);
    EXPECT_EQ(banded.candidates[0].original, "w1500");
    EXPECT_EQ(banded.candidates[0].corrected, "wX");
}

TEST(DictationEditLearner, LevenshteinCountsCharactersAndStopsAtItsBudget) {
    EXPECT_EQ(DictationEditLearner::levenshtein("protokol", "protokoll"), 1u);
    // Counted in characters: the two first characters differ in more than one UTF-8 byte, so a
    // count over bytes would exceed 1.
    EXPECT_EQ(DictationEditLearner::levenshtein("在家", "再家"), 1u);
    EXPECT_EQ(DictationEditLearner::levenshtein("", "abc"), 3u);
    // Over budget, the longer length is returned as an upper bound: 4 here, though the true
    // distance is 1. Callers must not take it for exact.
    EXPECT_EQ(DictationEditLearner::levenshtein("abcd", "abce", 10), 4u);  // 16 cells over a budget of 10

    // A long passage rewritten is refused as too long; its distance is only bounded (1.0), not computed
    // (903 of 1,203 characters).
    const std::string rewritten =
        std::string(300, 'a') + " " + std::string(300, 'b') + " " + std::string(300, 'c') + " " + std::string(300, 'd');
    World world;
    const auto report = world.report("start " + rewritten + " end", "start " + std::string(600, 'a') + " end");
    ASSERT_EQ(report.candidates.size(), 1u);
    EXPECT_EQ(report.candidates[0].verdict, LearnerVerdict::of(Kind::spanTooLong, 4, 1));
    // Exact comparison works because the bound is the longer length divided by itself, 1203 /
    // 1203.
    EXPECT_EQ(report.candidates[0].normalizedDistance, 1.0);
}

}  // namespace
}  // namespace orvel::learning

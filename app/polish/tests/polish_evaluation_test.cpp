/*
 * Pins what the evaluation does with a model's answer: accept it, repair it, or fall back to the
 * speaker's words. Whole texts and streamed sentences go through separate entry points that report
 * a refusal differently. The expected log lines carry the measurements behind each decision, so
 * changing their wording breaks these tests too.
 */
#include <gtest/gtest.h>

#include "app/polish/polish_pipeline.h"

namespace orvel::polish {
namespace {

// The writer captures this, so the Log must outlive the evaluation it is passed to.
struct Log {
    std::vector<std::string> lines;
    runtime::DeliveryLogWriter writer() {
        return [this](const std::string& l) { lines.push_back(l); };
    }
};

TEST(PolishEvaluation, ASwappedWordIsPutBackInsteadOfRejecting) {
    Log log;
    const auto outcome = PolishEvaluation::evaluate("please call Jonas today and bring the slides",
                                                    "Please call Jonah today and bring the slides.", log.writer());
    // Only the swapped name is undone; the model's capital and full stop stay, which is why 44
    // characters become 45.
    EXPECT_EQ(outcome, PolishOutcome::accepted("Please call Jonas today and bring the slides."));
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0],
              "polish restored swapped word(s) path=whole count=1 swaps=\"jonas\"->\"jonah\" original=44 polished=45");
    EXPECT_EQ(log.lines[1], "polish ok path=whole chars 44 -> 45 aligned=100");
}

TEST(PolishEvaluation, AnUnsavableSwapIsRejectedWithTheSpeakersText) {
    Log log;
    const auto outcome = PolishEvaluation::evaluate("we met Jonas", "we met Jonah there", log.writer());
    EXPECT_EQ(outcome.kind, PolishOutcome::Kind::rejected);
    EXPECT_EQ(outcome.text, "we met Jonas");
    EXPECT_EQ(outcome.reason, "Polish swapped a word you said for a different one — you got the raw text");
    // Matches the start of the line only, leaving the measured numbers free to change.
    EXPECT_EQ(log.lines.at(0).rfind("polish rejected (substituted chars=", 0), 0u);
}

TEST(PolishEvaluation, AStreamedSentenceMayDropTwelveUnitsButNotThirteen) {
    const std::string original = "春夏秋冬东南西北上下左右前后天地日月山川江河湖海风雨";
    // Each character takes three bytes in UTF-8, hence the factor 3. cut(12) keeps characters 0 to
    // 5 and 18 to 25, 14 of 26. A count above 20 would start past the end and make substr throw.
    const auto cut = [&](int dropped) {
        // Characters 6 .. 6 + dropped are left out.
        return original.substr(0, 3 * 6) + original.substr(static_cast<std::size_t>(3 * (6 + dropped)));
    };
    Log kept;
    EXPECT_EQ(PolishEvaluation::evaluateStreamingSentence(original, cut(12), kept.writer()),
              PolishOutcome::accepted(cut(12)));
    EXPECT_EQ(kept.lines.back(), "sentence dropped-run=12 repeats=0 aligned=100 original=26 polished=14 allowed=12");
    Log refused;
    // One more dropped character passes the limit. The outcome is still of the accepted kind but
    // carries the original sentence, whereas a refused whole text comes back as rejected.
    EXPECT_EQ(PolishEvaluation::evaluateStreamingSentence(original, cut(13), refused.writer()),
              PolishOutcome::accepted(original));
    EXPECT_EQ(refused.lines.back(), "sentence polish rejected (truncated run=13 allowed=12) original=26 polished=13");
}

TEST(PolishEvaluation, OnlyATranslationAsksForTheRetry) {
    EXPECT_TRUE(PolishEvaluation::isTranslationRejection("open the file now", "打开文件"));
    // Losing a word, or gaining a capital and a full stop, leaves the language unchanged, so
    // neither counts as a translation.
    EXPECT_FALSE(PolishEvaluation::isTranslationRejection("please send the report today", "please send report today"));
    EXPECT_FALSE(PolishEvaluation::isTranslationRejection("open the file", "Open the file."));
    EXPECT_EQ(
        PolishEvaluation::languagePinnedWire("open the file"),
        std::string("\n") + EnhancementRequestBuilder::kGenericPin + "\n<TRANSCRIPT>\nopen the file\n</TRANSCRIPT>");
}

}  // namespace
}  // namespace orvel::polish

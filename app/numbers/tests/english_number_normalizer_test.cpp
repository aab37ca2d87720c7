#include "app/numbers/english_number_normalizer.h"

#include "app/numbers/tests/rewrite_cases.h"

namespace orvel::numbers {
namespace {

using testing::expectRewrites;

std::string english(const std::string& text) { return EnglishNumberNormalizer::apply(text); }

// Two number words alone are no proof of a time, so "at" or "around" must lead or am or pm must
// follow as a whole word; the start of "amazing" does not count. Minutes below ten need "oh", so
// "at seven five" stays. Hour 24 is out of range, and "thirty five" adds up to minute 35.
TEST(EnglishNumberNormalizer, WritesClockTimesAfterALeadWordOrBeforeAmPm) {
    expectRewrites(english, {
                                {"at seven thirty", "at 7:30"},
                                {"at twenty-three fifty-nine", "at 23:59"},
                                {"meet me around nine oh five", "meet me around 9:05"},
                                {"seven oh five pm", "7:05 pm"},
                                {"seven thirty a.m.", "7:30 a.m."},
                                {"seven thirty PM", "7:30 PM"},
                                {"At Seven Thirty", "At 7:30"},
                                {"seven thirty", "seven thirty"},
                                {"at twenty four ten", "at twenty four ten"},
                                {"at seven five", "at seven five"},
                                {"at seven thirty five", "at 7:35"},
                                {"seven thirty amazing", "seven thirty amazing"},
                            });
}

// The words before percent are summed by place: 7000 + 800 + 40 + 5 and then the fraction give
// 7845.5. A lone "hundred" counts as 100. "minus" stays a word, and the percent word keeps its
// spelling and case.
TEST(EnglishNumberNormalizer, WritesTheNumberBeforePercent) {
    expectRewrites(english, {
                                {"twenty-five percent", "25 percent"},
                                {"twenty five percent", "25 percent"},
                                {"three point five percent", "3.5 percent"},
                                {"25 percent", "25 percent"},
                                {"zero percent", "0 percent"},
                                {"hundred percent", "100 percent"},
                                {"one hundred twenty five percent", "125 percent"},
                                {"two thousand five hundred percent", "2500 percent"},
                                {"minus five percent", "minus 5 percent"},
                                {"TWENTY FIVE PERCENT", "25 PERCENT"},
                                {"seven thousand eight hundred forty five point five percent", "7845.5 percent"},
                                {"ten percent, twenty percent", "10 percent, 20 percent"},
                            });
}

// If the whole run before percent is not one accepted number, none of it changes, since converting
// only the tail would mix styles: "between ten and twenty percent" would end up half in digits.
// Punctuation inside the run, a missing whole part before "point" and a third fraction digit all
// reject it.
TEST(EnglishNumberNormalizer, LeavesRunsThatAreNoSingleNumber) {
    expectRewrites(english, {
                                {"between ten and twenty percent", "between ten and twenty percent"},
                                {"a hundred percent", "a hundred percent"},
                                {"five five percent", "five five percent"},
                                {"point five percent", "point five percent"},
                                {"one point two five six percent", "one point two five six percent"},
                                {"ten – five percent", "ten – five percent"},
                                {"ten - five percent", "ten - five percent"},
                                {"percent of them", "percent of them"},
                                {"ten, percent", "ten, percent"},
                                {"twenty thousand percent", "twenty thousand percent"},
                                {"one thousand two hundred and thirty four percent",
                                 "one thousand two hundred and thirty four percent"},
                                {"I have two ideas", "I have two ideas"},
                            });
}

}  // namespace
}  // namespace orvel::numbers

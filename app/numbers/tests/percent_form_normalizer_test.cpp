/*
 * Checks that a percent word after a number becomes a sign spaced the way the word's language
 * spaces it, and that text which only resembles such a phrase comes back unchanged.
 */
#include "app/numbers/percent_form_normalizer.h"

#include "app/numbers/tests/rewrite_cases.h"

namespace orvel::numbers {
namespace {

using testing::expectRewrites;

std::string percent(const std::string& text) { return PercentFormNormalizer::apply(text); }

// The spacing follows the language of the percent word: English, Italian, Portuguese, Chinese,
// Japanese and Korean close the sign up, while German, French, Spanish and Russian keep a space.
// The decimal mark is not touched, so 30,5 keeps its comma.
TEST(PercentFormNormalizer, WritesEachLanguagesPercentForm) {
    expectRewrites(percent, {
                                {"增长了百分之 50", "增长了50%"},
                                {"百分之3.5的人", "3.5%的人"},
                                {"up 25 percent", "up 25%"},
                                {"25 Percent", "25%"},
                                {"um 30 Prozent", "um 30 %"},
                                {"30,5 prozent", "30,5 %"},
                                {"9 pour cent", "9 %"},
                                {"9 pourcent", "9 %"},
                                {"12 por ciento", "12 %"},
                                {"7 per cento", "7%"},
                                {"7 percento", "7%"},
                                {"5 por cento", "5%"},
                                {"40 процентов", "40 %"},
                                {"40 процента", "40 %"},
                                {"3 процент", "3 %"},
                                {"三パーセント", "3%"},
                                {"十パーセント", "10%"},
                                {"50パーセント", "50%"},
                                {"50 퍼센트", "50%"},
                                {"a 10 percent and 20 percent rise", "a 10% and 20% rise"},
                            });
}

// For the Latin words a match needs clear word borders: 25percent has no blank, x5 belongs to a
// longer word, and percentage only starts like percent. 十 alone is read as 10, but 十五 has to stay
// whole, since converting just 五 would leave 十5%.
TEST(PercentFormNormalizer, LeavesNearMisses) {
    expectRewrites(percent, {
                                {"25percent", "25percent"},
                                {"5 porcento", "5 porcento"},
                                {"x5 pour cent", "x5 pour cent"},
                                {"十五パーセント", "十五パーセント"},
                                {"twenty percent", "twenty percent"},
                                {"50 percentage points", "50 percentage points"},
                                {"nothing to see here", "nothing to see here"},
                            });
}

}  // namespace
}  // namespace orvel::numbers

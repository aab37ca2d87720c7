#include <gtest/gtest.h>

#include "app/textcleanup/brand_name_repair.h"
#include "app/textcleanup/tests/cleanup_cases.h"

namespace orvel::textcleanup {
namespace {

TEST(BrandNameRepair, RecognisesMisHearingsOfTheName) {
    for (const char* word :
         {"Orville", "orval", "Aurvel", "Orwel", "Orbel", "ORVIL", "Orvell", "Orphelle", "Orv", "Arvel"})
        EXPECT_TRUE(BrandNameRepair::isBrandLike(word)) << word;
    // The name itself in any case, real words, words with digits and unrelated words are not.
    for (const char* word :
         {"Orvel", "ORVEL", "orwell", "Erbil", "oral", "overall", "Orvel2", "orv3l", "Oliver", "over", "O"})
        EXPECT_FALSE(BrandNameRepair::isBrandLike(word)) << word;
    EXPECT_EQ(BrandNameRepair::consonantSkeleton("Orville"), "rvl");
    EXPECT_EQ(BrandNameRepair::consonantSkeleton("Zebra"), "sbr");
    EXPECT_EQ(BrandNameRepair::consonantSkeleton("Straße"), "strs");
}

TEST(BrandNameRepair, WritesTheNameNextToChineseTextOrBeforeAProductNoun) {
    expectCases(BrandNameRepair::apply, {
                                            {"打开Orville设置", "打开Orvel设置"},
                                            {"打开 Orville 设置", "打开 Orvel 设置"},
                                            {"I use the Orville app daily", "I use the Orvel app daily"},
                                            {"restart the orval Engine now", "restart the Orvel Engine now"},
                                            {"Orbel很好用", "Orvel很好用"},
                                            {"我用奥维写邮件", "我用 Orvel 写邮件"},
                                            {"欧维很好用", "Orvel 很好用"},
                                            {"打开偶尔 app", "打开 Orvel app"},
                                            {"偶尔Engine", "Orvel Engine"},
                                        });
    expectUnchanged(BrandNameRepair::apply,
                    {
                        "Orvel and ORVEL stay as typed",
                        "Orville Wright flew first",  // no Chinese and no product noun beside it
                        "the Orville apps are here",  // "apps" is no product noun
                        "打开 orwell 设置",           // a real word
                        "打开 Orv3l 设置",            // a digit
                        "西欧维持现状",               // part of an ordinary word
                        "深奥维度",
                        "我偶尔 app store 看看",  // the app store
                        "我偶尔看看", "偶尔 apple",
                        "Orbel，很好用",  // a mark, not Han, stands next to it
                    });
}

}  // namespace
}  // namespace orvel::textcleanup

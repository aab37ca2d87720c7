// Mixed Chinese–Latin dictations as the user gets them: the chain spaces the scripts twice, once by
// the house rule before the rewrite rules read the text (letters only, blank runs made one blank) and
// once last (digits too, only where the two touch), and each leaves what the other does alone.
#include "app/polish/tests/delivered_text.h"

#include <string>
#include <utility>
#include <vector>

namespace orvel::polish {
namespace {

TEST(DeliveredText, MixedChineseAndLatinGetOneBlankAtEachSeamOfTheScripts) {
    const auto delivered = testing::deliveredFor("zh");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"我发email给他", "我发 email 给他"},
        {"用   Excel写代码", "用 Excel 写代码"},    // a run of blanks becomes one
        {"用\u3000Excel写", "用 Excel 写"},         // so does an ideographic space
        {"我用MP3听歌", "我用 MP3 听歌"},           // a letter on one seam, a digit on the other
        {"第3章讲iPhone15", "第 3 章讲 iPhone15"},  // digits touching Han
        {"我在2026年用email", "我在 2026 年用 email"},
        {"カメラ2台", "カメラ 2 台"},            // kana count as CJK
        {"Café里很安静", "Café 里很安静"},       // Latin-1 letters count as Latin
        {"3×4米", "3×4 米"},                     // × is no letter
        {"（Excel）很好用", "（Excel）很好用"},  // full-width brackets already part them
        {"한국어ABC", "한국어ABC"},              // Hangul is not CJK here
    };
    for (const auto& [transcript, expected] : cases) EXPECT_EQ(delivered(transcript), expected) << transcript;
}

}  // namespace
}  // namespace orvel::polish

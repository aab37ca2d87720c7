// One plain blank between Latin letters and Han or kana, for dictations and rule triggers alike;
// a second pass changes nothing.
#include "app/text/script_boundary_whitespace.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvel::text {
namespace {

TEST(ScriptBoundaryWhitespaceTest, OneBlankBetweenLatinLettersAndHanOrKana) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"我发email给他", "我发 email 给他"},
        {"用   Excel", "用 Excel"},
        {"用\u3000Excel", "用 Excel"},
        {"我发\u00a0\u2003email", "我发 email"},
        {"用MP3听", "用 MP3听"},  // a digit is no letter
        {"Café里", "Café 里"},
        {"カタカナabc", "カタカナ abc"},
        {"中文 ", "中文 "},  // a run at the very end stays
        // Left as they stand: no CJK, no letter on one side, a line break in the run, a run that does
        // not begin with a horizontal space or holds another white space (U+202F).
        {"Hello  world", "Hello  world"},
        {"只有汉字", "只有汉字"},
        {"中  文", "中  文"},
        {"用,Excel", "用,Excel"},
        {"三×四", "三×四"},
        {"版本2Beta", "版本2Beta"},
        {"用\nExcel", "用\nExcel"},
        {"用 \nExcel", "用 \nExcel"},
        {"中文 \n English", "中文 \n English"},
        {"用\u202F Excel", "用\u202F Excel"},
        {"用 \u202FExcel", "用 \u202FExcel"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(ScriptBoundaryWhitespace::spaced(input), expected) << input;
        EXPECT_EQ(ScriptBoundaryWhitespace::spaced(expected), expected) << "twice: " << expected;
    }
}

}  // namespace
}  // namespace orvel::text

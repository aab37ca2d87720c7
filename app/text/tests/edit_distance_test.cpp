/*
 * Checks the edit distance as a count of insertions, deletions and substitutions over whatever
 * sequence it is given. A table of string pairs is split into grapheme clusters and into code
 * points, each with its own expected count, and the cluster count is taken again with the
 * arguments swapped. A second test passes word vectors directly.
 */
#include "app/text/edit_distance.h"

#include <gtest/gtest.h>

#include <string>

#include "app/text/unicode_text.h"

namespace orvel::text {
namespace {

TEST(EditDistance, CountsEditsOverWhicheverItemsTheCallerChose) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t graphemes;  // over grapheme clusters
        std::size_t scalars;    // over code points
    };
    // A moved letter or block has no cheaper price: "flaw" to "lawn" drops the f and adds an n, so
    // 2.
    const Case cases[] = {
        {"", "", 0, 0},
        {"", "abc", 3, 3},
        {"abc", "", 3, 3},
        {"kitten", "sitting", 3, 3},
        {"protokol", "protokoll", 1, 1},
        {"flaw", "lawn", 2, 2},
        {"abcd", "dcba", 4, 4},
        {"在家", "再家", 1, 1},
        {"我想让你来", "我想你来", 1, 1},
        {"你好世界", "世界你好", 4, 4},
        // A combining accent: one cluster, two code points.
        {"cafe\u0301", "cafe", 1, 1},
        {"cafe\u0301", "cafe\u0300", 1, 1},
        {"e\u0301e\u0301", "ee", 2, 2},
        {"re\u0301sume\u0301", "resume", 2, 2},
        {"a\u0301", "b", 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editDistance(graphemes(c.a), graphemes(c.b)), c.graphemes) << c.a << " / " << c.b;
        EXPECT_EQ(editDistance(toU32(c.a), toU32(c.b)), c.scalars) << c.a << " / " << c.b;
        EXPECT_EQ(editDistance(graphemes(c.b), graphemes(c.a)), c.graphemes) << "symmetric: " << c.b << " / " << c.a;
    }
}

TEST(EditDistance, ComparesWholeUnits) {
    const std::vector<std::string> original = {"please", "send", "the", "report"};
    // Units match whole or not at all: "reports" for "report" is one replaced word.
    EXPECT_EQ(editDistance(original, std::vector<std::string>{"please", "send", "report"}), 1u);
    EXPECT_EQ(editDistance(original, std::vector<std::string>{"please", "send", "the", "reports"}), 1u);
    EXPECT_EQ(editDistance(original, std::vector<std::string>{}), 4u);
}

}  // namespace
}  // namespace orvel::text

/*
 * Checks how a new decode is attached to text already held when its start may repeat the end of
 * that text. strip_overlap removes the repeat, and join_overlap also settles the seam between the
 * two. The cases run from exact repeats to ones that differ in case, spelling, numbers or word
 * splits.
 */
#include <gtest/gtest.h>

#include "engine/stream_session/internal/overlap_stitching.h"
#include "engine/stream_session/tests/unit_text.h"

namespace orvel::engine::stream_session {
namespace {

using testing::split;
using testing::textOf;

// join_overlap returns only the part to append, so the base is put in front here and always keeps
// its own wording.
std::string joined(std::string_view base, std::string_view decode) {
    return std::string(base) + textOf(join_overlap(split(base), split(decode), StreamSettings{}));
}

// Punctuation after a repeat depends on what follows: "end, then" loses its comma, but "1,000"
// after "1" keeps it, as does the point in "example.com". A blank is added after "Hi." but not
// after "你好。", and "model" with "4o" is joined without one.
TEST(JoinOverlap, JoinsWithoutRepeatingAndWithTheRightSeam) {
    const struct {
        const char* base;
        const char* decode;
        const char* text;
    } cases[] = {
        {"", "hello there", "hello there"},
        {"we met in Berlin.", "in Berlin.", "we met in Berlin."},
        {"we met in Berlin.", "in Berlin. Then we left", "we met in Berlin. Then we left"},
        {"the quick", "quick brown fox", "the quick brown fox"},
        {"今天天气", "天气很好", "今天天气很好"},
        {"see example", "example.com for more", "see example.com for more"},
        {"costs 1", "1,000 euros", "costs 1,000 euros"},
        {"the end", "end, then", "the end then"},
        {"model", "4o works", "model4o works"},
        {"12", "34 apples", "1234 apples"},
        {"你好", "hello", "你好hello"},
        {"你好。", "hello", "你好。hello"},
        {"Hi.", "hello", "Hi. hello"},
        {"hello", "世界", "hello世界"},
        {"hello", ", world", "hello, world"},
    };
    for (const auto& c : cases) EXPECT_EQ(joined(c.base, c.decode), c.text) << c.base << " + " << c.decode;
}

TEST(StripOverlap, EmptyBaseKeepsEverythingAndAFullRepeatKeepsNothing) {
    const Units decode = split("in Berlin.");
    EXPECT_EQ(strip_overlap({}, decode, StreamSettings{}), decode);
    EXPECT_TRUE(strip_overlap(split("we met in Berlin."), decode, StreamSettings{}).empty());
    EXPECT_TRUE(join_overlap(split("we met in Berlin."), decode, StreamSettings{}).empty());
}

// The step name appears only in the failure message; nothing checks which step made the cut. The
// expected text shows the base spelling winning: "four" stays although the decode has "for", and
// "三点五" stays although it has "3.5".
TEST(StripOverlap, TolerantStepsCatchRepeatsWrittenDifferently) {
    const struct {
        const char* step;
        const char* base;
        const char* decode;
        const char* text;
    } cases[] = {
        {"letter case", "I use GitHub", "github is great", "I use GitHub is great"},
        {"spelled letters", "we use A I", "AI models are here", "we use A I models are here"},
        {"aligned", "one two three four five six seven eight nine",
         "one two three for five six seven eight nine and ten", "one two three four five six seven eight nine and ten"},
        {"numbers", "版本三点五和四点二对吧", "版本3.5和4.2对吧继续", "版本三点五和四点二对吧继续"},
        {"Han-free fold", "we met John Smith at Google", "约翰 John Smith at Google 然后",
         "we met John Smith at Google然后"},
        {"one-word gloss", "this is Paris", "是Paris很美", "this is Paris很美"},
        {"fused", "open the GitHub page", "git hub page, is here", "open the GitHub page is here"},
    };
    for (const auto& c : cases) EXPECT_EQ(joined(c.base, c.decode), c.text) << c.step;
}

TEST(StripOverlap, GlossNeedsABareBaseTail) {
    // A full stop after the anchor word means the base ended its sentence: nothing is cut.
    EXPECT_EQ(joined("this is Paris.", "是Paris很美"), "this is Paris.是Paris很美");
}

TEST(StripOverlap, FoldMinimumComesFromTheSettings) {
    StreamSettings strict;
    // The two texts share four words, "John Smith at Google". That meets the default minimum of 3,
    // as the fold case above shows, but not 5, so the decode comes back whole.
    strict.flipFoldMinMatches = 5;
    const Units base = split("we met John Smith at Google");
    const Units decode = split("约翰 John Smith at Google 然后");
    EXPECT_EQ(textOf(strip_overlap(base, decode, strict)), textOf(decode));
}

}  // namespace
}  // namespace orvel::engine::stream_session

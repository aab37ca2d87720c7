#include <gtest/gtest.h>

#include "engine/stream_session/internal/overlap_alignment.h"
#include "engine/stream_session/tests/unit_text.h"

namespace orvel::engine::stream_session {
namespace {

using testing::split;

// One unit per character of `letters` ("xabc" gives x, a, b, c).
Units letters(std::string_view text) {
    Units units;
    for (char c : text) units.emplace_back(1, static_cast<char32_t>(c));
    return units;
}

TEST(AlignedOverlap, FindsTolerantEndToStartOverlaps) {
    const struct {
        const char* tail;
        const char* head;
        std::size_t k;
    } cases[] = {
        {"", "abc", 0},
        {"abc", "", 0},
        {"xabcdefgh", "abcdefghyz", 8},
        {"xabcdefg", "abcdefgy", 0},       // 7 equal pairs are too few
        {"abcdefghX", "abcdefghYZW", 9},   // last tail unit paired with a differing unit
        {"abcdefghX", "abcdefghYZWX", 0},  // ... but X turns up later in the head
        {"abcdefghX", "abcdefgh", 0},      // last tail unit left unpaired
        {"abcdefghij", "abcdefgXij", 10},  // a misheard unit inside
        {"abcdefghij", "abcdefghijk", 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(alignedOverlap(letters(c.tail), letters(c.head)), c.k) << c.tail << " / " << c.head;
}

TEST(AlignedOverlap, LetterCaseCounts) { EXPECT_EQ(alignedOverlap(letters("abcdefgh"), letters("ABCDEFGHij")), 0u); }

TEST(FusedCut, MatchesWordsSplitDifferently) {
    const Units base = speechOnly(split("open the GitHub page")).units;
    const Units newUnits = split("git hub page, is here");
    const SpeechUnits fresh = speechOnly(newUnits);
    const auto cut = fusedCut(base, fresh.units, fresh.at, newUnits);
    ASSERT_TRUE(cut);
    EXPECT_EQ(testing::textOf(*cut), "is here");
}

TEST(FusedCut, NeedsEightCharactersOnUnitBorders) {
    auto fused = [](std::string_view baseText, std::string_view newText) {
        const Units base = speechOnly(split(baseText)).units;
        const Units newUnits = split(newText);
        const SpeechUnits fresh = speechOnly(newUnits);
        return fusedCut(base, fresh.units, fresh.at, newUnits);
    };
    EXPECT_EQ(fused("", "a b"), std::nullopt);
    EXPECT_EQ(fused("a b", ""), std::nullopt);
    EXPECT_EQ(fused("the Git Hub", "github rocks"), std::nullopt);             // 6 characters
    EXPECT_EQ(fused("xgithubpage", "githubpage more"), std::nullopt);          // starts inside an earlier unit
    EXPECT_EQ(fused("the github page", "githubpagesmore now"), std::nullopt);  // ends inside a new unit
    EXPECT_TRUE(fused("the github page", "GitHubPage more now"));
}

}  // namespace
}  // namespace orvel::engine::stream_session

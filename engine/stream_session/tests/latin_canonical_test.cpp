/*
 * Checks the canonical form used to compare Latin spellings and numbers, and the cut made after a
 * tolerant alignment. Cases are written as unit:position pairs, which parse and showCanon convert
 * in both directions, so a case checks the positions along with the text.
 */
#include <gtest/gtest.h>

#include "engine/stream_session/internal/latin_canonical.h"
#include "engine/stream_session/tests/unit_text.h"

namespace orvel::engine::stream_session {
namespace {

using testing::show;
using testing::split;
using testing::unitsOf;

// Speech units written "A:0 I:2" (unit:position), canonical form shown the same way.
SpeechUnits parse(std::string_view written) {
    // The last colon separates unit and position, so a unit may contain a colon itself but not a
    // blank. Each item must end in a number, because stoi throws otherwise.
    SpeechUnits speech;
    std::size_t i = 0;
    while (i < written.size()) {
        const std::size_t end = std::min(written.find(' ', i), written.size());
        const std::string_view item = written.substr(i, end - i);
        const std::size_t colon = item.rfind(':');
        speech.units.push_back(text::toU32(item.substr(0, colon)));
        speech.at.push_back(std::stoi(std::string(item.substr(colon + 1))));
        i = end + 1;
    }
    return speech;
}

std::string showCanon(const SpeechUnits& speech) {
    std::string out;
    for (std::size_t i = 0; i < speech.units.size(); ++i) {
        if (i > 0) out += ' ';
        out += text::toUtf8(speech.units[i]) + ":" + std::to_string(speech.at[i]);
    }
    return out;
}

// Merged units keep the position of their last piece: "A:0 I:2" gives "ai:2". When one unit is
// split, only its last piece keeps the position and the earlier ones get one less, so "GPT4o:7"
// gives 6, 6, 7 and "x2:0" starts at -1. The "点" vanishes only between numbers; in "一点儿" it stays.
TEST(CanonicalizeLatin, EvensOutLatinSpellingAndErhua) {
    const struct {
        const char* in;
        bool numbers;
        const char* out;
    } cases[] = {
        {"A:0 I:2 和:3 GPT:4", false, "ai:2 和:3 gpt:4"},
        {"API:0 s:2", false, "api:2"},
        {"AI:0 s:1", false, "ai:1"},
        {"5:0 s:1", false, "5:0 s:1"},
        {"A:0 s:1", false, "as:1"},
        {"I:0 s:2", false, "is:2"},
        {"GPT4o:7", false, "gpt4o:7"},
        {"GPT4o:7", true, "gpt:6 4:6 o:7"},
        {"三:0 点:1 五:2", true, "3:0 5:2"},
        {"3:0 点:1 儿:2 5:3", true, "3:0 5:3"},
        {"一:0 点:1 儿:2", true, "1:0 点:2"},
        {"三:0", false, "三:0"},
        {"这:0 儿:1", false, "这:1"},
        {"A:0 儿:1", false, "a:0 儿:1"},
        {"儿:0", false, "儿:0"},
        {"〇:0 儿:1", false, "〇:0 儿:1"},
        {"〇:0 儿:1", true, "0:1"},
        {"x2:0", true, "x:-1 2:0"},
        {"GitHub:0 github:2", false, "github:0 github:2"},
        {"İSTANBUL:0", true, "i:-1 stanbul:0"},  // lower-casing brings in a combining dot, dropped
    };
    for (const auto& c : cases) {
        const SpeechUnits in = parse(c.in);
        EXPECT_EQ(showCanon(canonicalizeLatin(in.units, in.at, c.numbers)), c.out) << c.in << " numbers=" << c.numbers;
    }
}

// Only the units are compared, as the positions differ: speechOnly has already dropped the written
// point, while the spoken "点" goes in the canonical step.
TEST(CanonicalizeLatin, SpokenAndWrittenDecimalsMeet) {
    const SpeechUnits spoken = speechOnly(split("三点五"));
    const SpeechUnits written = speechOnly(split("3.5"));
    EXPECT_EQ(show(canonicalizeLatin(spoken.units, spoken.at, true).units),
              show(canonicalizeLatin(written.units, written.at, true).units));
}

TEST(AlignedCut, CutsAfterAnAcceptedAlignmentAndItsPunctuation) {
    const Units base = unitsOf({"x", "a", "b", "c", "d", "e", "f", "g", "h"});
    const Units newUnits = split("a b c d e f g h, then more");
    // The alignment works on speech units, and fresh.at leads back to newUnits, where the comma
    // and blank after "h" are cut as well.
    const SpeechUnits fresh = speechOnly(newUnits);
    const auto cut = alignedCut(base, fresh.units, fresh.at, newUnits);
    ASSERT_TRUE(cut);
    EXPECT_EQ(testing::textOf(*cut), "then more");

    // Seven equal units are one too few, so there is no cut.
    const Units seven = unitsOf({"x", "a", "b", "c", "d", "e", "f", "g"});
    const Units shortUnits = split("a b c d e f g then");
    const SpeechUnits shortFresh = speechOnly(shortUnits);
    EXPECT_EQ(alignedCut(seven, shortFresh.units, shortFresh.at, shortUnits), std::nullopt);
}

}  // namespace
}  // namespace orvel::engine::stream_session

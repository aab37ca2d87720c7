#include <gtest/gtest.h>

#include "engine/stream_session/latin_canonical.h"
#include "engine/stream_session/tests/unit_text.h"

namespace orvel::streaming {
namespace {

using testing::show;
using testing::split;
using testing::units_of;

// Speech units written "A:0 I:2" (unit:position), canonical form shown the same way.
SpeechUnits parse(std::string_view written) {
    SpeechUnits speech;
    std::size_t i = 0;
    while (i < written.size()) {
        const std::size_t end = std::min(written.find(' ', i), written.size());
        const std::string_view item = written.substr(i, end - i);
        const std::size_t colon = item.rfind(':');
        speech.units.push_back(to_u32(item.substr(0, colon)));
        speech.at.push_back(std::stoi(std::string(item.substr(colon + 1))));
        i = end + 1;
    }
    return speech;
}

std::string show_canon(const SpeechUnits& speech) {
    std::string out;
    for (std::size_t i = 0; i < speech.units.size(); ++i) {
        if (i > 0) out += ' ';
        out += to_utf8(speech.units[i]) + ":" + std::to_string(speech.at[i]);
    }
    return out;
}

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
        EXPECT_EQ(show_canon(canonicalize_latin(in.units, in.at, c.numbers)), c.out) << c.in << " numbers=" << c.numbers;
    }
}

TEST(CanonicalizeLatin, SpokenAndWrittenDecimalsMeet) {
    const SpeechUnits spoken = speech_only(split("三点五"));
    const SpeechUnits written = speech_only(split("3.5"));
    EXPECT_EQ(show(canonicalize_latin(spoken.units, spoken.at, true).units),
              show(canonicalize_latin(written.units, written.at, true).units));
}

TEST(AlignedCut, CutsAfterAnAcceptedAlignmentAndItsPunctuation) {
    const Units base = units_of({"x", "a", "b", "c", "d", "e", "f", "g", "h"});
    const Units new_units = split("a b c d e f g h, then more");
    const SpeechUnits fresh = speech_only(new_units);
    const auto cut = aligned_cut(base, fresh.units, fresh.at, new_units);
    ASSERT_TRUE(cut);
    EXPECT_EQ(testing::text_of(*cut), "then more");

    const Units seven = units_of({"x", "a", "b", "c", "d", "e", "f", "g"});
    const Units short_units = split("a b c d e f g then");
    const SpeechUnits short_fresh = speech_only(short_units);
    EXPECT_EQ(aligned_cut(seven, short_fresh.units, short_fresh.at, short_units), std::nullopt);
}

}  // namespace
}  // namespace orvel::streaming

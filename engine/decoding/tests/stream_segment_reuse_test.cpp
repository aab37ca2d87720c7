// Stream windows decoded by speech segments: a segment an earlier window of the same stream already
// decoded is not decoded again, and the window reads the same as when every segment is decoded.
#include <gtest/gtest.h>

#include "engine/decoding/stream_window_decode.h"
#include "engine/decoding/tests/decode_test_support.h"

namespace orvel::engine::decoding {
namespace {

using testing::concat;
using testing::silence;
using testing::ToneContext;

// Each window keeps the earlier audio in front and only appends to it, so the segments already
// decoded come back with the same samples. The decode is checked twice: by the logged reused and
// decoded counts, and by the model's own transcription counter.
TEST(StreamSegmentReuse, LaterWindowsDecodeOnlyTheirNewSegments) {
    ToneContext ctx;
    ctx.bySegments = true;
    stream_session::StreamSession session(std::nullopt, ctx.settings, [](std::string_view) {});
    const auto a = synthesizeTones({"hello", "world"});
    const auto b = synthesizeTones({"quick", "brown", "fox"});
    const auto c = synthesizeTones({"one", "two", "three"});
    const auto two = concat({a, silence(1.0), b, silence(1.0)});
    const auto three = concat({a, silence(1.0), b, silence(1.0), c, silence(1.0)});

    ASSERT_TRUE(decodeWindow(ctx, session, concat({a, silence(1.0)})));
    EXPECT_EQ(ctx.count("orvel-segments: reused=0 decoded=1"), 1);
    ASSERT_TRUE(decodeWindow(ctx, session, two));
    EXPECT_EQ(ctx.count("orvel-segments: reused=1 decoded=1"), 1);
    // Read after the first two windows, so the difference below belongs to the third window alone:
    // a and b are reused and c costs one transcription.
    const int before = ctx.controls().transcriptions.load();
    auto text = decodeWindow(ctx, session, three);
    // Two layers are checked: the decode must succeed, and it must also hold a text, since a
    // successful decode can come back with none.
    ASSERT_TRUE(text && text.value());
    EXPECT_EQ(ctx.controls().transcriptions.load(), before + 1);  // the new segment only
    EXPECT_EQ(ctx.count("orvel-segments: reused=2 decoded=1"), 1);

    // Another stream decodes all three and reads the same.
    ToneContext fresh;
    fresh.bySegments = true;
    // A separate context and session start with no kept segments and an empty count, so this run
    // gives the text of a full decode to compare with.
    stream_session::StreamSession other(std::nullopt, fresh.settings, [](std::string_view) {});
    auto whole = decodeWindow(fresh, other, three);
    ASSERT_TRUE(whole && whole.value());
    EXPECT_EQ(fresh.count("orvel-segments: reused=0 decoded=3"), 1);
    EXPECT_EQ(*text.value(), *whole.value());
}

// Closing the stream stops new segments from being decoded in a window, but the ones it already
// holds stay usable, both for later windows and for the final.
TEST(StreamSegmentReuse, AWindowDecodeOfAClosedStreamDropsItsNewSegmentsButTheFinalDoesNot) {
    ToneContext ctx;
    ctx.bySegments = true;
    stream_session::StreamSession session(std::nullopt, ctx.settings, [](std::string_view) {});
    const auto a = synthesizeTones({"hello", "world"});
    const auto b = synthesizeTones({"quick", "brown", "fox"});
    const auto two = concat({a, silence(1.0), b, silence(1.0)});
    ASSERT_TRUE(decodeWindow(ctx, session, concat({a, silence(1.0)})));
    session.close();
    const int before = ctx.controls().transcriptions.load();
    // With the stream closed, a is reused and b is dropped, so the longer window reads the same as
    // the window that ends after a. Only the longer one has a segment to drop, hence a single
    // "dropped=1", and neither call reaches the model.
    EXPECT_EQ(decodeSamples(ctx, session, two, true, false),
              decodeSamples(ctx, session, concat({a, silence(1.0)}), true, true));
    EXPECT_EQ(ctx.count("dropped=1"), 1);
    EXPECT_EQ(ctx.controls().transcriptions.load(), before);
    const auto final = decodeFinal(ctx, session, two);
    ASSERT_TRUE(final);
    // The final transcribes b although the stream is closed, and still reuses a from before the
    // close, so the count rises by one and not by two.
    EXPECT_EQ(ctx.controls().transcriptions.load(), before + 1);
    EXPECT_EQ(ctx.count("orvel-segments: reused=1 decoded=1"), 1);
}

TEST(StreamSegmentReuse, AWindowDecodeThatLeftSegmentsOutGivesNoText) {
    ToneContext ctx;
    ctx.bySegments = true;
    stream_session::StreamSession session(std::nullopt, ctx.settings, [](std::string_view) {});
    const auto a = synthesizeTones({"hello", "world"});
    const auto b = synthesizeTones({"quick", "brown", "fox"});
    // The hook closes the stream from inside the decode, after a has started and before b is
    // reached: a is still transcribed, b is dropped.
    ctx.controls().onStage = [&](const std::string& stage) {
        if (stage == "transcribe") session.close();  // the key goes up while the first segment decodes
    };
    auto text = decodeWindow(ctx, session, concat({a, silence(1.0), b, silence(1.0)}));
    ASSERT_TRUE(text);
    EXPECT_EQ(text.value(), std::nullopt);  // "hello world" alone would read as the whole window
    EXPECT_EQ(ctx.count("dropped=1"), 1);
}

// One observation is enough for a segment to be committed once a long enough pause follows it. In
// these cases 0.6 s of silence closes a segment and 0.3 s does not; speech that runs to the
// window's end stays open.
TEST(StreamSegmentReuse, OnlySegmentsClosedByAPauseCommitWithoutASecondDecode) {
    const auto a = synthesizeTones({"hello", "world"});
    const auto b = synthesizeTones({"quick", "brown", "fox"});
    struct Case {
        const char* name;
        std::vector<float> window;
        std::string committed;
    } cases[] = {
        {"a closed segment, then one still open", concat({a, silence(1.0), b}), "hello world"},
        {"a pause still too short to close the segment", concat({a, silence(0.3)}), ""},
        {"both closed", concat({a, silence(1.0), b, silence(0.6)}), "hello world quick brown fox"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new context and session for each case, so the committed text comes from this single
        // window and not from agreement with an earlier one.
        ToneContext ctx;
        ctx.bySegments = true;
        stream_session::StreamSession session(std::nullopt, ctx.settings, [](std::string_view) {});
        auto text = decodeWindow(ctx, session, c.window);
        ASSERT_TRUE(text && text.value());
        EXPECT_EQ(session.observe(*text.value()).committed, c.committed);
    }
}

TEST(StreamSegmentReuse, OffUnlessTheContextAsks) {
    ToneContext ctx;
    stream_session::StreamSession session(std::nullopt, ctx.settings, [](std::string_view) {});
    const auto a = synthesizeTones({"hello", "world"});
    const auto b = synthesizeTones({"quick", "brown", "fox"});
    ASSERT_TRUE(decodeWindow(ctx, session, concat({a, silence(1.0), b, silence(1.0)})));
    // The shared prefix of the log lines is counted, so a line with any reused or decoded numbers
    // would fail this.
    EXPECT_EQ(ctx.count("orvel-segments"), 0);
}

}  // namespace
}  // namespace orvel::engine::decoding

// The token-level decoder (budget, forced prefix search, pinned language), the stream window decodes
// with their head verdict, and the script-flip re-check, on the tone test model's real audio.
#include <gtest/gtest.h>

#include "app/text/unicode_text.h"
#include "engine/decoding/tests/decode_test_support.h"
#include "engine/decoding/whole_file_decode.h"

namespace orvel::engine::decoding {
namespace {

using testing::ToneContext;

ToneTestModel& toneModel(ToneContext& ctx) { return dynamic_cast<ToneTestModel&>(*ctx.model); }

TokenIds bodyOf(const std::string& text) {
    TokenIds ids;
    for (unsigned char c : text) ids.push_back(kToneByteBase + c);
    return ids;
}

TEST(TokenDecoder, BudgetAndGreedyChoice) {
    EXPECT_EQ(tokenBudget(3 * 16000), 256);
    EXPECT_EQ(tokenBudget(10 * 16000), 500);
    EXPECT_EQ(tokenBudget(0), 256);
    // The repetition penalty divides a positive logit and multiplies a negative one.
    const Logits logits = {1.0f, 1.1f, -0.5f, -0.55f};
    EXPECT_EQ(sampleToken(logits, {}), 1);
    const std::int32_t recent[] = {1};
    EXPECT_EQ(sampleToken(logits, recent), 0);                                            // 1.1 / 1.2 < 1.0
    EXPECT_EQ(sampleToken({-1.0f, -0.9f}, std::span<const std::int32_t>(recent, 1)), 0);  // -0.9 * 1.2 < -1.0
}

TEST(TokenDecoder, ForcedPrefixKeepsTheLongestBodyThatStillMatchesTheCommittedText) {
    ToneContext ctx;
    ToneTestModel& model = toneModel(ctx);
    const TokenIds head = languageHeaderTokens(model, "English");
    auto tokensOf = [&](const std::string& body, bool end) {
        TokenIds t = head;
        const TokenIds b = bodyOf(body);
        t.insert(t.end(), b.begin(), b.end());
        if (end) t.push_back(kToneEndToken);
        return t;
    };
    auto forced = forcedTokens(model, StreamPrefix{tokensOf("hello world one", true), "hello world"});
    ASSERT_TRUE(forced);
    EXPECT_EQ(*forced, tokensOf("hello world ", false));  // the blank decodes away, so it still matches
    // Three matching body tokens are too few.
    EXPECT_FALSE(forcedTokens(model, StreamPrefix{tokensOf("hello", true), "hel"}));
    EXPECT_TRUE(forcedTokens(model, StreamPrefix{tokensOf("hello", true), "hell"}));
    // No text marker, no prefix.
    EXPECT_FALSE(forcedTokens(model, StreamPrefix{bodyOf("hello world"), "hello world"}));
    EXPECT_FALSE(forcedTokens(model, std::nullopt));
    // Cuts inside a three-byte character are skipped, not taken as a mismatch.
    auto han = forcedTokens(model, StreamPrefix{tokensOf("你好世界", true), "你好世"});
    ASSERT_TRUE(han);
    EXPECT_EQ(*han, tokensOf("你好世", false));
}

TEST(TokenDecoder, DecodesAWindowFromItsForcedStart) {
    ToneContext ctx;
    ToneTestModel& model = toneModel(ctx);
    auto wav = testing::wavOf(synthesizeTones({"hello", "world", "ni", "hao"}));

    auto free = decodeWindowFile(ctx, wav->path(), std::nullopt, std::nullopt);
    ASSERT_TRUE(free) << free.error().message;
    EXPECT_EQ(free.value().text, "hello world ni hao");
    ASSERT_TRUE(free.value().tokens);
    EXPECT_EQ(model.decodeTokens(*free.value().tokens).second, "English");
    EXPECT_EQ(free.value().tokens->back(), kToneEndToken);

    // The next window forces what the committed text covers and goes on from there.
    auto next = decodeWindowFile(ctx, wav->path(), std::nullopt, StreamPrefix{*free.value().tokens, "hello world"});
    ASSERT_TRUE(next);
    EXPECT_EQ(next.value().text, "hello world ni hao");
    const TokenIds expectedStart = *forcedTokens(model, StreamPrefix{*free.value().tokens, "hello world"});
    EXPECT_TRUE(std::equal(expectedStart.begin(), expectedStart.end(), next.value().tokens->begin()));

    // A pinned language wins over the prefix and changes the reading of the pinyin words.
    auto pinned = decodeWindowFile(ctx, wav->path(), std::nullopt, StreamPrefix{*free.value().tokens, "hello world"},
                                   std::string("Chinese"));
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned.value().text, "hello world 你好");
    EXPECT_EQ(model.decodeTokens(*pinned.value().tokens).second, "Chinese");

    // An echoed prompt is stripped and the tokens are dropped with it.
    auto leak = testing::wavOf(synthesizeTones({"hello", "echo"}));
    auto stripped = decodeWindowFile(ctx, leak->path(), std::string("Alpha, Beta, Gamma, Delta"), std::nullopt);
    ASSERT_TRUE(stripped);
    EXPECT_EQ(stripped.value().text, "hello");
    EXPECT_FALSE(stripped.value().tokens);

    // A prompt of blanks counts its length but builds no context.
    ASSERT_TRUE(decodeWindowFile(ctx, wav->path(), std::string("   "), std::nullopt));
    EXPECT_EQ(ctx.records.back().promptChars, 3u);
    EXPECT_EQ(ctx.controls().lastContext, std::nullopt);
    EXPECT_EQ(ctx.trims, static_cast<int>(ctx.records.size()));
}

TEST(TokenDecoder, AForcedListAsLongAsTheBudgetStillGetsOneNewToken) {
    ToneContext ctx;
    ToneTestModel& model = toneModel(ctx);
    const auto one = synthesizeTones({"one"});  // well under 5 s: budget 256
    TokenIds forced = languageHeaderTokens(model, "English");
    while (forced.size() < 256) forced.push_back(kToneByteBase + 'x');
    auto [text, answer] = transcribeTokens(model, one, std::nullopt, forced);
    EXPECT_EQ(answer.size(), 257u);
    auto none = transcribeTokens(model, std::vector<float>{}, std::nullopt, std::nullopt);
    EXPECT_EQ(none.first, "");
    EXPECT_TRUE(none.second.empty());
}

std::vector<float> pinyinWindow(std::size_t words) {
    return synthesizeTones(testing::cycle({"ni", "hao", "wo", "men", "shuo", "hen", "dui"}, words));
}

TEST(StreamWindowDecode, HeadVerdictPinsAChineseOpeningOnce) {
    ToneContext ctx;
    ctx.settings.headGuardOn = true;
    // 20 words: 6.1 s, a verdict; 19 words: 5.8 s, none.
    stream_session::StreamSession shortSession(std::nullopt, ctx.settings, [](std::string_view) {});
    auto text = decodeWindow(ctx, shortSession, pinyinWindow(19));
    ASSERT_TRUE(text);
    EXPECT_EQ(text.value()->substr(0, 6), "ni hao");
    EXPECT_EQ(ctx.count("orvel-head"), 0);

    stream_session::StreamSession session(std::nullopt, ctx.settings, [](std::string_view) {});
    text = decodeWindow(ctx, session, pinyinWindow(20));
    ASSERT_TRUE(text);
    EXPECT_EQ(text.value()->substr(0, 6), "你好");
    ASSERT_EQ(ctx.lines.size(), 1u);
    EXPECT_EQ(ctx.lines[0],
              "orvel-head: window=6.1s latin_chars=57 pinned_chars=20 pinned_han=1.000 -> Chinese, "
              "opening replaced");
    EXPECT_FALSE(session.head_verdict_declined());

    // A pinned decode without letters is refused; the session then never asks again.
    ctx.lines.clear();
    stream_session::StreamSession refused(std::nullopt, ctx.settings, [](std::string_view) {});
    auto latin = synthesizeTones(testing::cycle({"hello", "world", "test", "fox"}, 20));
    ASSERT_TRUE(decodeWindow(ctx, refused, latin));
    EXPECT_EQ(ctx.lines, (std::vector<std::string>{"orvel-head: window=6.1s latin_chars=85 pinned_chars=85 "
                                                   "pinned_han=0.000 -> opening kept"}));
    EXPECT_TRUE(refused.head_verdict_declined());
    ASSERT_TRUE(decodeWindow(ctx, refused, latin));
    EXPECT_EQ(ctx.lines.size(), 1u);

    // A pinned re-decode that fails keeps the opening without declining.
    ctx.lines.clear();
    stream_session::StreamSession failing(std::nullopt, ctx.settings, [](std::string_view) {});
    int calls = 0;
    ctx.controls().onStage = [&](const std::string& stage) {
        if (stage == "transcribe" && ++calls == 2) ctx.controls().failNextTranscriptions = 1;
    };
    text = decodeWindow(ctx, failing, pinyinWindow(20));
    ASSERT_TRUE(text);
    EXPECT_EQ(text.value()->substr(0, 6), "ni hao");
    EXPECT_EQ(ctx.lines, (std::vector<std::string>{"orvel-head: verdict raised ModelFailure; opening kept"}));
    EXPECT_FALSE(failing.head_verdict_declined());
}

TEST(StreamWindowDecode, LongWindowsAndSwitchedOffPrefixesTakeTheWholeFileDecode) {
    ToneContext ctx;
    ctx.settings.headGuardOn = true;
    ctx.prefixEnabled = false;
    stream_session::StreamSession session(std::nullopt, ctx.settings, [](std::string_view) {});
    auto text = decodeWindow(ctx, session, pinyinWindow(20));
    ASSERT_TRUE(text);
    EXPECT_EQ(ctx.count("orvel-head"), 0);
    EXPECT_FALSE(session.forced_prefix());
    ASSERT_TRUE(ctx.routes);  // only the whole-file decode records routes

    session.close();
    const int before = ctx.controls().transcriptions.load();
    text = decodeWindow(ctx, session, pinyinWindow(3));
    ASSERT_TRUE(text);
    EXPECT_FALSE(text.value());
    EXPECT_EQ(ctx.controls().transcriptions.load(), before);

    ctx.controls().failNextTranscriptions = 1;
    EXPECT_FALSE(decodeFinal(ctx, session, pinyinWindow(3)));
    EXPECT_TRUE(decodeFinal(ctx, session, pinyinWindow(3)));
}

TEST(FlipRecheck, PlansFromTheRunsShareOfTheAudio) {
    stream_session::StreamSession session;
    session.add_samples(std::vector<float>(160000, 0.0f));  // 10 s
    const std::string eleven = "你好世界我们 a b c d e f g h i j k";
    EXPECT_FALSE(plan_flip_recheck(eleven, session));
    const std::string twelve = "你好世界我们 a b c d e f g h i j k l";
    auto plan = plan_flip_recheck(twelve, session);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->runWords, 12);
    EXPECT_EQ(plan->run_start, 7u);
    EXPECT_EQ(plan->start_sample, 160000 * 7 / 30 - 16000);  // one second before the run's share of the audio
    const std::string later = "你好世界我们你好世界我们你好世界我们你好世界我们你好世界 a b c d e f g h i j k l";
    plan = plan_flip_recheck(later, session);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->start_sample, 160000 * 29 / 52 - 16000);
    const std::string early = "你好世界 a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h";
    EXPECT_EQ(plan_flip_recheck(early, session)->start_sample, 0);  // within the first second: from the start
    EXPECT_FALSE(plan_flip_recheck("你好世 a b c d e f g h i j k l m n", session));  // three Han characters
}

TEST(FlipRecheck, ReplacesTheTailWhenThePinnedReDecodeIsChinese) {
    ToneContext ctx;
    stream_session::StreamSession withContext(std::string("Orvel"), ctx.settings, [](std::string_view) {});
    withContext.add_samples(pinyinWindow(14));
    const std::string final_text = "我们今天 ni hao wo men shuo hen dui ni hao wo men shuo hen dui";
    auto repaired = flipRedecode(ctx, withContext, 0, final_text);
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_EQ(repaired.value(), "我们今天你好我们说很对你好我们说很对");
    ASSERT_EQ(ctx.lines.size(), 1u);  // the first attempt was accepted
    EXPECT_EQ(ctx.lines[0],
              "orvel-flip: attempt zh+context came back Han-dominant on the diff segment "
              "(diff_han_chars=12, diff_han_frac=1.000, whole_han_frac=1.000); tail replaced");
    EXPECT_EQ(ctx.controls().lastLanguage, std::optional<std::string>("zh"));

    // Latin audio stays Latin when pinned: both attempts are refused and the text stays.
    ctx.lines.clear();
    stream_session::StreamSession latin(std::string("Orvel"), ctx.settings, [](std::string_view) {});
    latin.add_samples(synthesizeTones(testing::cycle({"hello", "world", "test"}, 13)));
    const std::string latinFinal = "我们今天 hello world test hello world test hello world test hello world test hello";
    repaired = flipRedecode(ctx, latin, 0, latinFinal);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired.value(), latinFinal);
    ASSERT_EQ(ctx.lines.size(), 2u);
    EXPECT_TRUE(
        ctx.lines[0].starts_with("orvel-flip: attempt zh+context not Han-dominant on the diff segment "
                                 "(diff_han_chars=0, diff_han_frac=none, whole_han_frac=0.000, chars="));
    EXPECT_TRUE(ctx.lines[1].starts_with("orvel-flip: attempt zh-no-context not Han-dominant"));

    // Without a prompt there is one attempt; a clip under half a second is skipped.
    ctx.lines.clear();
    stream_session::StreamSession bare(std::nullopt, ctx.settings, [](std::string_view) {});
    bare.add_samples(std::vector<float>(7999, 0.0f));
    repaired = flipRedecode(ctx, bare, 0, final_text);
    ASSERT_TRUE(repaired);
    EXPECT_EQ(repaired.value(), final_text);
    EXPECT_EQ(ctx.lines, (std::vector<std::string>{"orvel-flip: attempt skipped, clip under half a second"}));
}

}  // namespace
}  // namespace orvel::engine::decoding

namespace orvel::engine::decoding {
namespace {

// A stream window goes to the recogniser in memory on every road (the token-level decoder, the
// segments of the whole-file way): while the recogniser hears it, no recording lies in the temporary
// folder nor in the engine's scratch folder.
TEST(StreamWindowDecode, AWindowReachesTheRecogniserWithoutAFile) {
    using testing::silence;
    const auto window = testing::concat(
        {synthesizeTones({"hello", "world"}), silence(1.0), synthesizeTones({"one", "two", "three"}), silence(0.5)});
    for (const bool bySegments : {false, true}) {
        SCOPED_TRACE(bySegments ? "by segments" : "token level");
        testing::PrivateTempDir tmp;
        const std::string scratch = engineScratchFolder();
        auto recordings = [&] {
            std::size_t n = 0;
            for (const std::string& dir : {std::string(std::getenv("TMPDIR")), scratch}) {
                std::error_code ec;
                for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
                     it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                    n += it->path().extension() == ".wav";
                }
            }
            return n;
        };
        ToneContext ctx;
        ctx.bySegments = bySegments;
        int heard = 0;
        std::size_t onDisk = 0;
        ctx.controls().onStage = [&](const std::string& stage) {
            if (stage != "transcribe") return;
            ++heard;
            onDisk = std::max(onDisk, recordings());
        };
        stream_session::StreamSession session(std::nullopt, ctx.settings, [](std::string_view) {});
        const auto text = decodeWindow(ctx, session, window, true);
        ASSERT_TRUE(text && text.value()) << (text ? "no text" : text.error().message);
        EXPECT_EQ(*text.value(), "hello world one two three");
        EXPECT_GT(heard, 0);
        EXPECT_EQ(onDisk, 0u);
    }
}

}  // namespace
}  // namespace orvel::engine::decoding

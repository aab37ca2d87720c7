// The pure text rules of the streamed delivery: the planner's cuts, the seam measures, and the
// streaming settings with their defaults and the legacy migration.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "app/preferences/settings_keys.h"
#include "app/runtime/settings_store.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/streaming_delivery_planner.h"
#include "app/livedelivery/streaming_input_settings.h"
#include "app/livedelivery/whole_recording_tail.h"
#include "app/livedelivery/internal/streaming_seams.h"

namespace orvel::livedelivery {
namespace {

using Unit = StreamingDeliveryPlanner::Unit;
using namespace std::chrono_literals;

// Pins down the text rules with literal inputs and expected outputs, several of them in tables
// that print the failing row's input. A planner is given the whole committed text so far, together
// with a time counted from the fixed t0, and remembers between calls what it has handed out, so
// the order of calls within a test matters. Table rows get a planner or settings store of their
// own, which keeps one row from affecting the next. The seam checks are plain static calls on
// strings and numbers, while the settings checks fill an in-memory store and read it back through
// the preference classes.
const runtime::SteadyTime t0 = runtime::SteadyTime{} + std::chrono::hours(24 * 365 * 56);

TEST(DeliveryPlanner, CutsSentencesThenLongEnoughClauses) {
    StreamingDeliveryPlanner planner;
    EXPECT_EQ(planner.next("今天天气很好。我们", t0), Unit::sentenceEnd("今天天气很好。"));
    // The second call repeats the sentence already handed out, and the planner skips it. What is
    // left is cut after the comma, and "然后" stays back because nothing closes it yet.
    EXPECT_EQ(planner.next("今天天气很好。我们去公园，然后", t0), Unit::clause("我们去公园，"));
    // Several finished sentences go out as one unit.
    StreamingDeliveryPlanner english;
    // The cut falls at the last sentence end found, not the first, so " Three" alone is held back.
    EXPECT_EQ(english.next("One. Two! Three", t0), Unit::sentenceEnd("One. Two!"));
    EXPECT_TRUE(english.firstSentenceEnded());
}

// The minimum clause length counts the comma itself: "你好，" has 3 characters and waits, "你们好，" has
// 4 and goes out. An ASCII comma after a digit is cut only once more text follows it, and the
// length rule still applies, so "总共1," passes with 4 characters while "共1," fails with 3.
TEST(DeliveryPlanner, ClauseCutsTable) {
    struct Case {
        const char* committed;
        std::optional<std::string> clause;  // immediately, before any opening wait
    } cases[] = {
        {"你好，", std::nullopt},     // 3 characters: not a clause
        {"你们好，", "你们好，"},     // 4: a clause
        {"总共1,", std::nullopt},     // trailing ASCII comma may be a thousands separator
        {"总共1,000元", "总共1,"},    // not last: cut there
        {"共1,000元", std::nullopt},  // only 3 characters up to it
        {"三、", std::nullopt},       // too short anyway
    };
    for (const auto& c : cases) {
        StreamingDeliveryPlanner planner;
        const auto unit = planner.next(c.committed, t0);
        if (c.clause) {
            EXPECT_EQ(unit, Unit::clause(*c.clause)) << c.committed;
        } else {
            // All rows are asked at t0, when the opening wait has not run at all, so an empty
            // answer here comes from the clause rule alone.
            EXPECT_FALSE(unit.has_value()) << c.committed;
        }
    }
}

// The result is the number of characters up to and including the sentence end, so 4 means a cut
// after the full stop of a four-character text. In "他说三点." the stop may come in the middle of a
// spoken decimal such as 三点五, so it gives no end. With 第 or 十 before the 三 the same ending does
// count.
TEST(DeliveryPlanner, SpokenDecimalPointIsNoSentenceEnd) {
    using P = StreamingDeliveryPlanner;
    auto chars = [](const char* t) { return text::graphemes(t); };
    EXPECT_EQ(P::lastSentenceEnd(chars("他说三点.")), std::nullopt);
    EXPECT_EQ(P::lastSentenceEnd(chars("第三点.")), 4u);
    EXPECT_EQ(P::lastSentenceEnd(chars("十三点.")), 4u);
}

TEST(DeliveryPlanner, OpeningChunkAfterHalfASecond) {
    StreamingDeliveryPlanner planner;
    // This first call starts the opening wait. The text has 2 characters, below the clause
    // minimum, so time alone can release it: 499 ms is too early, and exactly 500 ms is enough.
    EXPECT_FALSE(planner.next("好，", t0));
    EXPECT_FALSE(planner.next("好，", t0 + 499ms));
    EXPECT_EQ(planner.next("好，", t0 + 500ms), Unit::clause("好，"));

    // The expected openings leave out whatever may still change. "Hello world" loses its last
    // letter because the word may be unfinished, and "今天是2024" loses its digits. A number word
    // goes as a whole, and the word before it then loses its last letter too: "We need twenty
    // five" becomes "We nee". "plenty" ends like a number word but is not treated as one, so it
    // gives up one letter only.
    struct Case {
        const char* text;
        const char* opening;
    } cases[] = {{"今天是2024", "今天是"},
                 {"明天三点", "明天"},
                 {"Hello world", "Hello worl"},
                 {"3.5", ""},
                 // A spoken number may still grow: it stays with the next unit.
                 {"We need twenty five", "We nee"},
                 {"Wir brauchen zwanzig", "Wir brauche"},
                 {"It was plenty", "It was plent"}};
    for (const auto& c : cases) {
        // openingChunk picks the candidate and trimSafe shortens it, and the table checks the two
        // in this order. An empty result, as for "3.5", means there is nothing to send yet.
        const auto chunk =
            StreamingDeliveryPlanner::trimSafe(StreamingDeliveryPlanner::openingChunk(text::graphemes(c.text)));
        EXPECT_EQ(text::join(chunk, ""), c.opening) << c.text;
    }
    // Nothing but punctuation never goes out; the wait stays armed.
    StreamingDeliveryPlanner dots;
    EXPECT_FALSE(dots.next("……", t0));
    EXPECT_FALSE(dots.next("……", t0 + 2s));
    // Two seconds is well past the half-second limit, yet the start of the wait is still recorded.
    // Letters that arrive later are therefore measured from the first call and not from a new
    // start.
    EXPECT_TRUE(dots.openingPendingSince().has_value());
}

TEST(DeliveryPlanner, AfterTheFirstSentenceTextWaitsForACutOrTheFinish) {
    StreamingDeliveryPlanner planner;
    // This hands out "Done." and so ends the opening phase. From then on the half-second rule no
    // longer applies, which is why even 60 seconds later " and then" is still held.
    ASSERT_TRUE(planner.next("Done. and then", t0));
    EXPECT_FALSE(planner.next("Done. and then", t0 + 60s));
    // finish() returns the held rest with its leading space, so it can be appended directly to
    // "Done.". It also records that text as handed out, so a second call with the same text has
    // nothing left to return.
    EXPECT_EQ(planner.finish("Done. and then"), std::optional<std::string>(" and then"));
    EXPECT_EQ(planner.finish("Done. and then"), std::nullopt);
}

TEST(DeliveryPlanner, RevisedCommittedTextIsLoggedAndHandedOutAgain) {
    std::vector<std::string> lines;
    StreamingDeliveryPlanner planner([&](const std::string& line) { lines.push_back(line); });
    ASSERT_EQ(planner.next("我们去公园。", t0), Unit::sentenceEnd("我们去公园。"));
    // Handed out again from inside what was typed: marked so, as the re-emission check skips only such a repeat.
    auto revised = Unit::sentenceEnd("门去公园。");
    // The expected unit starts at the first character that differs, not at the start of the
    // sentence: 我 was right and stays, and 门 onwards is sent again.
    revised.revisesHandedOut = true;
    EXPECT_EQ(planner.next("我门去公园。他说", t0), revised);
    ASSERT_EQ(lines.size(), 1u);
    // Positions count characters from 0, and the bar in each window marks the point of difference.
    // The committed text has 8 characters and differs at position 1, so 8 - 1 = 7 are due again.
    // That figure includes "他说", although the unit returned ends at the full stop.
    EXPECT_EQ(lines[0],
              "planner: divergence at delivered[1]/committed[1] delivered=6 committed=8 redelivering=7 "
              "deliveredWindow=«我|们去公园。» committedWindow=«我|门去公园。他说»");
    // A difference in whitespace alone logs, but redelivers nothing already typed: what follows is new.
    StreamingDeliveryPlanner spaced([&](const std::string& line) { lines.push_back(line); });
    ASSERT_EQ(spaced.next("Hi there.", t0), Unit::sentenceEnd("Hi there."));
    EXPECT_EQ(spaced.next("Hi  there. Ok.", t0), Unit::sentenceEnd(" Ok."));
    // Both planners append to the same vector, so the count is one line from the revision above
    // and one from the whitespace difference.
    EXPECT_EQ(lines.size(), 2u);
}

// What follows the streamed words in a transcription of the whole recording: the two decodes differ
// in case, punctuation and single words, and a phrase said twice is cut where the stream ended.
TEST(WholeRecordingTail, FollowsTheStreamedWordsTable) {
    // Each row shows where the tail starts. "persons" against "percent" shows that a differing
    // last word still counts as matched, so the tail starts after "percent". In "the plan is the
    // plan" the cut falls after the second "the plan", not the first or third. Streamed text that
    // covers the whole gives an empty tail, and with nothing streamed the whole text is the tail.
    struct Case {
        const char* streamed;
        const char* whole;
        const char* tail;
    } cases[] = {
        {"good morning everyone and thank you", "Good morning, everyone, and thank you for joining the meeting.",
         "for joining the meeting."},
        {"sales grew by twelve persons", "Sales grew by twelve percent while costs stayed the same.",
         "while costs stayed the same."},
        {"the plan is the plan", "The plan is the plan, and the plan works.", "and the plan works."},
        {"hello there how are", "Hello there. How are you?", "you?"},
        {"hello world", "Hello world.", ""},
        {"", "Everything said.", "Everything said."},
        {"你好世界", "你好世界，我们今天开会。", "我们今天开会。"},
        {"grüße aus köln", "Grüße aus Köln und Bonn.", "und Bonn."},
    };
    for (const auto& c : cases) EXPECT_EQ(wholeRecordingTail(c.streamed, c.whole), c.tail) << c.streamed;
    // A space is put between Latin sentences, none after the full-width comma, and an empty tail
    // adds nothing, not even a trailing space.
    EXPECT_EQ(joinTail("Hello there.", "How are you?"), "Hello there. How are you?");
    EXPECT_EQ(joinTail("你好世界，", "我们今天开会。"), "你好世界，我们今天开会。");
    EXPECT_EQ(joinTail("Hello.", ""), "Hello.");
}

TEST(Seams, WhitespaceFramingAndClosers) {
    EXPECT_EQ(StreamingSeams::split("  Hello world.\n"), (StreamingSeams::Framed{"  ", "Hello world.", "\n"}));
    EXPECT_EQ(StreamingSeams::split(""), (StreamingSeams::Framed{"", "", ""}));
    EXPECT_EQ(StreamingSeams::trimmingSharedWhitespace(" a ", " b "),
              std::make_pair(std::string("a"), std::string("b")));
    // If one of the two texts is nothing but whitespace, both come back as they were, unlike the
    // pair above, where both sides are trimmed.
    EXPECT_EQ(StreamingSeams::trimmingSharedWhitespace(" ", " x"), std::make_pair(std::string(" "), std::string(" x")));
    EXPECT_EQ(StreamingSeams::clusterPrefixLength("?! next"), 2u);
    EXPECT_EQ(StreamingSeams::splitTrailingCluster("wait..."), (StreamingSeams::Cluster{"wait", "..."}));

    // A closer is split off only when it directly follows a Latin letter or a digit. "Zoë!" shows
    // that accented letters count. "你好." fails on the Chinese character before the stop and "x)."
    // on the bracket, while "..." and "?" have no letter before them.
    struct Case {
        const char* text;
        std::optional<StreamingSeams::Held> held;
    } cases[] = {{"Hello.", StreamingSeams::Held{"Hello", "."}},
                 {"Zoë!", StreamingSeams::Held{"Zoë", "!"}},
                 {"A7,", StreamingSeams::Held{"A7", ","}},
                 {"你好.", std::nullopt},
                 {"x).", std::nullopt},
                 {"...", std::nullopt},
                 {"Hello", std::nullopt},
                 {"?", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(StreamingSeams::latinHoldSplit(c.text), c.held) << c.text;

    // The held full stop is returned when the folded text ends without a closer of its own, as
    // "and then" does. "done!" and "好。" already end in one, so adding it would double the
    // punctuation, and an empty text gets none either.
    for (const auto& [folded, expected] :
         std::vector<std::pair<std::string, std::string>>{{"and then", "."}, {"done!", ""}, {"好。", ""}, {"", ""}}) {
        std::string held = ".";
        EXPECT_EQ(StreamingSeams::takeHeldEnder(held, folded), expected) << folded;
        // The held value is passed by reference and emptied even when it is not returned, so it
        // can't turn up again at a later seam.
        EXPECT_TRUE(held.empty());
    }
}

// The unfinished last word counts as growing, and number words before it join in, because "twenty
// five percen" may later be written as one figure. Joining words such as "and" or "Komma" extend
// the run only between numbers. Closing punctuation or a trailing space ends the growth, and
// Chinese text has no growing tail here.
TEST(Seams, TheEndOfAUnitThatMayStillGrow) {
    struct Case {
        const char* text;
        const char* growing;
    } cases[] = {
        {"Good morning everyon", "everyon"},
        {"We need twenty five percen", "twenty five percen"},
        {"one hundred and twent", "one hundred and twent"},
        {"drei Komma fün", "drei Komma fün"},
        {"it was nice and war", "war"},  // "and" joins numbers only
        {"Fill in 2 3", "2 3"},
        {"Good morning.", ""},
        {"Good morning, ", ""},
        {"今天天气", ""},
        {"twenty-fiv", "twenty-fiv"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string t = c.text;
        // The function returns an offset into the string. When nothing is growing that offset
        // equals the string's length, for which substr gives an empty string; anything larger
        // would throw.
        EXPECT_EQ(t.substr(StreamingSeams::growingTailStart(t)), c.growing) << c.text;
    }
}

TEST(Seams, FragmentToReplace) {
    // The unit "Two three." begins after "One. " in the full text. Removing that same beginning
    // from "One. Tw" leaves "Tw", which the unit starts with, so it can be replaced.
    EXPECT_EQ(StreamingSeams::fragmentToReplace("One. Two three.", "One. Tw", "Two three."),
              std::optional<std::string>("Tw"));
    EXPECT_EQ(StreamingSeams::fragmentToReplace("Hi. Yes.", "Hi. Yes, that is what I meant", "Yes."), std::nullopt);
    EXPECT_EQ(StreamingSeams::fragmentToReplace("One. Two.", "Uno. Tw", "Two."), std::nullopt);
    EXPECT_EQ(StreamingSeams::fragmentToReplace("One. Two.", "On", "Two."), std::nullopt);
}

TEST(Seams, RepeatMeasures) {
    EXPECT_EQ(StreamingSeams::normalizedForDedup("Hello, World 42!"), "helloworld42");
    const std::string tail = "we talked about abcdefghijklm yesterday";
    EXPECT_EQ(StreamingSeams::unaccountedLength("abcdefghijklm", tail, 8, 240), 0u);
    // The 8 acts as a minimum match length. These 7 characters do occur in the tail but are too
    // few to count as a repeat, so all 7 stay unaccounted for. The leading overlap below follows
    // the same rule: 9 matching characters count, 7 give 0.
    EXPECT_EQ(StreamingSeams::unaccountedLength("abcdefg", tail, 8, 240), 7u);
    // 13 characters whose last 10 lie in the tail and whose last 11 do not: 3 unaccounted.
    EXPECT_EQ(StreamingSeams::unaccountedLength("xyzdefghijklm", tail, 8, 240), 3u);
    EXPECT_EQ(StreamingSeams::leadingOverlapLength("abcdefghiZZZZ", tail, 8, 240), 9u);
    EXPECT_EQ(StreamingSeams::leadingOverlapLength("abcdefgZZZZZZ", tail, 8, 240), 0u);
    // Here too a short text is no evidence of a repeat: 7 characters score 0.0 although the tail
    // contains them, while 10 score 1.0.
    EXPECT_EQ(StreamingSeams::nearDuplicateContainment("abcdefg", tail), 0.0);
    EXPECT_EQ(StreamingSeams::nearDuplicateContainment("abcdefghij", tail), 1.0);
    const runtime::SteadyTime now{std::chrono::seconds(100)};
    EXPECT_EQ(StreamingSeams::queuedToPasteField(std::nullopt, now), "");
    // The field starts with a space so that it can be added straight onto a log line, and without
    // a queue time it vanishes altogether.
    EXPECT_EQ(StreamingSeams::queuedToPasteField(now - 1500ms, now), " afterQueueMs=1500");
}

// Each alarm needs a large enough change both in characters and in proportion. Going from 30 to 25
// loses about 17 percent but only 5 characters, so it stays silent, while 100 to 85 raises the
// alarm. Growth from 20 to 33 alarms at +13 and 32 does not, yet 100 to 140 is silent because +40
// is small for that length.
TEST(Seams, PolishSizeAlarms) {
    EXPECT_NE(StreamingSeams::shrinkAlarmLine(100, 85).value_or("").find(" (-15)"), std::string::npos);
    EXPECT_FALSE(StreamingSeams::shrinkAlarmLine(100, 86));
    EXPECT_FALSE(StreamingSeams::shrinkAlarmLine(30, 25));
    EXPECT_NE(StreamingSeams::bloatAlarmLine(20, 33).value_or("").find(" (+13)"), std::string::npos);
    EXPECT_FALSE(StreamingSeams::bloatAlarmLine(20, 32));
    EXPECT_TRUE(StreamingSeams::bloatAlarmLine(10, 23));
    EXPECT_FALSE(StreamingSeams::bloatAlarmLine(100, 140));
    EXPECT_TRUE(StreamingSeams::containsLetterOrNumber("…3"));
    EXPECT_FALSE(StreamingSeams::containsLetterOrNumber(" ,。!"));
}

TEST(StreamingSettings, GateModeAndFreshnessTable) {
    // Infinity compares equal to itself, so the exact comparison in the loop also works for the
    // whole-dictation rows.
    const double never = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<std::string> mode, gate;
        double seconds;
    } cases[] = {
        {std::nullopt, std::nullopt, 4.0},
        {std::nullopt, std::string("2"), 2.0},
        {std::string("wholeDictation"), std::string("2"), never},
        {std::string("Streaming"), std::string("8"), 8.0},  // unknown mode: the stored gate applies
        {std::nullopt, std::string("3"), 4.0},
        {std::nullopt, std::string(""), 4.0},
        {std::nullopt, std::string("4.0"), 4.0},
    };
    for (const auto& c : cases) {
        runtime::InMemorySettingsStore store;
        // A missing entry leaves the key unset, which is a different case from the row that stores
        // an empty string.
        if (c.mode) store.set(preferences::SettingsKeys::kInputMode, *c.mode);
        if (c.gate) store.set(preferences::SettingsKeys::kStreamingDeliveryGate, *c.gate);
        EXPECT_EQ(StreamingDeliveryPreferences::currentGateSeconds(store), c.seconds)
            << c.mode.value_or("-") << "/" << c.gate.value_or("-");
    }
    // The old "off" switch becomes the whole-dictation mode, once.
    runtime::InMemorySettingsStore legacy;
    legacy.set(preferences::SettingsKeys::kInputMode, std::string("streaming"));
    legacy.set(preferences::SettingsKeys::kStreamingDeliveryGate, std::string("off"));
    // This read also rewrites the store, so it has to come before the two checks below. Because
    // the gate is reset to "4", a user who later chooses streaming again is not switched back to
    // whole dictation.
    EXPECT_EQ(StreamingDeliveryPreferences::currentGateSeconds(legacy), never);
    EXPECT_EQ(legacy.stringValue(preferences::SettingsKeys::kInputMode), std::optional<std::string>("wholeDictation"));
    EXPECT_EQ(legacy.stringValue(preferences::SettingsKeys::kStreamingDeliveryGate), std::optional<std::string>("4"));

    // The stored value has to be an integer: the string "1" falls back to balanced, while the
    // integer 1 means faster. Values outside the known range, such as 0 and 4, fall back as well.
    struct Fresh {
        std::optional<runtime::SettingsValue> stored;
        StreamingFreshness freshness;
    } fresh[] = {{std::nullopt, StreamingFreshness::balanced},
                 {runtime::SettingsValue(std::int64_t{0}), StreamingFreshness::balanced},
                 {runtime::SettingsValue(std::int64_t{1}), StreamingFreshness::faster},
                 {runtime::SettingsValue(std::int64_t{3}), StreamingFreshness::moreAccurate},
                 {runtime::SettingsValue(std::int64_t{4}), StreamingFreshness::balanced},
                 {runtime::SettingsValue(std::string("1")), StreamingFreshness::balanced}};
    for (const auto& f : fresh) {
        runtime::InMemorySettingsStore store;
        if (f.stored) store.set(preferences::SettingsKeys::kStreamingAgreementN, *f.stored);
        EXPECT_EQ(StreamingFreshnesses::current(store), f.freshness);
    }
}

TEST(StreamingSettings, PolishMappingAndReturnNotice) {
    using polish::PolishOutcome;
    EXPECT_EQ(StreamingDeliveryMapping::mapPolishOutcome(PolishOutcome::rejected("raw", std::nullopt)),
              std::make_pair(std::string("raw"), std::optional<std::string>(StreamingDeliveryMapping::kRejectedText)));
    // An empty reason is still a reason: it is passed on as it is, and the standard text stands in
    // only when none was given.
    EXPECT_EQ(StreamingDeliveryMapping::mapPolishOutcome(PolishOutcome::rejected("raw", std::string(""))).second,
              std::optional<std::string>(""));
    EXPECT_EQ(StreamingDeliveryMapping::mapPolishOutcome(PolishOutcome::accepted("ok")).second, std::nullopt);
    EXPECT_EQ(
        StreamingDeliveryMapping::returnNotice(""),
        "Once you are back in the app you started in, the rest of the dictation goes into the field you started in");
    EXPECT_EQ(StreamingDeliveryMapping::returnNotice("Kate"),
              "Once you are back in Kate, the rest of the dictation goes into the field you started in");
}

}  // namespace
}  // namespace orvel::livedelivery

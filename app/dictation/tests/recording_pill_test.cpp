// The recording indicator without a display: when the coordinator shows and hides its panel (over
// the real controller and a fake panel), the hover hints, the sizes per stage, the phase bars and
// the progress fill, the view state, and the waveform engine on a seeded random source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/dictation/dictation_controller.h"
#include "app/dictation/recording_pill_coordinator.h"
#include "app/dictation/recording_pill_model.h"
#include "app/dictation/tests/dictation_fakes.h"
#include "app/dictation/tests/pill_controller_rig.h"
#include "app/dictation/voice_ripple_engine.h"

namespace orvel::dictation {
namespace {

using namespace orvel::dictation::testing;
using Kind = DictationController::Stage::Kind;
using Stage = DictationController::Stage;

class FakePanel final : public RecordingPillPanel {
public:
    explicit FakePanel(std::vector<std::string>& calls) : calls_(calls) {}
    bool isVisible() const override { return visible_; }
    void placeOnMainScreen() override { calls_.push_back("place"); }
    void orderFront() override {
        visible_ = true;
        calls_.push_back("front");
    }
    void orderOut() override {
        visible_ = false;
        calls_.push_back("out");
    }
    double frameHeight() const override { return 30; }

private:
    std::vector<std::string>& calls_;
    bool visible_ = false;
};

class RecordingPillCoordinatorTest : public ::testing::Test, protected PillControllerRig {
protected:
    void SetUp() override {
        coordinator = std::make_unique<RecordingPillCoordinator>(
            controller,
            [this](std::shared_ptr<DictationController>) {
                ++panelsMade;
                return std::make_unique<FakePanel>(calls);
            },
            [this](const std::string& line) { calls.push_back(line); });
    }

    std::vector<std::string> take() { return std::exchange(calls, {}); }

    std::unique_ptr<RecordingPillCoordinator> coordinator;
    std::vector<std::string> calls;
    int panelsMade = 0;
};

TEST_F(RecordingPillCoordinatorTest, ShowsFromTheLaunchCheckUntilIdleAndLogsEachShowingOnce) {
    EXPECT_EQ(coordinator->panel(), nullptr) << "no window before the first showing";
    controller->start();
    EXPECT_EQ(take(), (std::vector<std::string>{"place", "front", "pill: on screen"}));
    engine->answerAvailability(true);
    main.runUntilIdle();
    EXPECT_EQ(take(), (std::vector<std::string>{"out"}));

    // Starting, then listening: each stage change re-places the panel, the log line comes once.
    press();
    controller->escapePressed();  // the armed flag alone changes nothing on screen
    EXPECT_EQ(take(), (std::vector<std::string>{"place", "front", "pill: on screen", "place", "front"}));
    controller->escapePressed();
    EXPECT_EQ(take(), (std::vector<std::string>{"out"}));
    EXPECT_EQ(panelsMade, 1) << "the panel is kept and reused";
}

TEST_F(RecordingPillCoordinatorTest, DismissingALastingProblemHidesItAndTheNextStageShowsAgain) {
    controller->start();
    engine->answerAvailability(false);
    main.runUntilIdle();
    ASSERT_TRUE(controller->stage().is(Kind::problem));
    take();

    controller->dismissProblemBubble();
    EXPECT_EQ(take(), (std::vector<std::string>{"out"})) << "the flag alone hides the panel";

    // A press clears the flag (the old problem shows again), and its new problem re-places it.
    microphone = MicrophonePermissionStatus::restricted;
    controller->beginRecording(RecordingDestination::cursor);
    ASSERT_TRUE(controller->stage().is(Kind::problem));
    EXPECT_EQ(take(), (std::vector<std::string>{"place", "front", "pill: on screen", "place", "front"}));

    // A second message while shown and not dismissed re-places without a new log line.
    microphone = MicrophonePermissionStatus::notDetermined;
    controller->beginRecording(RecordingDestination::cursor);
    EXPECT_EQ(take(), (std::vector<std::string>{"place", "front"}));

    // Dismissed, then a press: the press clears the flag and the stage moves on; the indicator is
    // back, logged once.
    controller->dismissProblemBubble();
    EXPECT_EQ(take(), (std::vector<std::string>{"out"}));
    microphone = MicrophonePermissionStatus::authorized;
    press();
    ASSERT_TRUE(controller->stage().is(Kind::listening));
    const auto shown = take();
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 3),
              (std::vector<std::string>{"place", "front", "pill: on screen"}));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "pill: on screen"), 1);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "out"), 0);
}

TEST_F(RecordingPillCoordinatorTest, ATransientProblemDismissedReturnsToIdleAndHides) {
    controller->start();
    engine->answerAvailability(true);
    main.runUntilIdle();
    controller->pasteLastDictation();  // nothing to re-paste yet: a transient problem
    ASSERT_TRUE(controller->stage().is(Kind::problem));
    take();
    controller->dismissProblemBubble();
    EXPECT_TRUE(controller->stage().is(Kind::idle));
    EXPECT_EQ(take(), (std::vector<std::string>{"out"}));
}

TEST(RecordingPillHintTest, PriorityAndTexts) {
    using H = RecordingPillHint::Kind;
    struct Case {
        bool armed;
        std::optional<std::string> hovered, holder;
        H kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {true, "xmark", "Terminal", H::escapeArmed, "Press Esc again to discard"},
        {true, std::nullopt, std::nullopt, H::escapeArmed, "Press Esc again to discard"},
        {false, "xmark", std::nullopt, H::discard, "Discard"},
        {false, "xmark", "", H::discard, "Discard"},
        {false, "xmark", "KeePassXC", H::escapeBlocked, "Esc blocked by KeePassXC"},
        {false, "checkmark", "KeePassXC", H::confirm, "Confirm"},
        {false, std::nullopt, "KeePassXC", H::none, ""},
    };
    for (const auto& c : cases) {
        const auto hint = RecordingPillHint::current(c.armed, c.hovered, c.holder);
        EXPECT_EQ(hint.kind, c.kind) << c.text;
        EXPECT_EQ(hint.text(), c.text);
    }
    EXPECT_EQ((RecordingPillHint{H::discard, {}}).alignment(), RecordingPillHint::Alignment::leading);
    EXPECT_EQ((RecordingPillHint{H::confirm, {}}).alignment(), RecordingPillHint::Alignment::trailing);
    EXPECT_EQ((RecordingPillHint{H::confirm, {}}).frameWidth(), 112);
    EXPECT_EQ((RecordingPillHint{H::escapeArmed, {}}).frameWidth(), 220);
}

TEST(RecordingPillHintTest, ShortenedKeepsAtMostTheLimitInCharacters) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"Secure Password Manager Pro", "Secure Password M…"},  // 26 characters → 17 + "…"
        {"abcdefghijklmnopqr", "abcdefghijklmnopqr"},           // exactly 18: whole
        {"Password Manager Xylophone", "Password Manager…"},    // the 17th character is a blank
        {"ÄÖÜäöüßéèêëàâîïôûç12345", "ÄÖÜäöüßéèêëàâîïôû…"},      // characters, not bytes
    };
    for (const auto& c : cases) EXPECT_EQ(RecordingPillHint::shortened(c.in, 18), c.out) << c.in;
    EXPECT_EQ(RecordingPillHint::current(false, "xmark", "Secure Password Manager Pro").text(),
              "Esc blocked by Secure Password M…");
}

TEST(RecordingPillLayoutTest, SizesPerStageAndPlacement) {
    EXPECT_EQ(RecordingPillMetrics::size(Stage::starting(), 0), (PillSize{112, 30}));
    EXPECT_EQ(RecordingPillMetrics::size(Stage::transcribing(), 0), (PillSize{112, 30}));
    EXPECT_EQ(RecordingPillMetrics::size(Stage::polishing(), 0), (PillSize{112, 30}));
    EXPECT_EQ(RecordingPillMetrics::size(Stage::listening(), 0), (PillSize{220, 52}));
    EXPECT_EQ(RecordingPillMetrics::size(Stage::problem("x"), 70), (PillSize{280, 16 + 6 + 70 + 6 + 30}));

    // A 1280 × 776 work area below a 24-pixel strip: centred, bottom edge 12 above the area's bottom.
    EXPECT_EQ(recordingPillOrigin({0, 24, 1280, 776}, {220, 52}), (PillRect{530, 24 + 776 - 12 - 52, 220, 52}));
    EXPECT_EQ(recordingPillOrigin({1280, 0, 1920, 1080}, {112, 30}), (PillRect{1280 + 904, 1080 - 42, 112, 30}));
}

TEST(RecordingPillPhaseBarsTest, BreathingWaveAndStillness) {
    struct Case {
        Kind stage;
        double elapsed;
        bool reduce;
        std::array<double, 9> heights;
        double opacity;
    };
    const std::array<double, 9> four{4, 4, 4, 4, 4, 4, 4, 4, 4}, eight{8, 8, 8, 8, 8, 8, 8, 8, 8},
        zeroWave{8, 5.1715729, 4, 5.1715729, 8, 10.8284271, 12, 10.8284271, 8};
    const std::vector<Case> cases = {
        {Kind::starting, 0, false, four, 1.0},
        {Kind::starting, 0.8, false, four, 0.35},
        {Kind::starting, 0.8, true, four, 1.0},
        {Kind::transcribing, 1.2, false, zeroWave, 1.0},  // full height after 0.3 s, bar i lags i/8
        {Kind::polishing, 0, false, four, 1.0},           // grows in from flat
        {Kind::transcribing, 5, true, eight, 1.0},
    };
    for (const auto& c : cases) {
        const auto frame = phaseBars(c.stage, c.elapsed, c.reduce);
        for (std::size_t i = 0; i < 9; ++i)
            EXPECT_NEAR(frame.heights[i], c.heights[i], 1e-6) << c.elapsed << " bar " << i;
        EXPECT_NEAR(frame.opacity, c.opacity, 1e-9);
    }
    // The wave grows in over its first 0.3 s: half way, no bar stands flat or at its full height.
    const auto halfWay = phaseBars(Kind::transcribing, 0.15, false).heights;
    const double tallest = *std::max_element(halfWay.begin(), halfWay.end());
    EXPECT_GT(tallest, 5);
    EXPECT_LE(tallest, 8.0 + 1e-9);
    // The bars fade towards the pill's ends: the middle one whole, the outer ones dimmest, each side
    // the mirror of the other and brighter bar by bar towards the middle.
    for (const bool dark : {false, true}) {
        EXPECT_NEAR(barMaskOpacity(4, dark), 1.0, 1e-12);
        EXPECT_NEAR(barMaskOpacity(0, dark), dark ? 0.75 : 0.72, 1e-12);
        for (int bar = 0; bar < 4; ++bar) {
            EXPECT_NEAR(barMaskOpacity(bar, dark), barMaskOpacity(8 - bar, dark), 1e-12) << bar;
            EXPECT_LT(barMaskOpacity(bar, dark), barMaskOpacity(bar + 1, dark)) << bar;
        }
    }
}

TEST(RecordingPillProgressTest, FillFollowsTheTimelineOnlyWhileProcessing) {
    const runtime::WallTime release = runtime::WallTime{} + std::chrono::hours(1000);
    ProcessingProgress::Timeline timeline;
    timeline.releaseAt = release;
    timeline.expectation.typicalTotal = 2;
    timeline.expectation.p90Total = 4;
    const auto later = release + std::chrono::seconds(2);

    EXPECT_FALSE(progressFillWidth(Stage::transcribing(), std::nullopt, later, false));
    EXPECT_FALSE(progressFillWidth(Stage::listening(), timeline, later, false));
    // While the engine works the fill moves on across the pill and never reaches its end by itself.
    for (bool reduce : {false, true}) {
        double before = 0;
        for (const int seconds : {1, 2, 4, 8}) {
            const auto width =
                progressFillWidth(Stage::transcribing(), timeline, release + std::chrono::seconds(seconds), reduce);
            ASSERT_TRUE(width);
            EXPECT_GT(*width, before) << seconds << " s: the fill grows with Reduce Motion too";
            EXPECT_LT(*width, 112) << seconds << " s";
            before = *width;
        }
    }
    timeline.doneAt = release;
    EXPECT_NEAR(*progressFillWidth(Stage::polishing(), timeline, later, false), 112, 1e-9) << "done fills the pill";
}

TEST(RecordingPillBubbleTest, PermissionButtonsFollowTheGrants) {
    using A = ProblemBubbleAction::Kind;
    auto kinds = [](const std::vector<ProblemBubbleAction>& actions) {
        std::vector<A> out;
        for (const auto& a : actions) out.push_back(a.kind);
        return out;
    };
    EXPECT_TRUE(problemBubbleActions(true, false, MicrophonePermissionStatus::authorized).empty());
    EXPECT_EQ(kinds(problemBubbleActions(false, false, MicrophonePermissionStatus::notDetermined)),
              (std::vector<A>{A::openAccessibility, A::requestMicrophone}));
    EXPECT_EQ(kinds(problemBubbleActions(true, true, MicrophonePermissionStatus::denied)),
              (std::vector<A>{A::openAccessibility, A::openMicrophoneSettings}));
    EXPECT_EQ(problemBubbleActions(false, false, MicrophonePermissionStatus::restricted).front().title,
              "Turn On Accessibility");
}

TEST(RecordingPillViewStateTest, PhaseClockEntryAndHover) {
    const runtime::WallTime t0 = runtime::WallTime{} + std::chrono::hours(1000);
    auto at = [&](double s) {
        return t0 + std::chrono::duration_cast<runtime::WallTime::duration>(runtime::Seconds(s));
    };
    RecordingPillViewState state(t0);
    state.appeared(Stage::starting(), at(1));
    EXPECT_TRUE(state.entryPending());
    EXPECT_EQ(state.phaseMotionStart(), at(1));

    state.stageChanged(Stage::starting(), Stage::idle(), at(2));
    EXPECT_FALSE(state.entered());
    state.stageChanged(Stage::idle(), Stage::listening(), at(3));
    EXPECT_TRUE(state.entryPending()) << "leaving idle plays the entry again";
    state.takeEntry();
    state.stageChanged(Stage::listening(), Stage::transcribing(), at(4));
    EXPECT_EQ(state.phaseMotionStart(), at(4));
    state.stageChanged(Stage::transcribing(), Stage::polishing(), at(14));
    EXPECT_EQ(state.phaseMotionStart(), at(4)) << "the wave carries on from transcribing into polishing";
    EXPECT_FALSE(state.entryPending());

    // The discard tile's leave arriving after the confirm tile's enter keeps the confirm hover.
    state.pointerEntered("xmark", std::string("Vault"));
    state.pointerEntered("checkmark", std::nullopt);
    state.pointerLeft("xmark");
    EXPECT_EQ(state.hoveredButton(), std::optional<std::string>("checkmark"));
    EXPECT_EQ(state.secureInputHolder(), std::optional<std::string>("Vault")) << "only the discard tile reads it";
    state.bubbleCloseHover(true);
    state.stageChanged(Stage::problem("a"), Stage::problem("b"), at(20));
    EXPECT_FALSE(state.bubbleCloseHovered());
}

// --- The waveform ----------------------------------------------------------------------------------

runtime::WallTime frameAt(double seconds) {
    return runtime::WallTime{} + std::chrono::hours(1000) +
           std::chrono::duration_cast<runtime::WallTime::duration>(runtime::Seconds(seconds));
}

AudioMeter meter(double level) { return {level, level}; }

TEST(VoiceRippleEngineTest, FirstFrameSilenceThresholdAndFloors) {
    VoiceRippleEngine engine([] { return 0.5; });
    EXPECT_TRUE(engine.heights(0, meter(0.9), frameAt(0), 18).empty());
    EXPECT_EQ(engine.historySize(), 0u) << "a count of 0 leaves the engine untouched";

    // First frame: step 0, so only the centre bar finds the level at its moment; it jumps to its target.
    const double level = 0.58;  // the top of the level curve
    auto first = engine.heights(9, meter(level), frameAt(0), 18);
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(engine.phase(), VoiceRippleEngine::Phase::speech);
    // Centre: pulse (phase 0.5 → sin(π) = 0) 1, amp 0.78, gain 1, weight 1, wave 1 + 0.1 sin(0.5 × π),
    // stroke of phase 0.5 is 0, drift sin(π) = 0.
    const double centre = 0.78 * 0.96 * (1 + 0.1 * std::sin(0.5 * 0.5 * 2 * M_PI));
    ASSERT_GT(centre, 0.65);
    // The first frame's gap limit is 0.65: the centre rises at most that far above its silent neighbour.
    EXPECT_NEAR(first[4], 0.65 * 14 + 4, 1e-9);
    for (std::size_t i : {0u, 3u, 5u, 8u}) EXPECT_NEAR(first[i], 4, 1e-9) << "bar " << i << " sees no level yet";

    VoiceRippleEngine silent([] { return 0.5; });
    EXPECT_EQ(silent.heights(9, meter(0.06), frameAt(0), 18), std::vector<double>(9, 4)) << "0.06 is silence";
    EXPECT_EQ(silent.phase(), VoiceRippleEngine::Phase::rest);
    silent.heights(9, meter(0.0601), frameAt(0.016), 18);
    EXPECT_EQ(silent.phase(), VoiceRippleEngine::Phase::speech) << "0.0601 starts speech";

    VoiceRippleEngine low([] { return 0.3; });
    for (double h : low.heights(9, meter(0.9), frameAt(0), 3)) EXPECT_EQ(h, 4) << "below 4 points every bar is 4";
    for (double h : waveformBarHeights(low, false, 9, meter(0.9), frameAt(1), 18)) EXPECT_EQ(h, 4);
    for (double nan : {std::nan(""), -1.0}) {
        VoiceRippleEngine odd([] { return 0.3; });
        EXPECT_EQ(odd.heights(9, meter(nan), frameAt(0), 18), std::vector<double>(9, 4));
    }
}

TEST(VoiceRippleEngineTest, OnsetMovesAFiveBarGroupAroundTheCentre) {
    VoiceRippleEngine engine([] { return 0.5; });
    double t = 0;
    for (; t < 0.5; t += 0.016) engine.heights(15, meter(0.2), frameAt(t), 18);
    EXPECT_EQ(engine.groupTarget(), std::vector<double>(15, 1.0)) << "a constant level makes no onset";
    engine.heights(15, meter(0.6), frameAt(t), 18);  // a jump well above the last 0.3 s
    std::vector<double> expected(15, 0.3);
    for (int i = 5; i <= 9; ++i) expected[static_cast<std::size_t>(i)] = 1.0;  // centre 7, distances 0–2
    EXPECT_EQ(engine.groupTarget(), expected);
}

TEST(VoiceRippleEngineTest, ReleaseHoldsThenFallsTheCentreLast) {
    std::vector<double> draws = {0.0, 0.0, 0.0, 0.0, 0.0, 1.0};  // fallRate 0.85, fallDelay 1 for every bar
    std::size_t next = 0;
    VoiceRippleEngine engine([&] { return draws[next++ % draws.size()]; });
    double t = 0;
    std::vector<double> speaking;
    for (; t < 1.0; t += 0.02) speaking = engine.heights(9, meter(0.5), frameAt(t), 18);
    ASSERT_GT(speaking[4], 4);

    // The first silent frame: release with elapsed = that frame's step; every bar still held.
    auto held = engine.heights(9, meter(0), frameAt(t), 18);
    EXPECT_EQ(engine.phase(), VoiceRippleEngine::Phase::release);
    EXPECT_EQ(held, speaking);

    const double releaseStart = t - 0.02;
    auto atRelease = [&](double s) { return engine.heights(9, meter(0), frameAt(releaseStart + s), 18); };
    EXPECT_EQ(atRelease(0.5)[4], speaking[4]) << "the side bars wait 0.55 s, the centre 0.95 s";
    auto sides = atRelease(0.94);
    EXPECT_EQ(sides[4], speaking[4]);
    EXPECT_LT(sides[0], speaking[0]) << "a side bar falls over 0.55/0.85 ≈ 0.647 s after its wait";
    EXPECT_LT(atRelease(1.1)[4], speaking[4]) << "the centre falls after 0.95 s";
    auto end = atRelease(1.34);
    EXPECT_EQ(end, std::vector<double>(9, 4)) << "every bar is down by 1.34 s";
    EXPECT_EQ(engine.phase(), VoiceRippleEngine::Phase::rest);
}

TEST(VoiceRippleEngineTest, GapLimitNarrowsAndHistoryRestartsAfterAGap) {
    VoiceRippleEngine engine([] { return 0.5; });
    // Settled speech: neighbouring bars differ by at most 0.2 of the range (14 points here).
    for (double t = 0; t < 1.0; t += 0.016) {
        auto row = engine.heights(9, meter(t < 0.5 ? 0.1 : 0.58), frameAt(t), 18);
        if (engine.elapsed() < 0.35) continue;
        for (std::size_t i = 1; i < row.size(); ++i) {
            EXPECT_LE(std::abs(row[i] - row[i - 1]), 0.2 * 14 + 1e-9);
        }
    }
    EXPECT_GT(engine.historySize(), 1u);
    engine.heights(9, meter(0.3), frameAt(2.5), 18);  // 1.5 s later
    EXPECT_EQ(engine.historySize(), 1u);

    for (int i = 0; i < 600; ++i) engine.heights(9, meter(0.3), frameAt(3 + i * 0.001), 18);
    EXPECT_EQ(engine.historySize(), 512u);
    engine.reset();
    EXPECT_EQ(engine.historySize(), 0u);
    EXPECT_EQ(engine.phase(), VoiceRippleEngine::Phase::rest);
}

}  // namespace
}  // namespace orvel::dictation

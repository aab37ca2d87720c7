/*
 * Pins down the pure helpers that turn onboarding state into what the steps display: download
 * progress, microphone meter bars, speech phase and the audio retention note. Each test builds its
 * own state and passes it straight to static functions, so no flow or window has to run. Within a
 * test the state accumulates from one assertion to the next, so the order of statements matters.
 */
#include "app/onboarding/onboarding_steps.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/history/audio_retention_preference.h"

namespace orvel::onboarding {
namespace {

TEST(OnboardingStepsTest, TheDownloadFractionIsCappedAtWhole) {
    engineclient::ModelInventory::Status status;
    // A default status requires zero bytes, so this guards the zero divisor: nothing to fetch
    // counts as complete.
    EXPECT_EQ(OnboardingSteps::fraction(status), 1.0) << "nothing required";
    status.bytesRequired = 200;
    status.bytesPresent = 300;
    EXPECT_EQ(OnboardingSteps::fraction(status), 1.0);
    // 50 of 200 gives 0.25, while 300 of 200 would be 1.5 without the cap.
    status.bytesPresent = 50;
    EXPECT_EQ(OnboardingSteps::fraction(status), 0.25);
}

TEST(OnboardingStepsTest, MeterHeightsFollowTheShapeWithThreePointStubs) {
    const auto full = OnboardingSteps::meterHeights(1.0);
    const std::array<double, 10> expected{5.94, 12.98, 20.02, 11, 16.94, 7.92, 14.96, 22, 9.02, 5.06};
    for (std::size_t i = 0; i < full.size(); ++i) EXPECT_NEAR(full[i], expected[i], 1e-9) << i;
    // NaN fails every ordered comparison, so an ordinary clamp can let it through; it must end at
    // the stub height like silence.
    for (double level : {0.0, -1.0, std::nan("")})
        for (double h : OnboardingSteps::meterHeights(level)) EXPECT_EQ(h, 3.0);
    EXPECT_EQ(OnboardingSteps::meterHeights(7.0), full) << "levels above 1 are clamped";
}

TEST(OnboardingStepsTest, SpeechPhaseIsCheckedInOrder) {
    // Earlier fields stay set, so each new one must outrank all those before it; clearing them
    // would stop testing precedence.
    OnboardingFlow::State s;
    EXPECT_EQ(OnboardingSteps::speechPhase(s), OnboardingSteps::SpeechPhase::ready);
    s.firstUtteranceFailure = "No speech was heard";
    EXPECT_EQ(OnboardingSteps::speechPhase(s), OnboardingSteps::SpeechPhase::failed);
    s.firstUtteranceProcessing = true;
    EXPECT_EQ(OnboardingSteps::speechPhase(s), OnboardingSteps::SpeechPhase::transcribing);
    s.firstUtteranceRecording = true;
    EXPECT_EQ(OnboardingSteps::speechPhase(s), OnboardingSteps::SpeechPhase::recording);
    s.firstUtteranceInsertedCharacters = 12;
    EXPECT_EQ(OnboardingSteps::speechPhase(s), OnboardingSteps::SpeechPhase::arrived);
    EXPECT_EQ(OnboardingSteps::speechTitle(OnboardingSteps::speechPhase(s)), "Arrived");
    s.firstUtteranceAlreadyWorks = true;
    EXPECT_EQ(OnboardingSteps::speechPhase(s), OnboardingSteps::SpeechPhase::alreadyWorks);
}

TEST(OnboardingStepsTest, RetentionNoteSaysWhatTheSettingKeeps) {
    runtime::InMemorySettingsStore settings;
    EXPECT_NE(OnboardingSteps::retentionNote(settings).find("for 7 days"), std::string::npos) << "the default";
    history::AudioRetention::set(history::AudioRetentionPreference::thirtyDays, settings);
    EXPECT_NE(OnboardingSteps::retentionNote(settings).find("for 30 days"), std::string::npos);
    history::AudioRetention::set(history::AudioRetentionPreference::oneDay, settings);
    // The trailing comma rejects a wrongly plural "1 days".
    EXPECT_NE(OnboardingSteps::retentionNote(settings).find("for 1 day,"), std::string::npos);
    history::AudioRetention::set(history::AudioRetentionPreference::off, settings);
    EXPECT_EQ(OnboardingSteps::retentionNote(settings).find("days"), std::string::npos);
    EXPECT_NE(OnboardingSteps::retentionNote(settings).find("keeps no audio"), std::string::npos);
}

}  // namespace
}  // namespace orvel::onboarding

/*
 * Turns the setup guide's state, settings and sound level into the plain values and texts its step
 * pages draw. Nothing is kept between calls, so they can be asked in any order and as often as a
 * page is drawn. The speech test is the one chain: speechPhase folds several flags into a single
 * phase, and speechTitle then words that phase.
 */
#include "app/onboarding/onboarding_steps.h"

#include <algorithm>
#include <cmath>

#include "app/dictation/recording_hotkey_settings.h"
#include "app/history/audio_retention_preference.h"
#include "app/text/interface_format.h"
#include "app/text/interface_text.h"

namespace orvel::onboarding {

double OnboardingSteps::fraction(const engineclient::ModelInventory::Status& status) {
    // Answered before the division, so a requirement of 0 never becomes a divisor and counts as
    // fully present.
    if (status.bytesRequired < 1) return 1.0;
    return std::min(1.0, static_cast<double>(status.bytesPresent) / static_cast<double>(status.bytesRequired));
}

OnboardingSteps::SpeechPhase OnboardingSteps::speechPhase(const OnboardingFlow::State& s) {
    // The order of these tests is the rule: several flags may be set together and the first match
    // wins. A running recording, for example, hides the failure text of an earlier try.
    if (s.firstUtteranceAlreadyWorks) return SpeechPhase::alreadyWorks;
    if (s.firstUtteranceInsertedCharacters) return SpeechPhase::arrived;
    if (s.firstUtteranceRecording) return SpeechPhase::recording;
    if (s.firstUtteranceProcessing) return SpeechPhase::transcribing;
    if (s.firstUtteranceFailure) return SpeechPhase::failed;
    return SpeechPhase::ready;
}

std::string OnboardingSteps::speechTitle(SpeechPhase phase) {
    switch (phase) {
        case SpeechPhase::arrived: return text::tx("Arrived");
        case SpeechPhase::failed: return text::tx("That didn't work");
        case SpeechPhase::recording: return text::tx("Recording in progress");
        case SpeechPhase::transcribing: return text::tx("Transcribing…");
        // Covers ready and also alreadyWorks, which share this title.
        default: return text::tx("Try it now");
    }
}

std::array<double, 10> OnboardingSteps::meterHeights(double level) {
    // clamp would let NaN through, so a value that isn't finite becomes 0 first; infinity
    // therefore draws a silent meter, not a full one.
    const double l = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    std::array<double, 10> heights{};
    // At level 0.5 the eighth bar is 0.5 * 1.0 * 22 = 11 high, while the first would be 2.97 and
    // is raised to 3, so silence still shows a row of stubs.
    for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = std::max(3.0, l * kMeterShape[i] * kMeterHeight);
    return heights;
}

std::optional<std::string> OnboardingSteps::recordingKeyNote(const runtime::SettingsStore& settings) {
    return dictation::RecordingKeyNotes::about(dictation::RecordingHotkeySettings::recordingKey(settings));
}

std::string OnboardingSteps::retentionNote(const runtime::SettingsStore& settings) {
    using history::AudioRetentionPreference;
    const auto choice = history::AudioRetention::current(settings);
    const std::string tail = " " + text::tx("It is never uploaded — change it or switch it off in Settings → Audio.");
    switch (choice) {
        // Leaves out the tail, which speaks of audio that is being kept.
        case AudioRetentionPreference::off:
            return text::tx(
                "Orvel keeps no audio of your dictations on this computer — switch it on in Settings → Audio to run "
                "a bad transcription again.");
        case AudioRetentionPreference::forever:
            return text::tx(
                       "Orvel keeps the audio of your dictations on this computer, so a bad transcription can be run "
                       "again.") +
                   tail;
        case AudioRetentionPreference::oneDay:
            return text::tx(
                       "Orvel keeps the audio of your dictations on this computer for 1 day, so a bad transcription "
                       "can be "
                       "run again.") +
                   tail;
        case AudioRetentionPreference::sevenDays:
        case AudioRetentionPreference::thirtyDays: {
            const int days = choice == AudioRetentionPreference::sevenDays ? 7 : 30;
            return text::fill(text::tx("Orvel keeps the audio of your dictations on this computer for {0} days, so a "
                                       "bad transcription "
                                       "can be run again."),
                              {std::to_string(days)}) +
                   tail;
        }
    }
    return {};
}

}  // namespace orvel::onboarding

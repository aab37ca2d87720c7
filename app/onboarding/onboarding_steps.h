// What the guide's step views show, worked out without a toolkit: the download's fraction and
// progress line, the speech test's phase, the level meter's bar heights and the arrived page's note.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "app/engineclient/model_cache.h"
#include "app/onboarding/onboarding_flow.h"
#include "app/runtime/settings_store.h"

namespace orvel::onboarding {

struct OnboardingSteps {
    // Bytes present over bytes required, capped at 1; 1 when nothing is required.
    static double fraction(const engineclient::ModelInventory::Status& status);

    enum class SpeechPhase { alreadyWorks, arrived, recording, transcribing, failed, ready };
    static SpeechPhase speechPhase(const OnboardingFlow::State& state);
    static std::string speechTitle(SpeechPhase phase);

    static constexpr std::array<double, 10> kMeterShape{0.27, 0.59, 0.91, 0.5, 0.77, 0.36, 0.68, 1.0, 0.41, 0.23};
    static constexpr double kMeterHeight = 22.0;
    // The ten bar heights for a level, which is clamped to 0...1 first.
    static std::array<double, 10> meterHeights(double level);

    // The speech test's line about the recording key on the keyboard in use (why it is not Right
    // Alt where Right Alt is AltGr, what AltGr costs, a key that does nothing here); none elsewhere.
    static std::optional<std::string> recordingKeyNote(const runtime::SettingsStore& settings);
    // The arrived page's note, with the number of days the retention setting actually keeps.
    static std::string retentionNote(const runtime::SettingsStore& settings);
};

}  // namespace orvel::onboarding

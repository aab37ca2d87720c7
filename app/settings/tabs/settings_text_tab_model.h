// What the Text tab of the settings sheet shows and what each of its controls writes: the input
// mode, the streamed input's text-start delay and freshness, the polish notice, the short-dictation
// skip and the applications polish leaves alone. Values are read from the store once, when the tab
// is made; every change is written at once; the store is never re-read while the tab is shown.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/polish/polish_skip_rules.h"
#include "app/runtime/settings_store.h"
#include "app/livedelivery/streaming_input_settings.h"
#include "app/text/interface_text.h"

namespace orvel::settings {

class SettingsTextTabModel {
public:
    using InputMode = livedelivery::InputMode;
    using StreamingDeliveryPreference = livedelivery::StreamingDeliveryPreference;
    using StreamingFreshness = livedelivery::StreamingFreshness;

    static constexpr std::int64_t kThresholdMinimum = 1;
    static constexpr std::int64_t kThresholdMaximum = 30;
    // The engine's commit lag is not a user choice; every freshness writes it.
    static constexpr std::int64_t kCommitLagUnits = 4;
    static constexpr const char* kPolishNotice =
        N_("Polish is unavailable, so text arrives unpolished — start Orvel with ORVEL_POLISH_SERVER_URL naming an "
           "OpenAI-compatible chat server (for example llama.cpp's server on this machine).");
    static constexpr const char* kEmptyExclusions =
        N_("No applications are on this list yet — polish runs everywhere.");

    struct Services {
        runtime::SettingsStore* defaults = nullptr;      // the application's own store
        const runtime::SettingsStore* legacy = nullptr;  // the short-dictation skip's older domain
        // Running applications with their identity (system form: the desktop's client windows).
        std::function<std::vector<polish::RunningAppFacts>()> runningApplications;
        std::int32_t ownProcessIdentifier = 0;
        std::optional<std::string> ownBundleIdentifier;
    };

    explicit SettingsTextTabModel(Services services);

    // Input mode: exactly one of the two switches is on.
    InputMode inputMode() const { return inputMode_; }
    bool isOn(InputMode mode) const { return inputMode_ == mode; }
    void setSwitch(InputMode mode, bool on);
    bool streamingOptionsEnabled() const { return inputMode_ == InputMode::streaming; }

    StreamingDeliveryPreference streamingGate() const { return streamingGate_; }
    void selectStreamingGate(StreamingDeliveryPreference gate);
    StreamingFreshness freshness() const { return freshness_; }
    void selectFreshness(StreamingFreshness freshness);

    const polish::ShortPolishGate::Settings& shortPolish() const { return shortPolish_; }
    void setShortPolishEnabled(bool enabled);
    // Kept within 1…30.
    void setShortPolishThreshold(std::int64_t threshold);

    // The notice shows once the engine has answered that it has no polish backend; until then, and
    // when it has one, it does not.
    void polishBackendReported(bool configured) { polishBackendConfigured_ = configured; }
    bool showsPolishNotice() const { return polishBackendConfigured_ == std::optional<bool>(false); }

    const std::vector<polish::ExcludedApp>& excludedApps() const { return excludedApps_; }
    // Running applications not on the list yet; asked afresh at every call.
    std::vector<polish::ExcludedApp> appsAvailableToAdd() const;
    void add(const polish::ExcludedApp& app);
    // Every entry with that identity goes, whatever its name.
    void remove(const polish::ExcludedApp& app);

private:
    Services services_;
    InputMode inputMode_ = InputMode::streaming;
    StreamingDeliveryPreference streamingGate_ = StreamingDeliveryPreference::afterFourSeconds;
    StreamingFreshness freshness_ = StreamingFreshness::balanced;
    polish::ShortPolishGate::Settings shortPolish_;
    std::vector<polish::ExcludedApp> excludedApps_;
    std::optional<bool> polishBackendConfigured_;
};

}  // namespace orvel::settings

// Quiets the computer while the user dictates: marks the device manager as recording, mutes the
// default output 0.22 s after capture began, and un-mutes afterwards. Only devices this application
// muted are touched, and they are remembered in the settings by their sound-server name (an
// identifier lasts one server session) so a crash mid-recording is repaired at the next start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "app/audio/audio_input_hardware.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/runtime/settings_store.h"

namespace orvel::audio {

class SystemOutputMute : public std::enable_shared_from_this<SystemOutputMute> {
public:
    // Longest resumption delay honoured; larger values wait this long.
    static constexpr double kMaxResumptionDelaySeconds = 1e9;
    // How often an unmute the sound server refused is tried again.
    static constexpr auto kUnmuteRetryInterval = std::chrono::seconds(2);

    static std::shared_ptr<SystemOutputMute> create(std::shared_ptr<OutputMuteHardware> hardware,
                                                    runtime::SettingsStore& defaults, runtime::Executor& main);

    bool isSystemMuteEnabled() const { return isSystemMuteEnabled_; }
    void setSystemMuteEnabled(bool enabled);
    double audioResumptionDelay() const { return audioResumptionDelay_; }
    void setAudioResumptionDelay(double seconds);

    // True when the default output is muted afterwards (by this call or already before).
    bool muteSystemAudio();
    // Un-mutes what this application muted, after the resumption delay unless a new recording muted
    // meanwhile. A device that refuses (a stalled sound server) stays owned and is tried again.
    void unmuteSystemAudio();

    std::uint64_t startGeneration() const { return startGeneration_; }
    const std::set<AudioDeviceID>& appMutedDevices() const { return appMutedDevices_; }

    // The owned devices' names, stored ascending and joined by "," (sink names never hold one);
    // empty pieces are skipped.
    static std::set<std::string> readStoredNames(const runtime::SettingsStore& defaults);

private:
    SystemOutputMute(std::shared_ptr<OutputMuteHardware> hardware, runtime::SettingsStore& defaults,
                     runtime::Executor& main);
    void storeDevices();
    void finishUnmute();

    bool isSystemMuteEnabled_ = true;
    double audioResumptionDelay_ = 0;
    std::shared_ptr<OutputMuteHardware> hardware_;
    runtime::SettingsStore& defaults_;
    runtime::Executor& main_;
    std::set<AudioDeviceID> appMutedDevices_;
    std::set<std::string> appMutedNames_;  // of appMutedDevices_, as stored
    std::uint64_t startGeneration_ = 0;
    bool refusedSpell_ = false;  // an unmute was refused and is being tried again
    runtime::TaskHandle pendingRetry_;
    runtime::Logger logger_;
};

// The shared interface the dictation controller calls around a recording.
class RecordingMediaQuiet {
public:
    virtual ~RecordingMediaQuiet() = default;
    virtual void begin() = 0;
    // Whatever the reason the recording is over; harmless without a begin.
    virtual void end() = 0;
};

class SystemMediaQuiet final : public RecordingMediaQuiet {
public:
    static constexpr auto kMuteDelay = std::chrono::milliseconds(220);

    SystemMediaQuiet(runtime::Executor& main, std::function<void()> muteOutput, std::function<void()> unmuteOutput,
                     std::function<void(bool)> setRecordingActive);
    void begin() override;
    void end() override;

private:
    runtime::Executor& main_;
    std::function<void()> muteOutput_;
    std::function<void()> unmuteOutput_;
    std::function<void(bool)> setRecordingActive_;
    runtime::TaskHandle pendingMute_;
};

struct SettingsImportLiveRefresh {
    // Takes over the imported mute switch and resumption delay; `mute` none: nothing to take over.
    static void apply(const runtime::SettingsStore& imported, SystemOutputMute* mute);
};

}  // namespace orvel::audio

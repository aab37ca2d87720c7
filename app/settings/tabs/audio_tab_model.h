// The Audio tab: the cue sounds, the microphone (through the application's device manager), the
// output mute while recording, and how long recordings are kept, with the disk space they take.
// A retention that would delete recordings is asked about first, and carrying it out deletes only
// the recordings the question counted; the staged audio of a dictation still in flight is never
// among them. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/audio_device_manager.h"
#include "app/audio/dictation_sound.h"
#include "app/audio/system_output_mute.h"
#include "app/history/audio_retention_preference.h"
#include "app/history/dictation_history_writer.h"
#include "app/runtime/settings_store.h"
#include "app/text/interface_text.h"

namespace orvel::settings {

// The microphone picker's value: the system default, or one device by its UID.
struct MicrophoneSelection {
    std::optional<std::string> deviceUID;  // none: the system default
    bool operator==(const MicrophoneSelection&) const = default;
    static MicrophoneSelection systemDefault() { return {}; }
    static MicrophoneSelection device(std::string uid) { return {std::move(uid)}; }
};

class AudioTabModel {
public:
    struct Dependencies {
        runtime::SettingsStore* defaults = nullptr;
        std::shared_ptr<audio::AudioDeviceManager> devices;
        std::shared_ptr<audio::SystemOutputMute> mute;
        audio::DictationSoundPlayer* player = nullptr;
        // The application's one history writer: no second connection to the history store.
        std::shared_ptr<history::DictationHistoryWriter> recordings;
    };

    struct MicrophoneEntry {
        MicrophoneSelection selection;
        std::string label;
    };
    struct RetentionQuestion {
        std::string title;    // "Delete 12 recordings?"
        std::string message;  // "This permanently deletes 12 recordings, about 3.4 MB. It cannot be undone."
    };

    static constexpr const char* kDeleteButton = N_("Delete Recordings");

    explicit AudioTabModel(Dependencies dependencies);

    // Sounds.
    audio::DictationSound startSound() const { return startSound_; }
    audio::DictationSound stopSound() const { return stopSound_; }
    // Stores the choice and plays it (None stops what plays); the same value again does nothing.
    void setStartSound(audio::DictationSound sound);
    void setStopSound(audio::DictationSound sound);
    void preview(audio::DictationSound sound);
    // Leaving the tab ends a preview still sounding.
    void stopPreview();

    // Microphone.
    std::vector<MicrophoneEntry> microphoneEntries();
    MicrophoneSelection microphoneSelection();
    void selectMicrophone(const MicrophoneSelection& selection);
    bool chosenMicrophoneIsMissing();
    std::string systemDefaultTitle();
    // The UID of a Bluetooth or external microphone to suggest while the built-in one is in use.
    std::optional<std::string> betterMicrophoneCandidate();
    bool showsBetterMicrophoneHint() { return !hintDismissed_ && betterMicrophoneCandidate().has_value(); }
    // Whether "Use This Microphone" can act (the candidate is in the device list).
    bool canUseCandidate();
    void useCandidate();
    void dismissHint() { hintDismissed_ = true; }
    double refreshIconRotation() const { return refreshRotation_; }
    // Turns the icon once and reads the device list again; the picker follows the manager.
    void refreshMicrophones();

    // Output mute.
    bool isSystemMuteEnabled() const;
    void setSystemMuteEnabled(bool enabled);

    // Recordings.
    history::AudioRetentionPreference retention() const { return retention_; }
    // Fills the "On disk now" figures (the tab's appearance).
    void loadUsage();
    const history::RecordingTally& usage() const { return usage_; }
    std::string usageText() const;
    // Picker change: applied at once when nothing would be deleted, else held for the question.
    void chooseRetention(history::AudioRetentionPreference value);
    std::optional<RetentionQuestion> pendingQuestion() const;
    // "Delete Recordings": stores the choice and deletes exactly what the question counted.
    void confirmRetention();
    // "Cancel" or the question dismissed: nothing stored, nothing deleted.
    void cancelRetention();

private:
    void apply(const history::DictationHistoryWriter::RetentionPlan& plan);
    std::optional<std::string> uidOf(audio::AudioDeviceID id) const;

    Dependencies d_;
    audio::DictationSound startSound_;
    audio::DictationSound stopSound_;
    bool hintDismissed_ = false;
    double refreshRotation_ = 0;
    history::AudioRetentionPreference retention_;
    history::RecordingTally usage_;
    std::optional<history::DictationHistoryWriter::RetentionPlan> pending_;
};

}  // namespace orvel::settings

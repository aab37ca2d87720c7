#include "app/dictation/linux/system_dictation.h"

#include <fstream>
#include <iterator>

#include "app/runtime/app_support_location.h"
#include "app/textcleanup/chat_trailing_period.h"

namespace orvel::dictation {

DictationController::Environment SystemDictation::environment(runtime::SettingsStore& defaults,
                                                              runtime::NotificationCenter& notifications,
                                                              const audio::SystemAudio& audio) {
    DictationController::Environment environment;
    environment.defaults = &defaults;
    environment.notifications = &notifications;
    // Linux asks no permission of an application for the microphone: "denied" means the sound
    // server has no input source to record from.
    environment.microphoneStatus = [hasMicrophone = audio.hasMicrophone()] {
        return hasMicrophone() ? MicrophonePermissionStatus::authorized : MicrophonePermissionStatus::denied;
    };
    // The application is trusted; a test of the root hands in an untrusted one (ShellSystems).
    environment.isAccessibilityTrusted = [] { return true; };
    environment.playSound = [player = audio.soundPlayer](audio::DictationSound sound) { player->play(sound); };
    environment.prepareForPaste = [](const std::string& text) {
        using textcleanup::ChatTrailingPeriod;
        return ChatTrailingPeriod::apply(text,
                                         ChatTrailingPeriod::liveTarget(ChatTrailingPeriod::Environment::system()));
    };
    environment.readFile = [](const std::filesystem::path& path) -> std::optional<std::vector<std::uint8_t>> {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::nullopt;
        return bytes;
    };
    return environment;
}

}  // namespace orvel::dictation

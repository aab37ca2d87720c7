// The cue sounds (microphone live, recording ended), the one player every cue and preview goes
// through, and StartCueQuiet, which holds work back until the start cue has had time to play.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/preferences/settings_keys.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"

namespace orvel::audio {

enum class DictationSound { none, tink, pop, glass, ping, sosumi, blow };

inline constexpr std::array<DictationSound, 7> kAllDictationSounds = {
    DictationSound::none, DictationSound::tink,   DictationSound::pop, DictationSound::glass,
    DictationSound::ping, DictationSound::sosumi, DictationSound::blow};
inline constexpr std::array<DictationSound, 6> kSystemDictationSounds = {DictationSound::tink,   DictationSound::pop,
                                                                         DictationSound::glass,  DictationSound::ping,
                                                                         DictationSound::sosumi, DictationSound::blow};

const char* storedName(DictationSound sound);
// Exact, case-sensitive match of a stored name.
std::optional<DictationSound> dictationSoundFromStored(std::string_view name);
std::string displayName(DictationSound sound);

struct DictationSoundSettings {
    static void setStartSound(DictationSound sound, runtime::SettingsStore& defaults);
    static void setStopSound(DictationSound sound, runtime::SettingsStore& defaults);
    // Unset or unknown: tink.
    static DictationSound startSound(const runtime::SettingsStore& defaults);
    // Unset or unknown: pop.
    static DictationSound stopSound(const runtime::SettingsStore& defaults);
};

// One playable sound; each answers whether the system accepted it.
class DictationSoundHandle {
public:
    virtual ~DictationSoundHandle() = default;
    virtual bool play() = 0;
    virtual bool stop() = 0;
};

class DictationSoundPlayer {
public:
    using Resolve = std::function<std::shared_ptr<DictationSoundHandle>(const std::string& name)>;
    // SystemAudio's is the system one: the shipped sound files through the sound server.
    explicit DictationSoundPlayer(Resolve resolve) : resolve(std::move(resolve)) {}

    // Cuts off the sound still playing, then starts this one; whether a sound started.
    bool play(DictationSound sound);
    // Ends the sound still playing, if any.
    void stop();

    Resolve resolve;
    std::shared_ptr<DictationSoundHandle> playing;
};

// The shipped cue files: "<stored name>.wav" in the sounds folder.
struct CueSoundFiles {
    static std::optional<std::string> path(const std::string& name);
    static std::optional<double> lengthSeconds(const std::string& name);
};

struct StartCueQuiet {
    static constexpr auto kLongestWait = std::chrono::milliseconds(2000);
    using Lengths = std::function<std::optional<double>(const std::string& name)>;

    // The sound's length rounded up to whole milliseconds, at most 2 s; zero for none or no length.
    static std::chrono::milliseconds delay(DictationSound sound, const Lengths& lengths);
    // For the current start cue and the shipped files.
    static std::chrono::milliseconds delay(const runtime::SettingsStore& defaults);
    // Runs `body` on the main executor once the current start cue has had time to play; returns at once.
    static void afterCue(std::function<void()> body, runtime::Executor& main, const runtime::SettingsStore& defaults);
};

}  // namespace orvel::audio

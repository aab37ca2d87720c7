/*
 * Maps each dictation cue to a fixed name, keeps the start and stop choices in the settings under
 * that name, and plays one cue at a time. The stored name is the common key: settings, sound
 * lookup and length lookup all use it, while displayName alone translates. StartCueQuiet turns the
 * start cue's length into a delay, so work handed to afterCue is posted to run once that time has
 * passed.
 */
#include "app/audio/dictation_sound.h"
#include "app/text/interface_text.h"
#include "app/preferences/settings_keys.h"

#include <cmath>

namespace orvel::audio {

const char* storedName(DictationSound sound) {
    switch (sound) {
        case DictationSound::none: return "None";
        case DictationSound::tink: return "Tink";
        case DictationSound::pop: return "Pop";
        case DictationSound::glass: return "Glass";
        case DictationSound::ping: return "Ping";
        case DictationSound::sosumi: return "Sosumi";
        case DictationSound::blow: return "Blow";
    }
    return "None";
}

// The match is exact and case-sensitive: "None" gives DictationSound::none, while "tink" or an
// empty name gives nullopt, which lets callers tell a chosen silence from an unknown name.
std::optional<DictationSound> dictationSoundFromStored(std::string_view name) {
    for (DictationSound sound : kAllDictationSounds) {
        if (name == storedName(sound)) return sound;
    }
    return std::nullopt;
}

// The sounds keep their own names in every language; "None" is a word of the interface.
std::string displayName(DictationSound sound) {
    return sound == DictationSound::none ? text::tx("None") : storedName(sound);
}

void DictationSoundSettings::setStartSound(DictationSound sound, runtime::SettingsStore& defaults) {
    defaults.set(preferences::SettingsKeys::kDictationStartSoundName, storedName(sound));
}

void DictationSoundSettings::setStopSound(DictationSound sound, runtime::SettingsStore& defaults) {
    defaults.set(preferences::SettingsKeys::kDictationStopSoundName, storedName(sound));
}

// Tink stands in only for a name that matches no sound; a stored "None" is a valid choice and
// stays silent.
DictationSound DictationSoundSettings::startSound(const runtime::SettingsStore& defaults) {
    return dictationSoundFromStored(
               preferences::SettingsKeys::stringValue(defaults, preferences::SettingsKeys::kDictationStartSoundName))
        .value_or(DictationSound::tink);
}

DictationSound DictationSoundSettings::stopSound(const runtime::SettingsStore& defaults) {
    return dictationSoundFromStored(
               preferences::SettingsKeys::stringValue(defaults, preferences::SettingsKeys::kDictationStopSoundName))
        .value_or(DictationSound::pop);
}

void DictationSoundPlayer::stop() {
    if (!playing) return;
    playing->stop();
    playing.reset();
}

bool DictationSoundPlayer::play(DictationSound sound) {
    // A new cue, or a preview, always cuts off the one still sounding, even when it is none.
    if (playing) {
        playing->stop();
        playing.reset();
    }
    if (sound == DictationSound::none) return false;
    auto handle = resolve ? resolve(storedName(sound)) : nullptr;
    if (!handle) return false;
    // Kept before play() is called, so a later stop() or play() can reach this handle even if it
    // reports false here.
    playing = handle;
    return handle->play();
}

std::chrono::milliseconds StartCueQuiet::delay(DictationSound sound, const Lengths& lengths) {
    if (sound == DictationSound::none || !lengths) return std::chrono::milliseconds(0);
    const auto length = lengths(storedName(sound));
    // Written as a negated comparison so that NaN also gives no wait.
    if (!length || !(*length > 0)) return std::chrono::milliseconds(0);
    // Rounds up so the wait is not shorter than the cue: 0.5621 s becomes 563 ms.
    const double ms = std::ceil(*length * 1000.0);
    // Compared as a double before the cast, because converting a huge or infinite length to an
    // integer is undefined.
    if (ms >= double(kLongestWait.count())) return kLongestWait;
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

std::chrono::milliseconds StartCueQuiet::delay(const runtime::SettingsStore& defaults) {
    return delay(DictationSoundSettings::startSound(defaults), &CueSoundFiles::lengthSeconds);
}

void StartCueQuiet::afterCue(std::function<void()> body, runtime::Executor& main,
                             const runtime::SettingsStore& defaults) {
    // The moment of the call decides which sound counts.
    const auto wait = delay(defaults);
    if (wait.count() > 0) {
        main.postAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(wait), std::move(body));
    } else {
        main.post(std::move(body));
    }
}

}  // namespace orvel::audio

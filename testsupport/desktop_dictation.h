// What a desktop test needs to dictate as a user would: speech for the pipe microphone (the tone
// recogniser's words), the recording key (Right Alt) held while the microphone hears it at speaking
// pace, and what the keyboard and its focus look like meanwhile.
// It brings in Xlib, whose macros clash with names in other headers: include it last.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

// The test target's build paths (the programs these helpers start), where it has them.
#if __has_include("orvel_build_paths.h")
#include "orvel_build_paths.h"
#endif

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "testsupport/eventually.h"
#include "testsupport/paced_microphone.h"
#include "testsupport/shell_command.h"

namespace orvel::testsupport {

#ifdef ORVEL_ENGINE_TONES
// A dictation as the microphone hears it: the tone recogniser's words, s16le 16 kHz mono, with
// silence around them (`before` and `after`, in seconds as sox writes them).
inline std::filesystem::path tonesFor(const std::filesystem::path& folder, const std::string& words,
                                      const std::string& before = "0.6", const std::string& after = "0.8") {
    const std::filesystem::path wav = folder / "speech.wav";
    const std::filesystem::path raw = folder / "speech.raw";
    sh(std::string("'") + ORVEL_ENGINE_TONES + "' '" + wav.string() + "' " + words + " >/dev/null");
    sh("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad " + before +
       " " + after);
    return raw;
}
#endif

// The key code of a key symbol: xdotool asked for a right-hand modifier by its symbol would also
// hold the left one, which makes a chord.
inline std::string keyCode(KeySym symbol) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    const int code = XKeysymToKeycode(display, symbol);
    XCloseDisplay(display);
    return std::to_string(code);
}

inline std::string recordingKey() { return keyCode(XK_Alt_R); }

// Whether the key of a key symbol is down on the desktop now.
inline bool keyIsDown(KeySym symbol) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    const int code = XKeysymToKeycode(display, symbol);
    XCloseDisplay(display);
    return code > 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

// The window holding the keyboard focus.
inline std::string focusedWindow() {
    FILE* pipe = ::popen("xdotool getwindowfocus 2>/dev/null", "r");
    if (!pipe) return {};
    char buffer[64] = {};
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::string(buffer) : std::string();
}

// Holds `key` while the microphone hears `speech` at speaking pace, and lets go a moment after its
// end, as people do; false when there is no pipe microphone, or when nothing took the speech from it
// within its length and a margin (no recording ran: the sound server left the pipe full), so a press
// that recorded nothing fails where it happened instead of hanging the test.
inline bool speakHolding(KeySym key, const std::filesystem::path& speech,
                         std::chrono::milliseconds afterTheEnd = std::chrono::seconds(1)) {
    constexpr auto kTakenMargin = std::chrono::seconds(15);
    const std::string code = keyCode(key);
    sh("xdotool keydown " + code);
    bool heard = false;
    {
        PacedMicrophone microphone(speech);
        heard = microphone.playing() &&
                eventually([&] { return microphone.done(); }, PacedMicrophone::length(speech) + kTakenMargin,
                           std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(afterTheEnd);
    sh("xdotool keyup " + code);
    return heard;
}

// The same with the recording key (Right Alt) in hold mode.
inline bool speakHoldingTheKey(const std::filesystem::path& speech,
                               std::chrono::milliseconds afterTheEnd = std::chrono::seconds(1)) {
    return speakHolding(XK_Alt_R, speech, afterTheEnd);
}

}  // namespace orvel::testsupport

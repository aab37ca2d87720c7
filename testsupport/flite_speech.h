// Synthetic English speech for tests that assert on recognised words: flite's voices are heard almost
// word for word by the recogniser. Converted to 16 kHz mono 16-bit without dither noise, so the same
// text gives the same recording on every run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvel::testsupport {

// Whether a program of this name is on the PATH: a test skips only for a tool that is absent, and
// fails on any other trouble making its input.
inline bool commandInstalled(const std::string& name) {
    return std::system(("command -v '" + name + "' >/dev/null").c_str()) == 0;
}

inline bool fliteAvailable() { return commandInstalled("flite") && commandInstalled("sox"); }

// Writes `text` spoken by `voice` (flite's slt, kal, awb or rms) to `wavPath`; false when flite or sox
// failed. `text` must not hold a single quote.
inline bool fliteSpeech(const std::string& text, const std::string& wavPath, const std::string& voice = "slt") {
    const std::string raw = wavPath + ".flite.wav";
    const std::string command = "flite -voice " + voice + " -t '" + text + "' -o '" + raw + "' && sox -R '" + raw +
                                "' -r 16000 -c 1 -b 16 -D '" + wavPath + "'";
    const bool ok = std::system(command.c_str()) == 0;
    std::remove(raw.c_str());
    return ok;
}

}  // namespace orvel::testsupport

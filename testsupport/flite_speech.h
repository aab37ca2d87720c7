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

// Writes `first`, `pause` seconds of quiet and `second`, said by `voice` with flite's own quiet around
// each trimmed, with half a second of quiet before and after, to `wavPath`: a speaker who pauses
// between a word and its copy. False when flite or sox failed; the texts must not hold a single quote.
inline bool fliteSpeechWithAPause(const std::string& first, double pause, const std::string& second,
                                  const std::string& wavPath, const std::string& voice = "slt") {
    const std::string a = wavPath + ".first.wav", b = wavPath + ".second.wav";
    const std::string trim = " silence 1 0.01 1% reverse silence 1 0.01 1% reverse";
    const std::string quiet = "sox -n -r 16000 -c 1 -b 16 ";
    const std::string gap = wavPath + ".gap.wav", edge = wavPath + ".edge.wav";
    const std::string command = "sox -D '" + a + "' '" + a + ".t.wav'" + trim + " && sox -D '" + b + "' '" + b +
                                ".t.wav'" + trim + " && " + quiet + "'" + gap + "' trim 0 " + std::to_string(pause) +
                                " && " + quiet + "'" + edge + "' trim 0 0.5 && sox -D '" + edge + "' '" + a +
                                ".t.wav' '" + gap + "' '" + b + ".t.wav' '" + edge + "' '" + wavPath + "'";
    const bool ok = fliteSpeech(first, a, voice) && fliteSpeech(second, b, voice) && std::system(command.c_str()) == 0;
    for (const std::string& scrap : {a, b, a + ".t.wav", b + ".t.wav", gap, edge}) std::remove(scrap.c_str());
    return ok;
}

}  // namespace orvel::testsupport

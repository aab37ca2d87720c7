// Recordings of flite speech for the streaming benchmarks: sentences with pauses between them, or run
// on with only a breath between them (continuous speech), as 16 kHz 16-bit samples, and their WAV bytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/text/unicode_text.h"
#include "engine/decoding/wav_io.h"

namespace orvel::bench {

inline constexpr double kPauseSeconds = 0.7;
// Between sentences of continuous speech: a breath, well under the 0.4 s that ends a speech segment.
inline constexpr double kRunOnGapSeconds = 0.12;
// Samples this loud are speech when a sentence's own leading and trailing quiet is trimmed.
inline constexpr int kSpeechLevel = 300;

struct Recording {
    std::vector<std::int16_t> pcm;
    std::vector<double> sentenceEnds;      // seconds at which each pause after a sentence ends
    std::vector<std::size_t> wordsBefore;  // source words up to each of those pauses
    std::string spoken;                    // every sentence, in order
};

// One sentence as flite speaks it; with `trim`, without the quiet flite puts around it.
inline std::vector<std::int16_t> sentencePcm(const std::filesystem::path& folder, const std::string& sentence,
                                             bool trim) {
    const std::filesystem::path wav = folder / "sentence.wav";
    const std::string command = "flite -voice slt -t \"" + sentence + "\" -o " + wav.string();
    if (std::system(command.c_str()) != 0) return {};
    auto samples = engine::decoding::wav_io::readMono16k(wav.string());
    if (!samples) return {};
    std::vector<std::int16_t> pcm;
    for (float s : samples.value()) pcm.push_back(static_cast<std::int16_t>(std::lround(s * 32767.0f)));
    if (!trim) return pcm;
    auto loud = [](std::int16_t x) { return std::abs(x) > kSpeechLevel; };
    const auto first = std::find_if(pcm.begin(), pcm.end(), loud);
    const auto last = std::find_if(pcm.rbegin(), pcm.rend(), loud).base();
    return first < last ? std::vector<std::int16_t>(first, last) : std::vector<std::int16_t>{};
}

// The sentences in turn, each followed by a pause (the last by `releaseAfter` seconds of quiet).
inline Recording speak(const std::filesystem::path& folder, const std::vector<std::string>& sentences,
                       double releaseAfter) {
    Recording r;
    std::size_t words = 0;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const std::vector<std::int16_t> sentence = sentencePcm(folder, sentences[i], false);
        if (sentence.empty()) return {};
        r.pcm.insert(r.pcm.end(), sentence.begin(), sentence.end());
        const bool last = i + 1 == sentences.size();
        r.pcm.insert(r.pcm.end(), static_cast<std::size_t>((last ? releaseAfter : kPauseSeconds) * 16000), 0);
        words += text::split(sentences[i], " ").size();
        r.sentenceEnds.push_back(static_cast<double>(r.pcm.size()) / 16000.0);
        r.wordsBefore.push_back(words);
        r.spoken += sentences[i] + " ";
    }
    return r;
}

// Sentences run on, the list taken again from its start as often as needed, until `seconds` of speech.
inline Recording speakContinuously(const std::filesystem::path& folder, const std::vector<std::string>& sentences,
                                   double seconds, double releaseAfter) {
    Recording r;
    r.pcm.assign(static_cast<std::size_t>(0.5 * 16000), 0);
    for (std::size_t i = 0; static_cast<double>(r.pcm.size()) / 16000.0 < seconds; ++i) {
        if (i > 0) r.pcm.insert(r.pcm.end(), static_cast<std::size_t>(kRunOnGapSeconds * 16000), 0);
        const std::string& sentence = sentences[i % sentences.size()];
        const std::vector<std::int16_t> pcm = sentencePcm(folder, sentence, true);
        if (pcm.empty()) return {};
        r.pcm.insert(r.pcm.end(), pcm.begin(), pcm.end());
        r.spoken += sentence + " ";
    }
    r.pcm.insert(r.pcm.end(), static_cast<std::size_t>(releaseAfter * 16000), 0);
    return r;
}

// About `seconds` of speech without a pause: sentences of `sentences` taken in order, each only when
// the speech stays within 0.4 s of `seconds` with it, run on as in speakContinuously.
inline Recording speakBriefly(const std::filesystem::path& folder, const std::vector<std::string>& sentences,
                              double seconds, double releaseAfter) {
    Recording r;
    r.pcm.assign(static_cast<std::size_t>(0.5 * 16000), 0);
    const std::size_t lead = r.pcm.size();
    const auto gap = static_cast<std::size_t>(kRunOnGapSeconds * 16000);
    for (const std::string& sentence : sentences) {
        const std::vector<std::int16_t> pcm = sentencePcm(folder, sentence, true);
        if (pcm.empty()) return {};
        const std::size_t speech = r.pcm.size() - lead + (r.spoken.empty() ? 0 : gap) + pcm.size();
        if (static_cast<double>(speech) / 16000.0 > seconds + 0.4) continue;
        if (!r.spoken.empty()) r.pcm.insert(r.pcm.end(), gap, 0);
        r.pcm.insert(r.pcm.end(), pcm.begin(), pcm.end());
        r.spoken += sentence + " ";
        if (static_cast<double>(speech) / 16000.0 >= seconds - 0.4) break;
    }
    r.pcm.insert(r.pcm.end(), static_cast<std::size_t>(releaseAfter * 16000), 0);
    return r;
}

// A 16 kHz mono 16-bit WAV of `pcm`.
inline std::vector<std::uint8_t> wavBytes(const std::vector<std::int16_t>& pcm) {
    std::vector<std::uint8_t> out;
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto data = static_cast<std::uint32_t>(pcm.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    u32(36 + data);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    u32(data);
    for (auto s : pcm) u16(static_cast<std::uint16_t>(s));
    return out;
}

}  // namespace orvel::bench

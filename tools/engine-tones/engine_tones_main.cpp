// orvel-engine-tones: writes a recording the engine's tone test model reads back as the given words,
// or (with --read) prints what the test model hears in a WAV file.
//   orvel-engine-tones out.wav hello world
//   orvel-engine-tones --read in.wav
#include <cstdio>
#include <string>
#include <vector>

#include "engine/decoding/tone_test_model.h"
#include "engine/decoding/wav_io.h"

using namespace orvel::engine::decoding;

namespace {

void usage(std::FILE* to, const char* name) {
    std::fprintf(to, "usage: %s OUT.wav WORD...\n       %s --read IN.wav\nwords:", name, name);
    for (const ToneWord& w : toneVocabulary()) std::fprintf(to, " %s", w.word.c_str());
    std::fprintf(to, "\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Help asked for is no mistake: the usage, and no recording written to a file named "--help".
    if (argc == 2 && std::string(argv[1]) == "--help") {
        usage(stdout, argv[0]);
        return 0;
    }
    if (argc < 2) {
        usage(stderr, argv[0]);
        return 2;
    }
    if (std::string(argv[1]) == "--read" && argc == 3) {
        auto samples = wav_io::readMono16k(argv[2]);
        if (!samples) {
            std::fprintf(stderr, "%s\n", samples.error().message.c_str());
            return 1;
        }
        std::printf("%s\n", readTones(samples.value()).c_str());
        return 0;
    }
    std::vector<std::string> words;
    for (int i = 2; i < argc; ++i) {
        bool known = false;
        for (const ToneWord& w : toneVocabulary()) known = known || w.word == argv[i];
        if (!known) {
            std::fprintf(stderr, "not in the tone vocabulary: %s\n", argv[i]);
            return 2;
        }
        words.emplace_back(argv[i]);
    }
    if (auto error = wav_io::write(argv[1], synthesizeTones(words), kToneSampleRate)) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[1], error->message.c_str());
        return 1;
    }
    return 0;
}

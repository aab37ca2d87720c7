// orvel-decode: runs the engine's decodes on one WAV file outside the engine, to review what a
// recording turns into and which repairs fired.
//
//   orvel-decode [--backend pocketsphinx|test-tones] [--prompt TEXT] [--language LANG] [--window] FILE.wav
//
// Prints the transcript on standard output and the decode's log lines ("tail-han: ...", "zhde: ...")
// on standard error. --window runs the stream-window decoder instead and also prints the answer tokens.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "engine/decoding/speech_backend.h"
#include "engine/decoding/whole_file_decode.h"

using namespace orvel::engine::decoding;

namespace {

// Decodes one WAV file from the command line with the engine's decode functions, through a context
// that lives for this run only. The recording is checked for a readable header and for sound
// before a backend is made, then the context goes to the window decoder or to the whole-file
// decode. The context loads the model when a decode asks for it and sends log lines to standard
// error, so standard output carries the transcript and tokens alone. The exit status is 2 for bad
// arguments or no backend, and 1 for a bad recording or a failed decode.
class ToolContext final : public DecodeContext {
public:
    explicit ToolContext(SpeechModelPackage& package) : package_(package) {}
    ModelResult<std::shared_ptr<SpeechModel>> loadAsr() override {
        // The model is kept after the first successful load, so later calls return the same one. A
        // failed load leaves model_ empty and the next call tries again.
        if (!model_) {
            auto loaded = package_.load("review");
            if (!loaded) return loaded;
            model_ = loaded.take();
        }
        return model_;
    }
    void trimMlxCache() override {}
    void recordDecode(const DecodeRecord&) override {}
    void log(std::string_view line) override {
        // The length is passed explicitly because a string_view need not end in a null byte.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    }

private:
    // Held by reference: the package must outlive the context, which main ensures by declaring
    // `choice` before `ctx`.
    SpeechModelPackage& package_;
    std::shared_ptr<SpeechModel> model_;
};

int usage() {
    std::fprintf(stderr,
                 "usage: orvel-decode [--backend pocketsphinx|test-tones] [--prompt TEXT] [--language LANG] "
                 "[--window] FILE.wav\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Help asked for is no mistake: the usage, and nothing else done.
    if (argc == 2 && std::string(argv[1]) == "--help") {
        // The returned 2 is dropped here, since asking for help exits with 0.
        usage();
        return 0;
    }
    std::optional<std::string> backend, prompt, language;
    bool window = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // It is taken whatever it looks like: `--prompt --window` makes "--window" the prompt.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--backend") {
            backend = value();
            if (!backend) return usage();
        } else if (arg == "--prompt") {
            prompt = value();
            if (!prompt) return usage();
        } else if (arg == "--language") {
            language = value();
            if (!language) return usage();
        } else if (arg == "--window") {
            window = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else {
            // With several file names the last one wins.
            path = arg;
        }
    }
    if (path.empty()) return usage();

    const SilenceTest silence = recordingCarriesNoAudio(path);
    if (silence.error) {
        std::fprintf(stderr, "orvel-decode: %s: %s\n", path.c_str(),
                     silence.error->kind == wav_io::WavErrorKind::BadHeader  ? "the WAV header cannot be read"
                     : silence.error->kind == wav_io::WavErrorKind::NotAudio ? "not a WAV recording"
                                                                             : silence.error->message.c_str());
        return 1;
    }
    if (silence.empty) {
        std::fprintf(stderr, "orvel-decode: %s: the recording holds no sound\n", path.c_str());
        return 1;
    }
    SpeechBackendChoice choice = makeSpeechBackend(backend, std::nullopt);
    if (!choice.package) {
        std::fprintf(stderr, "orvel-decode: %s\n", choice.error.c_str());
        return 2;
    }
    ToolContext ctx(*choice.package);
    if (window) {
        auto decoded = decodeWindowFile(ctx, path, prompt, std::nullopt, language);
        if (!decoded) {
            std::fprintf(stderr, "orvel-decode: %s\n", decoded.error().message.c_str());
            return 1;
        }
        std::printf("%s\n", decoded.value().text.c_str());
        // An empty token list prints "tokens:" alone, while an absent one prints "tokens: none".
        if (decoded.value().tokens) {
            std::printf("tokens:");
            for (auto t : *decoded.value().tokens) std::printf(" %d", t);
            std::printf("\n");
        } else {
            std::printf("tokens: none\n");
        }
        return 0;
    }
    auto text = decode(ctx, path, prompt, language);
    if (!text) {
        std::fprintf(stderr, "orvel-decode: %s\n", text.error().message.c_str());
        return 1;
    }
    std::printf("%s\n", text.value().c_str());
    return 0;
}

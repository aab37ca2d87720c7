// orvel-stream: streams a recording to the running engine as a held recording key would.
//
//   orvel-stream [--port N] [--fast] [--context TEXT] FILE.wav
//
// The recording is handed over in 0.1 s chunks at recorder pace (--fast: as fast as the engine
// takes them); at its end the key is released. Prints each growth of the committed text with its
// time, what was committed at the release, the final text, the time from the release to it, and
// whether the final text is complete. Without --port the engine is located on its usual ports.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/engineclient/engine_client.h"
#include "app/shared/unicode_text.h"
#include "app/streaming/live_stream_run.h"
#include "engine/decoding/wav_io.h"

using namespace orvel;

namespace {

int usage() {
    std::fprintf(stderr, "usage: orvel-stream [--port N] [--fast] [--context TEXT] FILE.wav\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    livestream::LiveStreamRun::Options options;
    std::optional<int> port;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--port") && i + 1 < argc) port = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--fast")) options.realTime = false;
        else if (!std::strcmp(argv[i], "--context") && i + 1 < argc) options.context = argv[++i];
        else if (argv[i][0] == '-') return usage();
        else file = argv[i];
    }
    if (file.empty()) return usage();

    auto samples = engine::wav_io::read_mono_16k(file);
    if (!samples) {
        std::fprintf(stderr, "orvel-stream: %s: %s\n", file.c_str(), samples.error().c_str());
        return 1;
    }
    std::vector<std::int16_t> pcm;
    pcm.reserve(samples.value().size());
    for (float s : samples.value()) {
        pcm.push_back(static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)));
    }
    if (!port) {
        auto client = engineclient::EngineClient::make(engineclient::CurlHttpTransport::shared(), nullptr);
        port = client->locate();
        if (!port) {
            std::fprintf(stderr, "orvel-stream: no engine answers on ports 8765-8770\n");
            return 1;
        }
    }
    options.port = *port;
    std::printf("streaming %.1f s of audio to the engine on port %d%s\n", static_cast<double>(pcm.size()) / 16000.0,
                *port, options.realTime ? " at recorder pace" : "");
    options.onCommitted = [](double at, const std::string& committed) {
        std::printf("%6.2fs committed %zu chars: %s\n", at, text::graphemeCount(committed), committed.c_str());
        std::fflush(stdout);
    };
    const auto result = livestream::LiveStreamRun::run(pcm, options);
    if (!result.started) {
        std::printf("stream did not start: %s\n", result.error.value_or("?").c_str());
        return 1;
    }
    const auto finalChars = text::graphemeCount(result.finalText);
    const auto releaseChars = text::graphemeCount(result.committedAtRelease);
    std::printf("release at %.2fs: %zu of %zu chars committed (%.0f%%)\n", result.releaseAt, releaseChars, finalChars,
                finalChars ? 100.0 * static_cast<double>(releaseChars) / static_cast<double>(finalChars) : 0.0);
    std::printf("first commit: %s\n",
                result.commits.empty() ? "none" : (std::to_string(result.commits.front().at) + "s").c_str());
    std::printf("final (%.2fs after the release): %s\n", result.releaseToFinal, result.finalText.c_str());
    std::printf("complete: %s", result.complete ? "yes" : "no");
    for (const auto& gap : result.gaps) std::printf(" — %s", gap.c_str());
    if (result.error) std::printf(" — %s", result.error->c_str());
    std::printf("\n");
    return result.complete ? 0 : 3;
}

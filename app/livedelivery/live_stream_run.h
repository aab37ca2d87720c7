// One streamed dictation driven from recorded PCM: the samples are handed to the transcription
// service in recorder-sized chunks at recorder pace from a thread of their own, as a microphone
// would, through the real engine stream client; at the end of the audio the key is "released" and
// the stop handshake runs. Reports when committed text grew, what was committed at the release,
// the final text and its completeness. The review command, the benchmark and the engine tests use it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/engineclient/http_transport.h"
#include "app/runtime/executor.h"
#include "app/runtime/worker_threads.h"

namespace orvel::livedelivery {

struct LiveStreamRun {
    struct Options {
        int port = 8765;
        double chunkSeconds = 0.1;
        bool realTime = true;
        // With realTime, how many times faster than speaking pace a chunk of quiet (no sample past
        // `quietLevel`) is handed over: a test of long pauses need not sit them out where what it
        // looks at is which samples the engine maps where, not when they came.
        double quietSpeedUp = 1.0;
        int quietLevel = 64;
        // Spans of samples [first, end) handed over that much faster too, whatever they hold: pauses
        // filled with a room's noise, which no level tells from speech.
        std::vector<std::pair<std::size_t, std::size_t>> pauses;
        std::optional<std::string> context;
        // How the stream client reaches the engine, and where its requests run. run() replaces
        // `background` with an owner of its own, drained before its loop goes.
        std::shared_ptr<engineclient::HttpTransport> transport = std::make_shared<engineclient::CurlHttpTransport>();
        runtime::BackgroundRunner background = runtime::WorkerThreads::processRunner();
        // On the main loop, at each growth of the committed text (seconds since the start).
        std::function<void(double seconds, const std::string& committed)> onCommitted;
        // On the feeder thread, after each chunk was handed over (seconds of audio so far).
        std::function<void(double seconds)> onChunkFed;
        // On the main loop, once the release was made (before the stop handshake), with the engine's
        // session id of the stream (none when it never opened).
        std::function<void(const std::optional<std::string>& streamSession)> onRelease;
        // On the main loop, when the stream reports the engine stalled (the application restarts it).
        std::function<void(double seconds)> onEngineStall;
    };
    struct Commit {
        double at = 0;
        std::string committed;
    };
    struct Result {
        bool started = false;
        std::vector<Commit> commits;
        double releaseAt = 0;
        std::string committedAtRelease;
        std::string finalText;
        double releaseToFinal = 0;
        // Of that, the time the audio held at the release took to reach the engine.
        double heldAudioSeconds = 0;
        bool acknowledged = false;
        bool complete = false;
        std::vector<std::string> gaps;
        std::optional<std::string> error;
    };

    // Runs a main loop on the calling thread until the final text is in; every request of the run
    // has returned when it returns.
    static Result run(const std::vector<std::int16_t>& pcm, const Options& options);
    // The same on a main loop the caller runs (the review command's Qt pump); `done` on that loop.
    static void start(runtime::MainLoop& main, std::vector<std::int16_t> pcm, Options options,
                      std::function<void(Result)> done);
};

}  // namespace orvel::livedelivery

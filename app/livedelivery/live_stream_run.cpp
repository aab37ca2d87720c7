/*
 * Plays recorded samples through a streaming transcription session and gathers the outcome in one
 * shared run state. A feeder thread cuts the samples into chunks, paces them and hands them to the
 * service, then posts the release to the main loop. The release waits until the start has
 * succeeded or failed, runs the stop handshake, and a last posted turn joins the feeder and calls
 * done. The blocking variant wraps the same path in a loop of its own.
 */
#include "app/livedelivery/live_stream_run.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "app/engineclient/http_transport.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/orvel_streaming_provider.h"
#include "app/livedelivery/streaming_transcription_service.h"

namespace orvel::livedelivery {

namespace {

// Shared by the feeder thread and the callbacks, whose shared pointers keep it alive. The feeder
// reads pcm and options without a lock, so neither may change after the thread starts.
struct Run {
    runtime::MainLoop* main = nullptr;
    LiveStreamRun::Options options;
    std::vector<std::int16_t> pcm;
    std::shared_ptr<StreamingTranscriptionService> service;
    runtime::SteadyTime start{};
    LiveStreamRun::Result result;
    std::thread feeder;
    std::function<void(LiveStreamRun::Result)> done;
    std::size_t liveChars = 0;
    std::string latest;
    // The release waits for the stream's start to be decided, as a real key release may come first.
    bool connectDecided = false;
    std::function<void()> pendingRelease;

    double since() const { return runtime::Seconds(main->clock().steadyNow() - start).count(); }
};

}  // namespace

void LiveStreamRun::start(runtime::MainLoop& main, std::vector<std::int16_t> pcm, Options options,
                          std::function<void(Result)> done) {
    auto run = std::make_shared<Run>();
    run->main = &main;
    run->options = std::move(options);
    run->pcm = std::move(pcm);
    run->done = std::move(done);
    run->start = main.clock().steadyNow();
    // The run owns the service that receives these callbacks, so strong pointers in them would
    // form a cycle.
    std::weak_ptr<Run> weak = run;
    run->service = StreamingTranscriptionService::make(
        main, nullptr,
        [weak](const std::string& committed) {
            auto r = weak.lock();
            if (!r) return;
            r->latest = committed;
            const auto length = text::graphemeCount(committed);
            // Only text longer than the longest so far, in graphemes, counts as a commit. After 12
            // graphemes, a text of 10 updates latest but adds no entry.
            if (length <= r->liveChars) return;
            r->liveChars = length;
            r->result.commits.push_back({r->since(), committed});
            if (r->options.onCommitted) r->options.onCommitted(r->since(), committed);
        },
        [weak](double seconds) {
            auto r = weak.lock();
            if (r && r->options.onEngineStall) r->options.onEngineStall(seconds);
        });
    OrvelStreamingProvider::Options client;
    client.background = run->options.background;
    auto provider = OrvelStreamingProvider::make(main, run->options.transport, run->options.port, client);
    run->service->startStreaming(provider, "engine", std::nullopt, run->options.context, [run](auto error) {
        if (error) {
            run->result.error = error->description();
        } else {
            run->result.started = true;
        }
        // A failed start counts as decided too, so a parked release runs in both cases.
        run->connectDecided = true;
        if (auto release = std::move(run->pendingRelease)) {
            // A moved-from std::function has an unspecified value, hence the explicit clearing.
            run->pendingRelease = nullptr;
            release();
        }
    });

    // The recorder: chunk i is handed over once its last sample has been "spoken".
    run->feeder = std::thread([run] {
        // At 0.1 s this is 1600 samples. It must come to at least one, because the loop advances
        // by it.
        const auto chunkSamples = static_cast<std::size_t>(run->options.chunkSeconds * 16000.0);
        const auto begin = std::chrono::steady_clock::now();
        std::size_t index = 0;
        double due = 0;  // seconds after `begin` the chunk is handed over
        for (std::size_t offset = 0; offset < run->pcm.size(); offset += chunkSamples, ++index) {
            // The last chunk may be short: 4000 samples go out as 1600, 1600 and 800.
            const std::size_t count = std::min(chunkSamples, run->pcm.size() - offset);
            if (run->options.realTime) {
                const auto first = run->pcm.begin() + static_cast<std::ptrdiff_t>(offset);
                // The whole chunk must lie within one span. With [1600, 5000), the chunk 3200 to
                // 4800 counts and the chunk 4800 to 6400 does not.
                const bool inPause = std::any_of(
                    run->options.pauses.begin(), run->options.pauses.end(),
                    [&](const auto& span) { return span.first <= offset && offset + count <= span.second; });
                const bool quiet =
                    inPause || std::all_of(first, first + static_cast<std::ptrdiff_t>(count), [&](std::int16_t x) {
                        return std::abs(static_cast<int>(x)) <= run->options.quietLevel;
                    });
                // A chunk of 1600 samples adds 0.1 s, or 0.025 s when quiet at a speed-up of 4.
                // Factors below 1 are raised to 1, so quiet is not slowed down. Sleeping until a
                // time counted from begin keeps the cost of each hand-over from adding up as
                // drift.
                due += static_cast<double>(count) / 16000.0 / (quiet ? std::max(run->options.quietSpeedUp, 1.0) : 1.0);
                std::this_thread::sleep_until(
                    begin + std::chrono::duration_cast<std::chrono::nanoseconds>(runtime::Seconds(due)));
            }
            std::string bytes(count * 2, '\0');
            for (std::size_t i = 0; i < count; ++i) {
                // Samples go out low byte first whatever the host's byte order: -2 becomes 0xFFFE
                // and is sent as FE FF.
                const auto v = static_cast<std::uint16_t>(run->pcm[offset + i]);
                bytes[2 * i] = static_cast<char>(v & 0xFF);
                bytes[2 * i + 1] = static_cast<char>(v >> 8);
            }
            run->service->sendAudioChunk(std::move(bytes));
            if (run->options.onChunkFed) run->options.onChunkFed(static_cast<double>(offset + count) / 16000.0);
        }
        run->main->post([run] {
            // Taken before the wait for the start, so a slow connect does not move the release
            // time.
            run->result.releaseAt = run->since();
            run->result.committedAtRelease = run->latest;
            auto release = [run] {
                if (run->options.onRelease) run->options.onRelease(run->service->streamSessionId());
                auto finishUp = [run] {
                    // The join comes before the service is reset because the feeder uses it, and a
                    // std::thread destroyed while joinable terminates the process.
                    if (run->feeder.joinable()) run->feeder.join();
                    auto done = std::move(run->done);
                    run->service.reset();
                    done(std::move(run->result));
                };
                if (!run->result.started) {
                    if (!run->result.error) run->result.error = "the stream never started";
                    // The feeder thread is this task's caller's sibling: join it from a later turn.
                    run->main->post(finishUp);
                    return;
                }
                run->service->stopAndFinalize([run, finishUp](auto error, StreamingFinalTranscript final) {
                    run->result.releaseToFinal = run->since() - run->result.releaseAt;
                    run->result.finalText = final.text;
                    run->result.heldAudioSeconds = final.heldAudioSeconds;
                    run->result.acknowledged = final.acknowledged;
                    run->result.complete = final.complete && !error;
                    run->result.gaps = final.gaps;
                    if (error) run->result.error = error->description();
                    run->main->post(finishUp);
                });
            };
            // With the start still undecided, the release is parked for the startStreaming
            // callback to run.
            if (run->connectDecided) return release();
            run->pendingRelease = release;
        });
    });
}

LiveStreamRun::Result LiveStreamRun::run(const std::vector<std::int16_t>& pcm, const Options& options) {
    runtime::MainLoop main;
    // A request's thread still finishes its post into `main` after the answer that ends the run has
    // been handled there: the loop must outlive every one of them, so they get an owner that is
    // drained before the loop goes.
    const auto requests = std::make_shared<runtime::WorkerThreads>();
    Options ours = options;
    ours.background = runtime::WorkerThreads::runner(requests);
    Result out;
    main.post([&] {
        // Capturing locals by reference works because run() below blocks until this callback quits
        // the loop.
        start(main, pcm, ours, [&](Result result) {
            out = std::move(result);
            main.quit();
        });
    });
    main.run();
    requests->drain();
    return out;
}

}  // namespace orvel::livedelivery

/*
 * Runs two polling threads beside the decode worker. One submits idle-model evictions as worker
 * jobs and waits for each, so a model is released on the worker's thread and not in the middle of
 * another job's piece; the other only reads load and busy times and logs what has hung. Each
 * thread sleeps first, then polls, and its stop token ends both the sleep and a wait for a job. An
 * exception in a poll becomes a log line, since one leaving a thread function would terminate the
 * process.
 */
#include "engine/service/background_loops.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>

#include "engine/service/engine_constants.h"

namespace orvel::engine::service {
namespace {

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

constexpr double kMiB = 1024.0 * 1024.0;

// Waits for a worker job without outliving a stop request: a hung job must not hold up shutdown.
template <class T>
bool waitForJob(std::future<T>& future, std::stop_token stop) {
    // Wakes every 50 ms to look at the stop token, so a stop is noticed about that soon. Giving up
    // does not cancel the job: it may still run later.
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stop.stop_requested()) return false;
    }
    // A job the stopping worker dropped ends up here too, as a broken promise that throws.
    future.get();  // passes a job's exception on
    return true;
}

// The failure line of a poll; a log write that fails here too is dropped rather than ending the loop.
void logPollFailure(EngineCore& core, const std::string& line) noexcept {
    try {
        core.log(line);
    } catch (...) {}
}

}  // namespace

BackgroundLoops::BackgroundLoops(EngineCore& core, SpeechModelHost& speech, PolishModelHost& polish,
                                 MemoryProbes& probes)
    : core_(core), speech_(speech), polish_(polish), probes_(probes) {}

BackgroundLoops::~BackgroundLoops() { stop(); }

// Called again while running, each assignment starts the new thread, then stops and joins the old
// one.
void BackgroundLoops::start() {
    eviction_ = std::jthread([this](std::stop_token stop) { evictIdleModelsLoop(stop); });
    watchdog_ = std::jthread([this](std::stop_token stop) { stallWatchdogLoop(stop); });
}

// Both stops are requested before the first join, so the two threads wind down together. Without a
// start, or on a second call, nothing is joinable and this returns at once.
void BackgroundLoops::stop() {
    eviction_.request_stop();
    watchdog_.request_stop();
    if (eviction_.joinable()) eviction_.join();
    if (watchdog_.joinable()) watchdog_.join();
}

std::string BackgroundLoops::memorySampleLine() {
    std::string line = "orvel-mem: rss_mb=";
    const auto rss = probes_.currentRssMb();
    line += rss ? fixed(*rss, 0) : "none";
    if (core_.mlxCacheLimitApplied()) {
        line += " active_mb=" + fixed(static_cast<double>(core_.runtime.get_active_memory()) / kMiB, 0);
        line += " cache_mb=" + fixed(static_cast<double>(core_.runtime.get_cache_memory()) / kMiB, 1);
        line += " peak_mb=" + fixed(static_cast<double>(core_.runtime.get_peak_memory()) / kMiB, 0);
    }
    // Only flags and counts leave the callback, so no model is kept alive by this line.
    const auto [asr_loaded, polish_loaded, decodes, disconnects] = core_.state.read([](const EngineStateFields& s) {
        return std::make_tuple(s.asr != nullptr, s.polish != nullptr, s.decodes_since_start, s.client_disconnects);
    });
    line += std::string(" asr=") + (asr_loaded ? "loaded" : "-") + " window=" + fixed(asrIdleEvictSeconds(probes_), 0) +
            "s";
    line += std::string(" polish=") + (polish_loaded ? "loaded" : "-") +
            " window=" + fixed(polishIdleEvictSeconds(probes_), 0) + "s";
    line += " decodes=" + std::to_string(decodes) + " disconnects=" + std::to_string(disconnects);
    return line;
}

void BackgroundLoops::evictionPoll(long tick, std::stop_token stop) {
    // The loop's ticks start at 1, so the first memory line comes at the Nth poll, not at startup.
    if (tick % MEMORY_SAMPLE_EVERY_N_POLLS == 0) core_.log(memorySampleLine());
    const double polishWindow = polishIdleEvictSeconds(probes_);
    // The window is captured by value because the job can outlive this call when the wait gives
    // up.
    auto polishJob =
        core_.worker.submit("_evict_polish_if_idle", [this, polishWindow] { polish_.evictPolishIfIdle(polishWindow); });
    if (!waitForJob(polishJob, stop)) return;
    const double asrWindow = asrIdleEvictSeconds(probes_);
    auto asrJob = core_.worker.submit("_evict_asr_if_idle", [this, asrWindow] { speech_.evictAsrIfIdle(asrWindow); });
    waitForJob(asrJob, stop);
}

void BackgroundLoops::watchdogPoll() {
    if (const auto stuck = speech_.asrLoadStuckSeconds()) {
        core_.log("orvel-stall: asr load stuck " + fixed(*stuck, 0) +
                  "s \u2014 decode worker blocked; the shell should force a respawn");
    }
    // A decode may take as long as the recording it decodes whole (an import on a slow machine): the
    // job is judged by its own length, as the application judges it.
    if (const auto busy = core_.worker.worker_busy();
        busy && busy->seconds >= std::max(DECODE_WORKER_STALL_SECONDS, busy->audioSeconds)) {
        // The seconds leave out time given away to nested jobs. A 3600 s import is reported only
        // from 3600 s on, or later if the stall limit is higher, and then at every poll while it
        // lasts.
        core_.log("orvel-stall: decode worker busy " + fixed(busy->seconds, 0) + "s on " + busy->fn +
                  " \u2014 likely swap-thrash or a hung op; the shell should force a respawn");
    }
}

void BackgroundLoops::evictIdleModelsLoop(std::stop_token stop) {
    long tick = 0;
    while (core_.clock.sleepFor(POLISH_EVICT_POLL_SECONDS, stop)) {
        ++tick;
        try {
            evictionPoll(tick, stop);
        } catch (const std::exception& error) {
            // One failed poll must not end idle eviction for the rest of the process.
            logPollFailure(core_, std::string("orvel-mem: eviction poll failed: ") + error.what());
        } catch (...) {
            logPollFailure(core_, "orvel-mem: eviction poll failed");
        }
    }
}

// Needs its own thread: the eviction loop can sit waiting behind the very job that hangs.
void BackgroundLoops::stallWatchdogLoop(std::stop_token stop) {
    while (core_.clock.sleepFor(kStallWatchdogPollSeconds, stop)) {
        try {
            watchdogPoll();
        } catch (const std::exception& error) {
            logPollFailure(core_, std::string("orvel-stall: watchdog poll failed: ") + error.what());
        } catch (...) {
            logPollFailure(core_, "orvel-stall: watchdog poll failed");
        }
    }
}

}  // namespace orvel::engine::service

#include "engine/service/background_loops.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <future>

#include "engine/service/engine_constants.h"

namespace orvel::engine {
namespace {

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

constexpr double kMiB = 1024.0 * 1024.0;

// Waits for a worker job without outliving a stop request: a hung job must not hold up shutdown.
template <class T>
bool wait_for_job(std::future<T>& future, std::stop_token stop) {
    while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (stop.stop_requested()) return false;
    }
    future.get();  // passes a job's exception on
    return true;
}

// The failure line of a poll; a log write that fails here too is dropped rather than ending the loop.
void log_poll_failure(EngineCore& core, const std::string& line) noexcept {
    try {
        core.log(line);
    } catch (...) {
    }
}

}  // namespace

BackgroundLoops::BackgroundLoops(EngineCore& core, SpeechModelHost& speech, PolishModelHost& polish, MemoryProbes& probes)
    : core_(core), speech_(speech), polish_(polish), probes_(probes) {}

BackgroundLoops::~BackgroundLoops() { stop(); }

void BackgroundLoops::start() {
    eviction_ = std::jthread([this](std::stop_token stop) { evict_idle_models_loop(stop); });
    watchdog_ = std::jthread([this](std::stop_token stop) { stall_watchdog_loop(stop); });
}

void BackgroundLoops::stop() {
    eviction_.request_stop();
    watchdog_.request_stop();
    if (eviction_.joinable()) eviction_.join();
    if (watchdog_.joinable()) watchdog_.join();
}

std::string BackgroundLoops::memory_sample_line() {
    std::string line = "orvel-mem: rss_mb=";
    const auto rss = probes_.current_rss_mb();
    line += rss ? fixed(*rss, 0) : "none";
    if (core_.mlx_cache_limit_applied()) {
        line += " active_mb=" + fixed(static_cast<double>(core_.runtime.get_active_memory()) / kMiB, 0);
        line += " cache_mb=" + fixed(static_cast<double>(core_.runtime.get_cache_memory()) / kMiB, 1);
        line += " peak_mb=" + fixed(static_cast<double>(core_.runtime.get_peak_memory()) / kMiB, 0);
    }
    const auto [asr_loaded, polish_loaded, decodes, disconnects] = core_.state.read([](const EngineStateFields& s) {
        return std::make_tuple(s.asr != nullptr, s.polish != nullptr, s.decodes_since_start, s.client_disconnects);
    });
    line += std::string(" asr=") + (asr_loaded ? "loaded" : "-") + " window=" + fixed(asr_idle_evict_seconds(probes_), 0) + "s";
    line += std::string(" polish=") + (polish_loaded ? "loaded" : "-") + " window=" +
            fixed(polish_idle_evict_seconds(probes_), 0) + "s";
    line += " decodes=" + std::to_string(decodes) + " disconnects=" + std::to_string(disconnects);
    return line;
}

void BackgroundLoops::eviction_poll(long tick, std::stop_token stop) {
    if (tick % MEMORY_SAMPLE_EVERY_N_POLLS == 0) core_.log(memory_sample_line());
    const double polish_window = polish_idle_evict_seconds(probes_);
    auto polish_job = core_.worker.submit("_evict_polish_if_idle", [this, polish_window] {
        polish_.evict_polish_if_idle(polish_window);
    });
    if (!wait_for_job(polish_job, stop)) return;
    const double asr_window = asr_idle_evict_seconds(probes_);
    auto asr_job = core_.worker.submit("_evict_asr_if_idle", [this, asr_window] { speech_.evict_asr_if_idle(asr_window); });
    wait_for_job(asr_job, stop);
}

void BackgroundLoops::watchdog_poll() {
    if (const auto stuck = speech_.asr_load_stuck_seconds()) {
        core_.log("orvel-stall: asr load stuck " + fixed(*stuck, 0) +
                  "s \u2014 decode worker blocked; the shell should force a respawn");
    }
    if (const auto busy = core_.worker.worker_busy(); busy && busy->seconds >= DECODE_WORKER_STALL_SECONDS) {
        core_.log("orvel-stall: decode worker busy " + fixed(busy->seconds, 0) + "s on " + busy->fn +
                  " \u2014 likely swap-thrash or a hung op; the shell should force a respawn");
    }
}

void BackgroundLoops::evict_idle_models_loop(std::stop_token stop) {
    long tick = 0;
    while (core_.clock.sleep_for(POLISH_EVICT_POLL_SECONDS, stop)) {
        ++tick;
        try {
            eviction_poll(tick, stop);
        } catch (const std::exception& error) {
            // One failed poll must not end idle eviction for the rest of the process.
            log_poll_failure(core_, std::string("orvel-mem: eviction poll failed: ") + error.what());
        } catch (...) {
            log_poll_failure(core_, "orvel-mem: eviction poll failed");
        }
    }
}

void BackgroundLoops::stall_watchdog_loop(std::stop_token stop) {
    while (core_.clock.sleep_for(STALL_WATCHDOG_POLL_SECONDS, stop)) {
        try {
            watchdog_poll();
        } catch (const std::exception& error) {
            log_poll_failure(core_, std::string("orvel-stall: watchdog poll failed: ") + error.what());
        } catch (...) {
            log_poll_failure(core_, "orvel-stall: watchdog poll failed");
        }
    }
}

}  // namespace orvel::engine

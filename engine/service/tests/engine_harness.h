// A whole engine in the test process: the tone test model, the scripted language model, fake memory
// probes, captured log lines, an injected clock, and the real HTTP server on a free loopback port.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/tone_test_model.h"
#include "engine/service/engine_core.h"
#include "engine/service/engine_server.h"
#include "engine/service/memory_pressure.h"
#include "engine/service/polish_model_host.h"
#include "engine/service/speech_model_host.h"
#include "engine/service/tests/scripted_language_model.h"
#include "testsupport/eventually.h"
#include "testsupport/wav_samples.h"

namespace orvel::engine::service::testing {

// Runs a real engine core, its model hosts and its HTTP server inside the test process, with
// substitutes for what a test must steer. EngineHarness builds the core on a manual clock and a
// log sink, passes it to both hosts and the server, and serves on a thread of its own once start
// is called. FakeMemoryProbes answers the server's memory reads, LogCapture keeps what the core
// logs, and StageHold parks a model thread at a named stage. The functions at the end build
// request bodies from samples.
class FakeMemoryProbes final : public MemoryProbes {
public:
    std::optional<int> systemMemoryFreePct() override {
        std::lock_guard lock(mutex);
        ++freeCalls;
        return freePct;
    }
    std::optional<long long> systemSwapUsedMb() override {
        std::lock_guard lock(mutex);
        ++swapCalls;
        return swapMb;
    }
    std::optional<double> currentRssMb() override {
        std::lock_guard lock(mutex);
        // The read that throws uses up one failure: with rssFailures at 2, two reads throw and the
        // third returns rssMb again.
        if (rssFailures > 0) {
            --rssFailures;
            throw std::runtime_error("rss probe broke");
        }
        return rssMb;
    }
    void set(std::optional<int> free, std::optional<long long> swap) {
        std::lock_guard lock(mutex);
        freePct = free;
        swapMb = swap;
    }

    // Guards the fields below. Code that changes them directly instead of through set must hold it
    // while the engine is serving.
    std::mutex mutex;
    std::optional<int> freePct = 80;
    std::optional<long long> swapMb = 0;
    std::optional<double> rssMb = 412.0;
    int freeCalls = 0, swapCalls = 0;
    int rssFailures = 0;  // the next reads that throw, to break a memory line
};

class LogCapture {
public:
    void add(std::string_view line) {
        // The empty check matters: an empty string is found in any line, so without it every add
        // would throw. Clearing failNext before the throw makes just one line fail, and that line
        // is not stored.
        if (!failNext.empty() && line.find(failNext) != std::string_view::npos) {
            failNext.clear();
            throw std::runtime_error("log write failed");
        }
        {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        }
        changed_.notify_all();
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int count(const std::string& part) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const std::string& l : lines_) n += l.find(part) != std::string::npos;
        return n;
    }
    // Waits in real time for a line containing `part`; used only to see a background thread's work.
    bool wait_for(const std::string& part, int times = 1, double timeoutS = 5.0) {
        std::unique_lock lock(mutex_);
        // Counts over the stored lines from the beginning, so a line logged before the call counts
        // too. `times` is therefore a total, not a number of new lines; on timeout the result is
        // false.
        return changed_.wait_for(lock, std::chrono::duration<double>(timeoutS), [&] {
            int n = 0;
            for (const std::string& l : lines_) n += l.find(part) != std::string::npos;
            return n >= times;
        });
    }

    std::string failNext;  // the next line containing this fails to write (set before threads run)

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Holds a model stage until released, so a test can look at the engine while a job runs.
class StageHold {
public:
    explicit StageHold(std::string stage) : stage_(std::move(stage)) {}
    // The returned function captures this, so the hold must be alive whenever a stage is reported
    // through it.
    std::function<void(const std::string&)> hook() {
        return [this](const std::string& stage) {
            if (stage != stage_) return;
            std::unique_lock lock(mutex_);
            ++entered_;
            changed_.notify_all();
            // The wait gives up the mutex, which lets waitEntered and release in while the model
            // thread is parked. Once released_ is set it stays set, so later arrivals are counted
            // but pass straight through.
            changed_.wait(lock, [&] { return released_; });
        };
    }
    bool waitEntered(int times = 1, double timeoutS = 5.0) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(timeoutS), [&] { return entered_ >= times; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    // Frees a parked thread even when a failed assertion leaves the test early; otherwise the
    // harness would wait for a job that cannot end.
    ~StageHold() { release(); }

private:
    std::string stage_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool released_ = false;
};

inline EngineSettings testSettings() {
    EngineSettings settings;
    // The real number is known only after binding, so tests read it from server.port().
    settings.bindPort = 0;  // any free port
    settings.buildId = "test-build";
    return settings;
}

class EngineHarness {
public:
    // `recogniser`: another speech package in place of the tone test model (the real recogniser).
    explicit EngineHarness(EngineSettings settings = testSettings(),
                           std::unique_ptr<decoding::SpeechModelPackage> recogniser = nullptr)
        : core(settings, clock, runtime, [this](std::string_view line) { log.add(line); }),
          tones(std::make_shared<decoding::ToneTestControls>()),
          speechPackage(tones),
          recogniser_(std::move(recogniser)),
          speech(core, recogniser_ ? *recogniser_ : static_cast<decoding::SpeechModelPackage&>(speechPackage), &mel,
                 adapter,
                 [this](const std::string& name) -> std::optional<std::string> {
                     // Looks names up in the test's own map, not the process environment. An
                     // absent name gives an empty optional, which differs from a name set to an
                     // empty string.
                     std::lock_guard lock(envMutex);
                     auto it = env.find(name);
                     return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
                 }),
          polish(core, polishPackage),
          server(core, speech, polish, probes) {}

    ~EngineHarness() {
        // The stop has to come before the join, since the serving thread ends when serve returns.
        // A harness that was never started has no thread to join.
        server.stop();
        if (serving.joinable()) serving.join();
        // The job running now ends before the models it uses go away (the stop dropped the others).
        core.worker.stopAndWait();
    }

    void start() {
        std::string error;
        // Binding happens on the caller's thread, so a taken port is thrown to the test and no
        // thread is started.
        if (!server.bind(error)) throw std::runtime_error(error);
        serving = std::thread([this] { server.serve(); });
        if (!testsupport::eventually([this] { return server.isRunning(); }, std::chrono::seconds(5)))
            throw std::runtime_error("the engine server never started serving");
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(std::chrono::seconds(20));
        c.set_tcp_nodelay(true);
        return c;
    }

    nlohmann::ordered_json getJson(const std::string& path) {
        auto res = client().Get(path);
        // An empty result means no HTTP answer at all; a reply with an error status is still
        // parsed and returned.
        if (!res) throw std::runtime_error("no answer from " + path);
        return nlohmann::ordered_json::parse(res->body);
    }

    // Members are built in this order and destroyed in reverse, whatever the order of the
    // initialiser list. The core is given the clock, runtime and log, the hosts are given the
    // core, and the server is given the core, hosts and probes, so each must stay below what it
    // uses.
    ManualEngineClock clock;
    decoding::HeapModelRuntime runtime;
    LogCapture log;
    EngineCore core;
    std::shared_ptr<decoding::ToneTestControls> tones;
    decoding::ToneTestPackage speechPackage;
    std::unique_ptr<decoding::SpeechModelPackage> recogniser_;
    decoding::BuiltInMelFrontEnd mel;
    decoding::NoRoutingAdapter adapter;
    std::mutex envMutex;
    std::map<std::string, std::string> env;
    ScriptedLanguagePackage polishPackage;
    SpeechModelHost speech;
    PolishModelHost polish;
    FakeMemoryProbes probes;
    EngineServer server;
    std::thread serving;
};

// The bytes of a WAV file holding `samples` at 16 kHz.
inline std::string wavBytes(const std::vector<float>& samples, int rate = 16000) {
    decoding::TempWavFile file;
    testsupport::writeSamples(file, samples, rate);
    std::ifstream in(file.path(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline httplib::MultipartFormDataItems transcriptionForm(const std::string& wav,
                                                         std::vector<std::pair<std::string, std::string>> fields = {}) {
    httplib::MultipartFormDataItems items = {{"file", wav, "dictation.wav", "audio/wav"},
                                             {"model", "qwen3-asr", "", ""},
                                             {"response_format", "json", "", ""}};
    // Extra fields are appended, not merged: passing "model" here sends a second part of that
    // name.
    for (auto& [name, value] : fields) items.push_back({name, value, "", ""});
    return items;
}

// 16-bit little-endian PCM bytes of float samples.
inline std::string pcm16Bytes(const std::vector<float>& samples) {
    std::string bytes;
    for (float x : samples) {
        // The clamp keeps the product within 16 bits: 1.1 would otherwise become 36044, past
        // 32767. With it, 1.1 gives 32767, -1.0 gives -32767 and 0.5 gives 16384, sent as bytes 00
        // 40.
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
        bytes.push_back(static_cast<char>(v & 0xFF));
        bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return bytes;
}

}  // namespace orvel::engine::service::testing

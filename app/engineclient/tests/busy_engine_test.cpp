// The stall rule with two requests: the application's engine client against a whole engine served
// on loopback in this process (its clock moved by the test). A long import's decode runs past 45 s
// while a short dictation waits behind it: the dictation's watch judges the busy job by that job's
// own length, as the engine reports it, so neither request fails and nothing asks for a restart; a
// job that runs past its own length is still a stall, and the engine is restarted. A dictation sent
// while an import decodes piece by piece is answered between two of the import's pieces, and so is a
// live stream's window.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "app/engineclient/engine_client.h"
#include "app/engineclient/self_healing_engine_client.h"
#include "engine/service/tests/engine_harness.h"
#include "testsupport/eventually.h"

namespace orvel::engineclient {
namespace {

using namespace std::chrono_literals;

// The real transport, counting the health probes and keeping each transcription's time-out.
class WatchedTransport final : public HttpTransport {
public:
    HttpResponse perform(const HttpRequest& request) override {
        if (request.url.find("/healthz") != std::string::npos) ++probes;
        if (request.url.find("/v1/audio/transcriptions") != std::string::npos) {
            std::lock_guard lock(mutex);
            timeouts.push_back(request.timeout);
        }
        return inner.perform(request);
    }
    CurlHttpTransport inner;
    std::atomic<int> probes{0};
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> timeouts;
};

// The engine's keeper as the self-healing client sees it: the engine here always runs, and a restart
// it is asked for is only counted.
class CountingLifecycle final : public EngineLifecycleControlling {
public:
    bool ensureRunningAndWait() override { return true; }
    std::optional<Generation> ensureEngineAndWait() override { return restarts.load(); }
    std::optional<Generation> replaceLostEngineAndWait(Generation lost) override { return lost; }
    void forceRestartAndWait(const std::string&) override { ++restarts; }
    EngineState currentState() const override { return {}; }
    std::atomic<int> restarts{0};
};

// A WAV of spoken tones padded with silence to `seconds`.
std::vector<std::uint8_t> recording(double seconds) {
    std::vector<float> samples = engine::decoding::synthesizeTones({"hello", "world"});
    samples.resize(static_cast<std::size_t>(seconds * 16000), 0.0f);
    const std::string bytes = engine::service::testing::wavBytes(samples);
    return {bytes.begin(), bytes.end()};
}

struct Rig {
    Rig() {
        engine.tones->onStage = hold.hook();
        engine.start();
        EngineClient::Options options;
        options.portCandidates = {engine.server.port()};
        options.stallProbeDelay = runtime::Seconds(0.01);
        options.stallProbeInterval = runtime::Seconds(0.02);
        client = std::make_shared<SelfHealingEngineClient>(lifecycle, EngineClient::make(transport, nullptr, options));
    }
    // The requests end before the engine goes, also when a test stopped early.
    ~Rig() {
        hold.release();
        if (dictating.valid()) dictating.wait();
        if (importing.valid()) importing.wait();
    }
    // Sends the import and waits until its decode runs (held), then lets `busyFor` pass on the engine.
    void importBusyFor(double busyFor) {
        importing = std::async(std::launch::async, [this] { return client->transcribe(importWav, std::nullopt); });
        ASSERT_TRUE(hold.waitEntered(1, 30.0)) << "the import's decode never started";
        engine.clock.advance(busyFor);
    }
    // Sends the dictation and waits until its watch has looked at the engine a few times, or it ended.
    void dictate() {
        const int before = transport->probes;
        dictating = std::async(std::launch::async, [this] { return client->transcribe(dictationWav, std::nullopt); });
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (transport->probes < before + 10 && dictating.wait_for(10ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < until) {}
    }
    static std::string said(const EngineResult<std::string>& result) {
        return result ? "\"" + result.value() + "\"" : result.error().description();
    }

    engine::service::testing::StageHold hold{"transcribe"};
    engine::service::testing::EngineHarness engine;
    std::shared_ptr<WatchedTransport> transport = std::make_shared<WatchedTransport>();
    std::shared_ptr<CountingLifecycle> lifecycle = std::make_shared<CountingLifecycle>();
    std::shared_ptr<SelfHealingEngineClient> client;  // as dictation and the import reach the engine
    std::vector<std::uint8_t> importWav = recording(120.0);
    std::vector<std::uint8_t> dictationWav = recording(3.0);
    std::future<EngineResult<std::string>> importing;
    std::future<EngineResult<std::string>> dictating;
};

TEST(BusyEngine, ADictationQueuedBehindALongImportWaitsForItAndNeitherFails) {
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.importBusyFor(50.0));
    EXPECT_EQ(rig.engine.getJson("/healthz")["worker_busy"]["audio_s"], 120.0);
    rig.dictate();
    ASSERT_NE(rig.dictating.wait_for(0s), std::future_status::ready)
        << "the dictation's wait ended while the import decoded within its own length: "
        << Rig::said(rig.dictating.get());
    rig.hold.release();
    const auto imported = rig.importing.get();
    const auto dictated = rig.dictating.get();
    ASSERT_TRUE(imported) << imported.error().description();
    ASSERT_TRUE(dictated) << dictated.error().description();
    EXPECT_FALSE(dictated.value().empty());
    EXPECT_FALSE(imported.value().empty());
    EXPECT_EQ(rig.lifecycle->restarts, 0);
    // The dictation's own time-out leaves room for the import sent before it.
    std::lock_guard lock(rig.transport->mutex);
    ASSERT_EQ(rig.transport->timeouts.size(), 2u);
    EXPECT_GE(rig.transport->timeouts[1], EngineClient::kTranscriptionTimeout + 123s);
}

TEST(BusyEngine, AnImportDecodingPastItsOwnLengthIsStillAStall) {
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.importBusyFor(121.0));
    rig.dictate();
    ASSERT_EQ(rig.dictating.wait_for(10s), std::future_status::ready);
    const auto dictated = rig.dictating.get();
    ASSERT_FALSE(dictated) << Rig::said(dictated);
    EXPECT_EQ(dictated.error().kind, EngineFailure::Kind::workerStall);
    EXPECT_EQ(dictated.error().fn, "_decode");
    EXPECT_GE(rig.lifecycle->restarts, 1);
    rig.hold.release();
}

// Holds each of the import's pieces (decoded without a prompt) until the test lets one go; a
// transcription with a prompt (the dictation) passes and is noted.
class PieceGate {
public:
    // The hook keeps the gate; `tones` are the engine's, which outlives every decode.
    static std::function<void(const std::string&)> hook(std::shared_ptr<PieceGate> gate,
                                                        engine::decoding::ToneTestControls* tones) {
        return [gate = std::move(gate), tones](const std::string& stage) { gate->pass(stage, *tones); };
    }
    void pass(const std::string& stage, engine::decoding::ToneTestControls& tones) {
        if (stage != "transcribe") return;
        bool dictation = false;
        {
            std::lock_guard lock(tones.mutex);
            dictation = tones.lastContext.has_value();
        }
        std::unique_lock lock(mutex_);
        if (dictation) {
            dictationPassed_ = true;
            changed_.notify_all();
            return;
        }
        const int mine = ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_ || mine <= allowed_; });
    }
    // Lets the held piece go, then waits until the import holds in its next piece or the dictation
    // was decoded; true when it was.
    bool letOneGoAndSee() {
        std::unique_lock lock(mutex_);
        ++allowed_;
        changed_.notify_all();
        changed_.wait_for(lock, 20s, [&] { return dictationPassed_ || entered_ > allowed_; });
        return dictationPassed_;
    }
    bool waitEntered(int times) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return entered_ >= times; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    int allowed_ = 0;
    bool open_ = false;
    bool dictationPassed_ = false;
};

TEST(BusyEngine, ADictationIsAnsweredBetweenTwoPiecesOfALongImport) {
    const std::vector<std::string> spoken = {"one", "two", "three", "quick", "brown", "fox"};
    std::vector<float> samples;
    for (const std::string& word : spoken) {
        const std::vector<float> tone = engine::decoding::synthesizeTones({word});
        samples.insert(samples.end(), tone.begin(), tone.end());
        samples.resize(samples.size() + 16000, 0.0f);  // a pause: each word is a piece of its own
    }
    samples.resize(120 * 16000, 0.0f);
    const std::string importBytes = engine::service::testing::wavBytes(samples);

    Rig rig;
    rig.importWav.assign(importBytes.begin(), importBytes.end());
    auto pieces = std::make_shared<PieceGate>();
    rig.engine.tones->onStage = PieceGate::hook(pieces, rig.engine.tones.get());
    struct OpenOnExit {
        ~OpenOnExit() { gate->open(); }  // before the rig waits for its requests
        std::shared_ptr<PieceGate> gate;
    } openOnExit{pieces};

    rig.importing = std::async(std::launch::async, [&] { return rig.client->transcribe(rig.importWav, std::nullopt); });
    ASSERT_TRUE(pieces->waitEntered(1)) << "the import's decode never started";
    rig.engine.clock.advance(50.0);
    rig.dictating = std::async(std::launch::async, [&] { return rig.client->transcribe(rig.dictationWav, "Orvel"); });
    ASSERT_TRUE(orvel::testsupport::eventually([&] { return rig.engine.core.gate.inFlight() >= 2; }))
        << "the dictation never reached the engine";
    ASSERT_EQ(rig.engine.core.gate.inFlight(), 2);

    int letGo = 0;
    bool dictationDecoded = false;
    while (!dictationDecoded && letGo < static_cast<int>(spoken.size())) {
        ++letGo;
        dictationDecoded = pieces->letOneGoAndSee();
    }
    ASSERT_TRUE(dictationDecoded) << "the dictation was never decoded";
    ASSERT_EQ(rig.dictating.wait_for(20s), std::future_status::ready);
    EXPECT_LT(letGo, static_cast<int>(spoken.size())) << "the dictation waited for the whole import";
    EXPECT_NE(rig.importing.wait_for(0s), std::future_status::ready) << "the import ended before the dictation";
    const auto dictated = rig.dictating.get();
    ASSERT_TRUE(dictated) << dictated.error().description();
    EXPECT_EQ(dictated.value(), "hello world");
    // The import holds the worker again, with its own record: the time it gave way is not its own.
    EXPECT_EQ(rig.engine.getJson("/healthz")["worker_busy"],
              nlohmann::ordered_json({{"fn", "_decode"}, {"s", 50.0}, {"audio_s", 120.0}}));

    pieces->open();
    const auto imported = rig.importing.get();
    ASSERT_TRUE(imported) << imported.error().description();
    EXPECT_EQ(imported.value(), "one two three quick brown fox");
    EXPECT_EQ(rig.lifecycle->restarts, 0);
}

// A live stream's windows go between the pieces of an import as a dictation's request does: audio
// posted while an import decodes is answered with its text at the import's next break, not left
// undecoded until the import ends.
TEST(BusyEngine, AStreamsWindowIsDecodedBetweenTwoPiecesOfALongImport) {
    std::vector<float> samples;
    for (const char* word : {"one", "two", "three", "quick", "brown", "fox"}) {
        const std::vector<float> tone = engine::decoding::synthesizeTones({word});
        samples.insert(samples.end(), tone.begin(), tone.end());
        samples.resize(samples.size() + 16000, 0.0f);  // a pause: each word is a piece of its own
    }
    samples.resize(120 * 16000, 0.0f);
    const std::string importBytes = engine::service::testing::wavBytes(samples);

    Rig rig;
    rig.importWav.assign(importBytes.begin(), importBytes.end());
    auto pieces = std::make_shared<PieceGate>();
    rig.engine.tones->onStage = PieceGate::hook(pieces, rig.engine.tones.get());
    struct OpenOnExit {
        ~OpenOnExit() { gate->open(); }  // before the rig waits for its requests
        std::shared_ptr<PieceGate> gate;
    } openOnExit{pieces};
    rig.importing = std::async(std::launch::async, [&] { return rig.client->transcribe(rig.importWav, std::nullopt); });
    ASSERT_TRUE(pieces->waitEntered(1)) << "the import's decode never started";

    // The stream's context is its windows' prompt, which lets them through the gate's hold.
    httplib::Client stream = rig.engine.client();
    auto start = stream.Post("/v1/stream/start", R"({"context":"Orvel"})", "application/json");
    ASSERT_TRUE(start && start->status == 200);
    const std::string id = nlohmann::json::parse(start->body)["session_id"];
    std::vector<float> spoken = engine::decoding::synthesizeTones({"hello", "world"});
    spoken.resize(24000, 0.0f);  // a window is due after a second of audio
    auto posted = std::async(std::launch::async, [&] {
        httplib::Client poster = rig.engine.client();
        auto reply = poster.Post("/v1/stream/" + id + "/audio", engine::service::testing::pcm16Bytes(spoken),
                                 "application/octet-stream");
        return reply ? nlohmann::json::parse(reply->body) : nlohmann::json();
    });
    // The window is decoded at a break, before the import takes its next piece: once the post has
    // reached the engine, at the first break after it.
    bool answered = false;
    for (int letGo = 0; !answered && letGo < 5; ++letGo) {
        pieces->letOneGoAndSee();
        answered = posted.wait_for(2s) == std::future_status::ready;
    }
    ASSERT_TRUE(answered) << "the stream's window waited for the import";
    const nlohmann::json reply = posted.get();
    EXPECT_EQ(reply["decoded"], true) << reply;
    EXPECT_EQ(reply["committed"].get<std::string>() + reply["partial"].get<std::string>(), "hello world") << reply;
    EXPECT_NE(rig.importing.wait_for(0s), std::future_status::ready) << "the import ended before the window";

    pieces->open();
    const auto imported = rig.importing.get();
    ASSERT_TRUE(imported) << imported.error().description();
    EXPECT_EQ(imported.value(), "one two three quick brown fox");
}

}  // namespace
}  // namespace orvel::engineclient

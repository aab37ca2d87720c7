// The streamed road against the real engine on loopback: a flite recording streamed through the
// client and the service comes back as its final text; an engine that dies, or that loses the
// stream session (as after a restart), mid-dictation gives a final text marked incomplete; a long
// dictation at speaking pace beside an import types as it is spoken, and neither fails; dictations
// with long pauses, quiet or noisy, keep every word.
#include <gtest/gtest.h>

#include <mutex>

#include <algorithm>
#include <optional>
#include <atomic>
#include <thread>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>

#include "app/engineclient/engine_client.h"
#include "app/engineclient/engine_lifecycle_manager.h"
#include "app/engineclient/self_healing_engine_client.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/live_stream_run.h"
#include "engine/decoding/wav_io.h"
#include "testsupport/engine_process.h"
#include "testsupport/eventually.h"
#include "testsupport/flite_speech.h"
#include "testsupport/room_noise.h"
#include "testsupport/word_errors.h"
#include "orvel_build_paths.h"

namespace orvel::livedelivery {
namespace {

namespace fs = std::filesystem;

#ifdef ORVEL_TEST_ENGINE

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/orvel-livestream-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Scratch() { fs::remove_all(path); }
    fs::path path;
};

// The words as flite says them, with `quiet` seconds after them; empty, with `failure` saying why,
// when they could not be made or read.
std::vector<std::int16_t> said(const fs::path& folder, const std::string& words, double quiet, std::string& failure) {
    const fs::path wav = folder / "speech.wav";
    const std::string command = "flite -voice slt -t \"" + words + "\" -o " + wav.string();
    if (const int status = std::system(command.c_str()); status != 0) {
        failure = "flite failed (wait status " + std::to_string(status) + "): " + command;
        return {};
    }
    auto samples = engine::decoding::wav_io::readMono16k(wav.string());
    if (!samples) {
        failure = "flite's recording could not be read: " + samples.error().message;
        return {};
    }
    if (samples.value().empty()) {
        failure = "flite's recording holds no samples";
        return {};
    }
    std::vector<std::int16_t> pcm;
    for (float s : samples.value()) pcm.push_back(static_cast<std::int16_t>(std::lround(s * 32767.0f)));
    pcm.insert(pcm.end(), static_cast<std::size_t>(quiet * 16000), 0);
    return pcm;
}

// A second of quiet after the words, as a user pauses before letting go of the key.
std::vector<std::int16_t> speak(const fs::path& folder, const std::string& words, std::string& failure) {
    return said(folder, words, 1.0, failure);
}

class LiveEngine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/share/pocketsphinx/model/en-us"))
            GTEST_SKIP() << "the recogniser's model is not installed";
        if (!testsupport::commandInstalled("flite")) GTEST_SKIP() << "flite is not installed";
        std::string failure;
        pcm = speak(scratch.path,
                    "please send a report to michael jackson before friday. we need twenty five percent more time.",
                    failure);
        ASSERT_FALSE(pcm.empty()) << failure;
        engine = std::make_unique<testsupport::EngineProcess>(
            ORVEL_TEST_ENGINE,
            std::vector<std::string>{"ORVEL_SPEECH_BACKEND=pocketsphinx", "HOME=" + scratch.path.string()});
        ASSERT_TRUE(engine->ready());
    }
    Scratch scratch;
    std::vector<std::int16_t> pcm;
    std::unique_ptr<testsupport::EngineProcess> engine;
};

TEST_F(LiveEngine, StreamedRecordingGivesItsFinalText) {
    LiveStreamRun::Options options;
    options.port = engine->port();
    options.realTime = false;
    const auto result = LiveStreamRun::run(pcm, options);
    ASSERT_TRUE(result.started) << result.error.value_or("");
    EXPECT_TRUE(result.complete) << text::join(result.gaps, "; ");
    EXPECT_TRUE(result.acknowledged);
    const std::string lower = text::toLower(result.finalText);
    for (const char* word : {"report", "michael", "jackson", "friday", "percent", "time"}) {
        EXPECT_NE(lower.find(word), std::string::npos) << word << " missing from: " << result.finalText;
    }
}

TEST_F(LiveEngine, EngineDyingMidStreamGivesAnIncompleteFinal) {
    LiveStreamRun::Options options;
    options.port = engine->port();
    bool killed = false;
    options.onChunkFed = [&](double seconds) {
        if (!killed && seconds >= 1.5) {
            killed = true;
            engine->stop(SIGKILL);
        }
    };
    const auto result = LiveStreamRun::run(pcm, options);
    ASSERT_TRUE(killed);
    EXPECT_FALSE(result.complete);
}

// The stream client's requests as they went out, with the status each was answered with.
class RecordingTransport final : public engineclient::HttpTransport {
public:
    engineclient::HttpResponse perform(const engineclient::HttpRequest& request) override {
        auto response = real_.perform(request);
        std::lock_guard lock(mutex_);
        if (request.url.find("/v1/stream/") != std::string::npos)
            seen_.push_back(request.url.substr(request.url.rfind('/')) + " " + std::to_string(response.status));
        return response;
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    engineclient::CurlHttpTransport real_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

TEST_F(LiveEngine, AnotherStreamStartIsNamedToTheFirstClientWhichStopsPosting) {
    // Another client's stream start takes the engine's one stream: the first client is told so at
    // its next post, posts nothing more and sends no end.
    LiveStreamRun::Options options;
    options.port = engine->port();
    auto transport = std::make_shared<RecordingTransport>();
    options.transport = transport;
    bool dropped = false;
    options.onChunkFed = [&](double seconds) {
        if (!dropped && seconds >= 1.5) {
            dropped = true;
            httplib::Client client("127.0.0.1", engine->port());
            client.Post("/v1/stream/start", "{}", "application/json");
        }
    };
    const auto result = LiveStreamRun::run(pcm, options);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.gaps, (std::vector<std::string>{"another stream took the engine"}));
    ASSERT_TRUE(result.error);
    EXPECT_NE(result.error->find("another stream took the engine"), std::string::npos) << *result.error;
    const auto seen = transport->seen();
    const auto taken = std::find(seen.begin(), seen.end(), "/audio 409");
    ASSERT_NE(taken, seen.end()) << text::join(seen, ", ");
    EXPECT_EQ(std::vector<std::string>(taken + 1, seen.end()), (std::vector<std::string>{"/close 200", "/close 200"}))
        << "after the engine named the other stream: only its close and the disconnect's";
}

// The engine's keeper as the self-healing client sees it: the engine here always runs, and a restart
// it is asked for is only counted.
class CountingLifecycle final : public engineclient::EngineLifecycleControlling {
public:
    bool ensureRunningAndWait() override { return true; }
    std::optional<Generation> ensureEngineAndWait() override { return restarts.load(); }
    std::optional<Generation> replaceLostEngineAndWait(Generation lost) override { return lost; }
    void forceRestartAndWait(const std::string&) override { ++restarts; }
    engineclient::EngineState currentState() const override { return {}; }
    std::atomic<int> restarts{0};
};

std::vector<std::uint8_t> wavOf(const std::vector<std::int16_t>& pcm) {
    std::vector<std::uint8_t> out;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto data = static_cast<std::uint32_t>(pcm.size() * 2);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put(36 + data, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    for (const auto& [value, bytes] :
         {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {16000u, 4}, {32000u, 4}, {2u, 2}, {16u, 2}})
        put(value, bytes);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(data, 4);
    for (const std::int16_t x : pcm) put(static_cast<std::uint16_t>(x), 2);
    return out;
}

// Six sentences said in turn, each with a short pause after it, as a meeting's notes are dictated.
const std::vector<std::string> kMeetingSentences = {
    "good morning everyone and thank you for joining the weekly planning meeting.",
    "first we will look at the numbers from last month and then at the plans for the next quarter.",
    "sales grew by twelve percent while the costs of shipping stayed about the same.",
    "the team in the north office finished the new warehouse two weeks ahead of time.",
    "we still need to hire three more engineers before the end of the summer.",
    "please send your ideas for the training program to the office manager by thursday.",
};

// Eight short sentences, said run on: only a breath between them, well under the pause that ends a
// speech segment.
const std::vector<std::string> kRunOnSentences = {
    "the weather is nice today.",
    "please call me back when you have a moment.",
    "we will go for a walk in the park.",
    "the budget for the marketing campaign stays the same as last year.",
    "let us meet again next week.",
    "sales grew by twelve percent while the costs of shipping stayed about the same.",
    "thank you all for your hard work.",
    "send the report to the office manager by thursday.",
};
constexpr double kBreathSeconds = 0.12;

// Each sentence as flite says it, with `quiet` seconds after it; with `trim`, flite's own quiet
// around it is cut off first.
std::vector<std::vector<std::int16_t>> saidInTurn(const fs::path& folder, const std::vector<std::string>& sentences,
                                                  double quiet, std::string& failure, bool trim = false) {
    std::vector<std::vector<std::int16_t>> spoken;
    for (const std::string& sentence : sentences) {
        std::vector<std::int16_t> pcm = said(folder, sentence, 0.0, failure);
        if (pcm.empty()) return {};
        if (trim) {
            auto loud = [](std::int16_t x) { return std::abs(x) > 300; };
            const auto first = std::find_if(pcm.begin(), pcm.end(), loud);
            const auto last = std::find_if(pcm.rbegin(), pcm.rend(), loud).base();
            pcm = first < last ? std::vector<std::int16_t>(first, last) : std::vector<std::int16_t>{};
        }
        pcm.insert(pcm.end(), static_cast<std::size_t>(quiet * 16000), 0);
        spoken.push_back(std::move(pcm));
    }
    return spoken;
}

// Half a second of quiet, then the sentences in turn from number `first` (0: the first) until
// `seconds` are said; `words` gets what was said.
std::vector<std::int16_t> dictationOf(const std::vector<std::vector<std::int16_t>>& spoken,
                                      const std::vector<std::string>& sentences, std::size_t first, double seconds,
                                      std::string& words) {
    std::vector<std::int16_t> dictated(8000, 0);
    for (std::size_t i = 0; dictated.size() < static_cast<std::size_t>(seconds * 16000); ++i) {
        const std::size_t which = (i + first) % spoken.size();
        dictated.insert(dictated.end(), spoken[which].begin(), spoken[which].end());
        words += sentences[which] + " ";
    }
    dictated.insert(dictated.end(), 16000, 0);  // a second of quiet before the key goes up
    return dictated;
}

// A long dictation's final holds what was said once: about as many words, few of them wrong.
void expectSaidOnce(const std::string& words, const std::string& finalText) {
    const double saidCount = static_cast<double>(testsupport::plainWords(words).size());
    const double heardCount = static_cast<double>(testsupport::plainWords(finalText).size());
    EXPECT_LE(std::abs(heardCount - saidCount), 0.06 * saidCount)
        << heardCount << " words for " << saidCount << " said: " << finalText;
    EXPECT_LE(testsupport::wordErrorRate(words, finalText), 0.2) << finalText;
}

// Both sides of a streamed run's pace: how far behind the audio's own clock the test's feeder handed
// a chunk over at worst, and how much of the audio the engine had answered for when the key went up.
// A live timing test's failure names both, so a starved feeder is told apart from an engine that
// fell behind the speech.
class PaceWatch final : public engineclient::HttpTransport {
public:
    engineclient::HttpResponse perform(const engineclient::HttpRequest& request) override {
        auto response = real_.perform(request);
        if (response.ok() && response.status == 200 && request.url.ends_with("/audio"))
            answeredBytes_ += request.bodySize();
        return response;
    }
    // On the feeder thread, after each chunk.
    void fed(double audioSeconds) {
        const double late = secondsSinceStart() - audioSeconds;
        std::lock_guard lock(mutex_);
        worstFeedLag_ = std::max(worstFeedLag_, late);
    }
    void released(double audioSeconds) {
        std::lock_guard lock(mutex_);
        releasedAt_ = secondsSinceStart();
        spokenAtRelease_ = audioSeconds;
        answeredAtRelease_ = static_cast<double>(answeredBytes_.load()) / 32000.0;  // 16 kHz, 16 bits
    }
    std::string summary() const {
        std::lock_guard lock(mutex_);
        char line[256];
        std::snprintf(line, sizeof line,
                      "the feed ran at worst %.1f s behind the audio's pace; at the release (%.1f s in), the engine "
                      "had answered for %.1f s of the %.1f s said",
                      worstFeedLag_, releasedAt_, answeredAtRelease_, spokenAtRelease_);
        return line;
    }

private:
    double secondsSinceStart() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    engineclient::CurlHttpTransport real_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::atomic<std::size_t> answeredBytes_{0};
    mutable std::mutex mutex_;
    double worstFeedLag_ = 0, releasedAt_ = 0, spokenAtRelease_ = 0, answeredAtRelease_ = 0;
};

// A 50 s dictation at speaking pace, short sentences run on: its windows slide past the text they
// committed, and the final holds every sentence once.
TEST(LiveEngineAlone, AFiftySecondContinuousDictationEndsWithEachSentenceOnce) {
    if (!fs::exists("/usr/share/pocketsphinx/model/en-us")) GTEST_SKIP() << "the recogniser's model is not installed";
    if (!testsupport::commandInstalled("flite")) GTEST_SKIP() << "flite is not installed";
    Scratch scratch;
    std::string failure;
    const auto spoken = saidInTurn(scratch.path, kRunOnSentences, kBreathSeconds, failure, true);
    ASSERT_FALSE(spoken.empty()) << failure;
    std::string words;
    const std::vector<std::int16_t> dictated = dictationOf(spoken, kRunOnSentences, 0, 50, words);

    testsupport::EngineProcess engine(
        ORVEL_TEST_ENGINE, {"ORVEL_SPEECH_BACKEND=pocketsphinx", "HOME=" + scratch.path.string()}, "/dev/null", 2);
    ASSERT_TRUE(engine.ready());
    LiveStreamRun::Options options;
    options.port = engine.port();
    const auto pace = std::make_shared<PaceWatch>();
    options.transport = pace;
    options.onChunkFed = [&](double seconds) { pace->fed(seconds); };
    const double spokenSeconds = static_cast<double>(dictated.size()) / 16000.0;
    options.onRelease = [&](const auto&) { pace->released(spokenSeconds); };
    const auto result = LiveStreamRun::run(dictated, options);
    ASSERT_TRUE(result.started) << result.error.value_or("");
    EXPECT_TRUE(result.complete) << text::join(result.gaps, "; ");
    ASSERT_FALSE(result.commits.empty()) << "nothing was typed before the release: " << pace->summary();
    expectSaidOnce(words, result.finalText);
}

// What a user met on two cores: a 50 s dictation at speaking pace while an import is decoded whole
// beside it (imports one after another, so that one is under way at each release however fast the
// machine decodes). The dictation's windows are decoded between the import's pieces, so its text is typed
// before the release; the engine busy with the import is no stall, so nothing asks for a restart;
// and the import's text comes back whole. Then a short dictation that types nothing: its recording,
// sent at the release naming its stream, is answered between two of the import's pieces, from the
// stream's final or decoded when that came sooner, never after waiting out its stream's end.
TEST(LiveEngineBesideAnImport, AFiftySecondDictationTypesLiveAShortOneIsAnsweredAndTheImportComesBackWhole) {
    if (!fs::exists("/usr/share/pocketsphinx/model/en-us")) GTEST_SKIP() << "the recogniser's model is not installed";
    Scratch scratch;
    const std::vector<std::string>& sentences = kMeetingSentences;
    if (!testsupport::commandInstalled("flite")) GTEST_SKIP() << "flite is not installed";
    std::string failure;
    const auto spoken = saidInTurn(scratch.path, kMeetingSentences, 0.8, failure);
    ASSERT_FALSE(spoken.empty()) << failure;
    // The import: the sentences twelve times over (about six minutes), sent again each time it comes
    // back until both dictations are released.
    std::vector<std::int16_t> imported;
    std::string importedWords;
    for (int round = 0; round < 12; ++round) {
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            imported.insert(imported.end(), spoken[i].begin(), spoken[i].end());
            importedWords += sentences[i] + " ";
        }
    }
    // The dictation: the sentences in turn until 50 s are said.
    std::string dictatedWords;
    const std::vector<std::int16_t> dictated = dictationOf(spoken, kMeetingSentences, 3, 50, dictatedWords);

    testsupport::EngineProcess engine(
        ORVEL_TEST_ENGINE, {"ORVEL_SPEECH_BACKEND=pocketsphinx", "HOME=" + scratch.path.string()}, "/dev/null", 2);
    ASSERT_TRUE(engine.ready());
    engineclient::EngineClient::Options clientOptions;
    clientOptions.portCandidates = {engine.port()};
    const auto lifecycle = std::make_shared<CountingLifecycle>();
    engineclient::SelfHealingEngineClient client(
        lifecycle,
        engineclient::EngineClient::make(std::make_shared<engineclient::CurlHttpTransport>(), nullptr, clientOptions));
    const auto importWav = wavOf(imported);
    // Raised from the first import to the loop's end: between one import's answer and the next one's
    // request the engine is idle for a moment, and a release that fell there would prove nothing.
    std::atomic<bool> anImportUnderWay{true};
    // Scored once the loop has stopped: scoring an answer takes a while at -O0, and the next import
    // must be sent at once.
    std::vector<decltype(client.transcribe(importWav, std::nullopt))> importAnswers;
    // Stopped, and waited for, when the test ends, whatever way it ends.
    std::jthread importer([&](const std::stop_token& stop) {
        do {
            importAnswers.push_back(client.transcribe(importWav, std::nullopt));
        } while (!stop.stop_requested());
        anImportUnderWay = false;
    });
    httplib::Client health("127.0.0.1", engine.port());
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            auto reply = health.Get("/healthz");
            return reply && reply->body.find("\"fn\":\"_decode\"") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << "the import's decode never started";

    LiveStreamRun::Options options;
    options.port = engine.port();
    int stalls = 0;
    options.onEngineStall = [&](double) { ++stalls; };
    bool importRunningAtRelease = false;
    options.onRelease = [&](const auto&) { importRunningAtRelease = anImportUnderWay; };
    const auto result = LiveStreamRun::run(dictated, options);
    ASSERT_TRUE(result.started) << result.error.value_or("");
    EXPECT_TRUE(importRunningAtRelease) << "no import was under way at the release: nothing was proved";
    ASSERT_FALSE(result.commits.empty()) << "nothing was typed before the release";
    EXPECT_LT(result.commits.front().at, result.releaseAt);
    EXPECT_GE(text::graphemeCount(result.committedAtRelease), text::graphemeCount(result.finalText) / 2)
        << "at the release: " << result.committedAtRelease << "\nfinal: " << result.finalText;
    EXPECT_TRUE(result.complete) << text::join(result.gaps, "; ");
    EXPECT_EQ(stalls, 0);
    expectSaidOnce(dictatedWords, result.finalText);

    const std::string phrase = "please call me back when you have a moment";
    const std::vector<std::int16_t> shortOne = said(scratch.path, phrase, 0.5, failure);
    ASSERT_FALSE(shortOne.empty()) << failure;
    std::future<engineclient::EngineResult<engineclient::AfterStreamTranscript>> wholeFile;
    options.onRelease = [&](const std::optional<std::string>& session) {
        importRunningAtRelease = anImportUnderWay;
        if (!session) return;
        const auto recording = wavOf(shortOne);
        wholeFile = std::async(std::launch::async, [&client, recording, id = *session] {
            return client.transcribeAfterStream(recording, std::nullopt, id);
        });
    };
    const auto brief = LiveStreamRun::run(shortOne, options);
    ASSERT_TRUE(brief.started) << brief.error.value_or("");
    EXPECT_TRUE(importRunningAtRelease) << "no import was under way at the short dictation's release";
    ASSERT_TRUE(wholeFile.valid());
    const auto answer = wholeFile.get();
    ASSERT_TRUE(answer) << answer.error().description();
    EXPECT_TRUE(answer.value().streamFinal == "answered" ||
                answer.value().streamFinal == "decoded: beside a longer decode, before its stream's end")
        << answer.value().streamFinal;
    EXPECT_LE(testsupport::wordErrorRate(phrase, answer.value().text), 0.3) << answer.value().text;
    EXPECT_EQ(stalls, 0);

    importer.request_stop();
    importer.join();
    EXPECT_GE(importAnswers.size(), 1u);
    for (const auto& text : importAnswers) {
        if (!text)
            ADD_FAILURE() << "an import failed: " << text.error().description();
        else
            EXPECT_LE(testsupport::wordErrorRate(importedWords, text.value()), 0.15)
                << "an import did not come back whole: " << text.value();
    }
    EXPECT_EQ(lifecycle->restarts, 0);
}

// Quiet as a microphone gives it: a dither of one step either way, never digital zero.
void dither(std::vector<std::int16_t>& pcm) {
    std::uint32_t state = 12345;
    for (std::int16_t& x : pcm) {
        state = state * 1664525u + 1013904223u;
        const int step = static_cast<int>(state >> 30) - 1;  // -1, 0, 1 or 2: kept to one step
        x = static_cast<std::int16_t>(std::clamp(x + std::clamp(step, -1, 1), -32768, 32767));
    }
}

// The sentences said in turn with the given pauses between them (dithered quiet, or with `noisy` an
// office's hum and keyboard), half a second before the first and a second of quiet after the last.
// `noiseSpans` gets where the noisy pauses lie, in samples.
std::vector<std::int16_t> withPauses(const std::vector<std::vector<std::int16_t>>& spoken,
                                     const std::vector<double>& pauses, bool noisy,
                                     std::vector<std::pair<std::size_t, std::size_t>>& noiseSpans) {
    std::vector<std::int16_t> pcm(8000, 0);
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        pcm.insert(pcm.end(), spoken[i].begin(), spoken[i].end());
        if (i + 1 == spoken.size()) {
            pcm.insert(pcm.end(), 16000, 0);
        } else if (noisy) {
            const auto noise = testsupport::roomNoise(pauses[i % pauses.size()], static_cast<std::uint32_t>(i + 1));
            noiseSpans.emplace_back(pcm.size(), pcm.size() + noise.size());
            pcm.insert(pcm.end(), noise.begin(), noise.end());
        } else {
            pcm.insert(pcm.end(), static_cast<std::size_t>(pauses[i % pauses.size()] * 16000), 0);
        }
    }
    dither(pcm);
    return pcm;
}

// A dictation of sentences with pauses between them: quiet ones, or with `noisy` an office's hum and
// keyboard in them, or with `humDecibels` a steady hum under the whole recording and the speech at
// -20 dB.
struct PausedDictation {
    const char* name;
    std::vector<std::string> sentences;
    std::vector<double> pauses;
    bool noisy = false;
    std::optional<double> humDecibels = std::nullopt;
    std::optional<double> musicDecibels = std::nullopt;  // music in the pauses, the speech at -20 dB
    // A fan spinning up all through the first pause, from -42 dB to this level, and on at it; the
    // speech at -20 dB.
    std::optional<double> fanRisesTo = std::nullopt;
};

// The dictation streamed at speaking pace keeps every word the whole decode of the same recording
// keeps (a word heard otherwise is the live decoder's, not a loss), each sentence is followed by a
// blank, and the final text follows the release at once.
void expectEveryWordKept(const PausedDictation& c) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    std::string failure;
    const auto spoken = saidInTurn(scratch.path, c.sentences, 0.0, failure);
    ASSERT_FALSE(spoken.empty()) << failure;
    std::vector<std::pair<std::size_t, std::size_t>> noiseSpans;
    std::vector<std::int16_t> pcm = withPauses(spoken, c.pauses, c.noisy, noiseSpans);
    if (c.fanRisesTo) {
        pcm = testsupport::underAHum(pcm, -20.0, -90.0);
        const std::size_t from = 8000 + spoken[0].size();
        const auto pause = static_cast<std::size_t>(c.pauses[0] * 16000);
        const std::vector<float> hum = testsupport::humSamples(static_cast<double>(pcm.size()) / 16000.0, 0.0);
        for (std::size_t i = from; i < pcm.size(); ++i) {
            const double rise = std::min(1.0, static_cast<double>(i - from) / static_cast<double>(pause));
            const double gain = std::pow(10.0, (-42.0 + rise * (*c.fanRisesTo + 42.0)) / 20.0);
            pcm[i] =
                static_cast<std::int16_t>(std::clamp(std::lround(pcm[i] + gain * hum[i] * 32767.0), -32768L, 32767L));
        }
        noiseSpans.emplace_back(from, from + pause);
    }
    if (c.humDecibels || c.musicDecibels) {
        // (A hum far below any frame's measure when there is only the music.)
        pcm = testsupport::underAHum(pcm, -20.0, c.humDecibels.value_or(-90.0));
        std::size_t at = 8000;
        for (std::size_t i = 0; i + 1 < spoken.size(); ++i) {
            at += spoken[i].size();
            const auto pause = static_cast<std::size_t>(c.pauses[i % c.pauses.size()] * 16000);
            // Music is fed at speaking pace: the recogniser takes its chords for speech, and hears them
            // as it would in the room.
            if (!c.musicDecibels) noiseSpans.emplace_back(at, at + pause);
            if (c.musicDecibels) {
                const std::vector<float> music =
                    testsupport::musicSamples(static_cast<double>(pause) / 16000.0, *c.musicDecibels);
                for (std::size_t k = 0; k < music.size() && at + k < pcm.size(); ++k) {
                    pcm[at + k] = static_cast<std::int16_t>(
                        std::clamp(std::lround(pcm[at + k] + music[k] * 32767.0f), -32768L, 32767L));
                }
            }
            at += pause;
        }
    }

    testsupport::EngineProcess engine(ORVEL_TEST_ENGINE,
                                      {"ORVEL_SPEECH_BACKEND=pocketsphinx", "HOME=" + scratch.path.string()});
    ASSERT_TRUE(engine.ready());
    LiveStreamRun::Options options;
    options.port = engine.port();
    // The pauses eight times faster than spoken, quiet or noisy: which samples the windows cover
    // is what the pauses test (the engine tells a click or a hum from speech by its frames), not how
    // long the engine waited.
    options.quietSpeedUp = 8.0;
    options.pauses = noiseSpans;
    const auto result = LiveStreamRun::run(pcm, options);
    ASSERT_TRUE(result.started) << result.error.value_or("");
    EXPECT_TRUE(result.complete) << text::join(result.gaps, "; ");

    engineclient::EngineClient::Options clientOptions;
    clientOptions.portCandidates = {engine.port()};
    const auto client =
        engineclient::EngineClient::make(std::make_shared<engineclient::CurlHttpTransport>(), nullptr, clientOptions);
    const auto wholeBegan = std::chrono::steady_clock::now();
    const auto whole = client->transcribe(wavOf(pcm), std::nullopt);
    const double wholeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wholeBegan).count();
    ASSERT_TRUE(whole) << whole.error().description();
    // Once the audio held at the release has reached the engine, the final follows with only the last
    // window's decode: 0.01-0.7 s alone, up to 1.4 s on cores shared with other dictations, where the
    // whole decode of the longest case, which a final waiting for one would cost, takes 3 to 6 s. The
    // held audio's own wait is the live decoder's lag (music on busy cores: 4-9 s); the benchmark
    // measures it, a loaded test machine cannot.
    EXPECT_LE(result.releaseToFinal - result.heldAudioSeconds, 2.5)
        << "release to final " << result.releaseToFinal << " s, of it held audio " << result.heldAudioSeconds
        << " s; whole decode " << wholeSeconds << " s\n"
        << result.finalText;
    if (c.musicDecibels) {
        // Syllables the recogniser makes of the music may come or go; no word said may, nor be heard
        // worse than the whole decode hears it (a word or two of the sentences').
        const std::string said = text::join(c.sentences, " ");
        EXPECT_LE(testsupport::wordsLeftOut(said, result.finalText), testsupport::wordsLeftOut(said, whole.value()) + 1)
            << "whole decode: " << whole.value() << "\nfinal:        " << result.finalText;
        EXPECT_LE(testsupport::wordErrorRate(said, result.finalText),
                  testsupport::wordErrorRate(said, whole.value()) + 0.1)
            << "whole decode: " << whole.value() << "\nfinal:        " << result.finalText;
    } else {
        EXPECT_LE(testsupport::wordsLeftOut(whole.value(), result.finalText), 1u)
            << "whole decode: " << whole.value() << "\nfinal:        " << result.finalText;
    }
    for (const std::string* text : {&result.finalText, &whole.value()}) {
        EXPECT_GE(static_cast<std::size_t>(std::count(text->begin(), text->end(), '.')), c.sentences.size())
            << "a sentence left open: " << *text;
        for (std::size_t i = 1; i + 1 < text->size(); ++i) {
            if ((*text)[i] == '.' && std::isalpha(static_cast<unsigned char>((*text)[i + 1])))
                ADD_FAILURE() << "a sentence glued to the next at char " << i << ": " << *text;
        }
    }
}

const std::vector<std::string> kThreeSentences = {
    "please send a report to michael jackson before friday.",
    "we need twenty five percent more time for the new project.",
    "the team in the north office finished the warehouse two weeks early."};

// A speaker who stops to think keeps every word, quiet pauses or an office's hum and keyboard in them.
TEST(LiveEngineAlone, DictationsWithLongPausesKeepEveryWordTheWholeDecodeKeeps) {
    if (!fs::exists("/usr/share/pocketsphinx/model/en-us")) GTEST_SKIP() << "the recogniser's model is not installed";
    if (!testsupport::commandInstalled("flite")) GTEST_SKIP() << "flite is not installed";
    const PausedDictation cases[] = {
        {"three sentences, 14 s pauses", kThreeSentences, {14.0}},
        // Windows slide past pauses of every length between them.
        {"a run of 3 to 6 s pauses",
         {kMeetingSentences[0], kMeetingSentences[1], kMeetingSentences[2], kMeetingSentences[3], kMeetingSentences[4],
          kMeetingSentences[5], kRunOnSentences[0], kRunOnSentences[1]},
         {4.3, 5.6, 5.4, 3.3, 5.1, 5.0, 4.4}},
        {"three sentences, 10 s pauses of hum and clicks", kThreeSentences, {10.0}, true},
        {"three sentences, 15 s pauses of hum and clicks", kThreeSentences, {15.0}, true},
        {"three sentences, 25 s pauses of hum and clicks", kThreeSentences, {25.0}, true},
    };
    for (const auto& c : cases) expectEveryWordKept(c);
}

// A fan's or a mains hum under the whole dictation, louder than a quiet room's frames of speech (up
// to as loud as the voice, -20 dB): the pauses are heard above the room's own sound, so no sentence
// runs into the next and no window slides past words it never committed. Nor does it where the
// frames cannot tell: a fan spinning up through a pause, louder faster than the room's floor follows
// it, sounds like speech all through, and the words are placed where the live decoder heard them.
TEST(LiveEngineAlone, AHumUnderTheWholeDictationKeepsEveryWordAndEverySentence) {
    if (!fs::exists("/usr/share/pocketsphinx/model/en-us")) GTEST_SKIP() << "the recogniser's model is not installed";
    if (!testsupport::commandInstalled("flite")) GTEST_SKIP() << "flite is not installed";
    const PausedDictation cases[] = {
        {"a 40 s pause under a hum 15 dB below the voice", kThreeSentences, {40.0, 5.0}, false, -35.0},
        {"15 s pauses under a hum 7 dB below the voice", kThreeSentences, {15.0}, false, -27.0},
        {"15 s pauses under a hum as loud as the voice", kThreeSentences, {15.0}, false, -20.0},
        // Windows slide all through it, never at a long pause.
        {"45 s of speech with 0.8 s pauses under a hum 7 dB below the voice",
         {kMeetingSentences[0], kMeetingSentences[1], kMeetingSentences[2], kMeetingSentences[3], kMeetingSentences[4],
          kMeetingSentences[5], kRunOnSentences[0], kRunOnSentences[1], kRunOnSentences[2], kRunOnSentences[3],
          kRunOnSentences[4], kRunOnSentences[6]},
         {0.8},
         false,
         -27.0},
        {"a fan spinning up through a 40 s pause to 2 dB below the voice",
         kThreeSentences,
         {40.0, 5.0},
         false,
         std::nullopt,
         std::nullopt,
         -22.0},
        {"a 40 s pause under a hum 25 dB below the voice", kThreeSentences, {40.0, 5.0}, false, -45.0},
        {"5 s pauses under a hum 15 dB below the voice",
         {kMeetingSentences[0], kMeetingSentences[1], kMeetingSentences[2], kMeetingSentences[3]},
         {5.0},
         false,
         -35.0},
    };
    for (const auto& c : cases) expectEveryWordKept(c);
}

// Music from the next room in a pause: the words after it are all kept.
TEST(LiveEngineAlone, MusicInAPauseLosesNoWordAfterIt) {
    if (!fs::exists("/usr/share/pocketsphinx/model/en-us")) GTEST_SKIP() << "the recogniser's model is not installed";
    if (!testsupport::commandInstalled("flite")) GTEST_SKIP() << "flite is not installed";
    const PausedDictation music{"a 15 s pause of music at -35 dB",
                                {"we need twenty five percent more time for the new project.",
                                 "please bring the sales charts and the sales numbers to the meeting."},
                                {15.0},
                                false,
                                std::nullopt,
                                -35.0};
    expectEveryWordKept(music);
}

// `words` said by `voice` through a microphone: as it is, or (`headset`) a quieter, band-limited
// one, 300-3400 Hz and 14 dB down; half a second of quiet before, a second after.
std::vector<std::int16_t> saidThrough(const fs::path& folder, const std::string& words, const std::string& voice,
                                      bool headset, std::string& failure) {
    const fs::path raw = folder / "voice.wav", heard = folder / "heard.wav";
    if (!testsupport::fliteSpeech(words, raw.string(), voice)) {
        failure = "flite or sox failed for: " + words;
        return {};
    }
    const std::string effects = headset ? " sinc 300-3400 gain -14" : "";
    const std::string command = "sox -D '" + raw.string() + "' '" + heard.string() + "' pad 0.5 1" + effects;
    if (std::system(command.c_str()) != 0) {
        failure = "sox failed: " + command;
        return {};
    }
    auto samples = engine::decoding::wav_io::readMono16k(heard.string());
    if (!samples) {
        failure = "the recording could not be read: " + samples.error().message;
        return {};
    }
    std::vector<std::int16_t> pcm;
    for (float x : samples.value()) pcm.push_back(static_cast<std::int16_t>(std::lround(x * 32767.0f)));
    return pcm;
}

// Each dictation is heard on its own: a recording streamed after dictations in other voices, or
// through another microphone, gives the text a fresh engine gives it.
TEST(LiveEngineAlone, EachDictationIsHeardAsAFreshEngineHearsIt) {
    if (!fs::exists("/usr/share/pocketsphinx/model/en-us")) GTEST_SKIP() << "the recogniser's model is not installed";
    if (!testsupport::fliteAvailable()) GTEST_SKIP() << "flite or sox is not installed";
    Scratch scratch;
    std::string failure;
    const std::string sentence = "please send a report to michael jackson before friday";
    const auto before = {std::pair{std::string("awb"), false}, std::pair{std::string("kal"), false},
                         std::pair{std::string("rms"), false}};
    std::vector<std::vector<std::int16_t>> earlier;
    for (const auto& [voice, headset] : before) {
        earlier.push_back(
            saidThrough(scratch.path, "the team in the north office finished the warehouse", voice, headset, failure));
        ASSERT_FALSE(earlier.back().empty()) << failure;
    }
    const auto headsetSlt = saidThrough(scratch.path, sentence, "slt", true, failure);
    ASSERT_FALSE(headsetSlt.empty()) << failure;

    const auto streamed = [&](const std::vector<std::vector<std::int16_t>>& first) {
        testsupport::EngineProcess engine(ORVEL_TEST_ENGINE,
                                          {"ORVEL_SPEECH_BACKEND=pocketsphinx", "HOME=" + scratch.path.string()});
        EXPECT_TRUE(engine.ready());
        LiveStreamRun::Options options;
        options.port = engine.port();
        for (const auto& pcm : first) {
            const auto result = LiveStreamRun::run(pcm, options);
            EXPECT_TRUE(result.started && result.complete) << result.error.value_or("");
        }
        const auto result = LiveStreamRun::run(headsetSlt, options);
        EXPECT_TRUE(result.started && result.complete) << result.error.value_or("");
        return result.finalText;
    };
    const std::string fresh = streamed({});
    // The headset is hard to hear, even for a fresh engine; the names come through.
    EXPECT_NE(text::toLower(fresh).find("michael jackson"), std::string::npos) << fresh;
    EXPECT_EQ(streamed(earlier), fresh) << "after dictations in three other voices";
}

#endif

}  // namespace
}  // namespace orvel::livedelivery

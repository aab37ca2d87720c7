// Release to text of streamed dictations beside an import and without one, as the application's
// dictation road meets them: eight 3 s recordings of continuous speech (every rotation of the
// sentences), one of 20 s and one of 50 s (whose windows slide past their committed text: the words
// of its final against the words said tell whether any speech came back twice), each streamed at
// recorder pace through the application's stream client to a real engine of its own, against the
// plain whole-file request of the same recording (sent whole at the release, no stream), in one run.
//
//   taskset -c 0,1 beside_import_bench [--before-engine PATH [--before-road named]] [--engine PATH]
//                                      [--only import|quiet] [--import continuous]
//
// The road at the release: text was typed (something was committed by the release, and the release
// came after the 4 s text-start delay): the streamed road, the time to the stream's final. Nothing
// was typed: the whole-file road. With the engine of this build (after) the recording is sent at the
// release naming its stream, while the stream ends beside it; with --before-engine, an engine built
// before that change, the road as the application ran it then: the stream ended first (at most 2 s of
// wait), then the recording sent whole; with --before-road named, the road of this build (for an earlier
// engine that already answered such a request). "Beside an import": a recording of about ten minutes of speech
// is sent whole again and again while the dictations run, each dictation once its decode runs. With
// --import continuous, the import's speech runs on without pauses, so the recogniser takes it in its
// longest pieces (each takes seconds to decode), as a recorded meeting or talk gives it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/engineclient/engine_client.h"
#include "app/livedelivery/live_stream_run.h"
#include "bench/streaming/spoken_recordings.h"
#include "testsupport/engine_process.h"
#include "testsupport/word_errors.h"
#include "orvel_build_paths.h"

using namespace orvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTextStartDelaySeconds = 4.0;  // the application's default
constexpr double kOldEndWaitSeconds = 2.0;      // how long the road waited for the end before

double since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::shared_ptr<engineclient::EngineClient> clientFor(int port) {
    engineclient::EngineClient::Options options;
    options.portCandidates = {port};
    return engineclient::EngineClient::make(std::make_shared<engineclient::CurlHttpTransport>(), nullptr, options);
}

struct Timing {
    double releaseToText = 0;
    bool typed = false;
    std::string how;  // the engine's word on the whole-file road ("answered", "decoded: ...")
    double wordErrors = 0;
    std::size_t words = 0;  // in the text the application got
    std::size_t said = 0;   // in the recording
    // The streamed road while the speaker talks: when the first words were committed, and the longest
    // stretch between two growths of the committed text before the release (seconds; 0: none).
    double firstCommit = 0;
    double longestQuiet = 0;
};

// The first commit's time and the longest quiet between commits up to the release.
void noteCommits(const livedelivery::LiveStreamRun::Result& result, Timing& timing) {
    double last = -1;
    for (const auto& commit : result.commits) {
        if (commit.at > result.releaseAt) break;
        if (last < 0) {
            timing.firstCommit = commit.at;
        } else {
            timing.longestQuiet = std::max(timing.longestQuiet, commit.at - last);
        }
        last = commit.at;
    }
}

enum class Road { before, after };

// One dictation: streamed at pace, released, and its text as the application gets it.
Timing dictate(const bench::Recording& rec, int port, Road road) {
    const auto client = clientFor(port);
    const std::vector<std::uint8_t> wav = bench::wavBytes(rec.pcm);
    livedelivery::LiveStreamRun::Options options;
    options.port = port;
    std::string committed;
    options.onCommitted = [&committed](double, const std::string& text) { committed = text; };
    Clock::time_point released;
    bool typed = false;
    std::future<std::pair<std::string, std::string>> wholeFile;  // (text, how)
    // The road's stop wait of before: set once the stream's end is in (or when it failed).
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    options.onRelease = [&](const std::optional<std::string>& session) {
        released = Clock::now();
        const double seconds = static_cast<double>(rec.pcm.size()) / 16000.0;
        typed = !committed.empty() && seconds >= kTextStartDelaySeconds;
        if (typed) return;
        wholeFile = std::async(std::launch::async, [&, session]() -> std::pair<std::string, std::string> {
            if (road == Road::after && session) {
                auto answer = client->transcribeAfterStream(wav, std::nullopt, *session);
                if (!answer) return {"", answer.error().description()};
                return {answer.value().text, answer.value().streamFinal};
            }
            {
                std::unique_lock lock(mutex);
                changed.wait_for(lock, std::chrono::duration<double>(kOldEndWaitSeconds), [&] { return ended; });
            }
            auto text = client->transcribe(wav, std::nullopt);
            if (!text) return {"", text.error().description()};
            return {text.value(), "sent after the end"};
        });
    };
    const auto result = livedelivery::LiveStreamRun::run(rec.pcm, options);
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    changed.notify_all();
    Timing timing;
    timing.typed = typed;
    noteCommits(result, timing);
    if (typed) {
        timing.releaseToText = result.releaseToFinal;
        timing.how = "streamed";
        timing.wordErrors = testsupport::wordErrorRate(rec.spoken, result.finalText);
        timing.words = testsupport::plainWords(result.finalText).size();
        timing.said = testsupport::plainWords(rec.spoken).size();
        return timing;
    }
    if (!wholeFile.valid()) {
        timing.how = "never released: " + result.error.value_or("?");
        return timing;
    }
    const auto [text, how] = wholeFile.get();
    timing.releaseToText = since(released);
    timing.how = how;
    timing.wordErrors = testsupport::wordErrorRate(rec.spoken, text);
    timing.words = testsupport::plainWords(text).size();
    timing.said = testsupport::plainWords(rec.spoken).size();
    return timing;
}

// The plain whole-file request of the recording: sent whole at the release, no stream.
Timing plain(const bench::Recording& rec, int port) {
    const auto client = clientFor(port);
    const auto began = Clock::now();
    auto text = client->transcribe(bench::wavBytes(rec.pcm), std::nullopt);
    Timing timing;
    timing.releaseToText = since(began);
    timing.how = text ? "decoded" : text.error().description();
    timing.wordErrors = text ? testsupport::wordErrorRate(rec.spoken, text.value()) : 1.0;
    return timing;
}

// An import sent whole again and again until stop(); `decoding()` tells whether one is decoded now.
class ImportLoop {
public:
    ImportLoop(int port, std::vector<std::uint8_t> wav) : port_(port), wav_(std::move(wav)) {
        thread_ = std::thread([this] {
            const auto client = clientFor(port_);
            while (!stopping_) client->transcribe(wav_, std::nullopt);
        });
    }
    // The loop's requests end with the engine: the caller kills it first.
    void join() {
        stopping_ = true;
        thread_.join();
    }
    bool decoding() const {
        httplib::Client health("127.0.0.1", port_);
        auto reply = health.Get("/healthz");
        return reply && reply->body.find("\"audio_s\":") != std::string::npos &&
               reply->body.find("\"audio_s\":0.0") == std::string::npos;
    }

private:
    int port_;
    std::vector<std::uint8_t> wav_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct Row {
    std::string label;
    std::vector<Timing> road, whole;
};

double slowest(const std::vector<Timing>& timings) {
    double worst = 0;
    for (const Timing& t : timings) worst = std::max(worst, t.releaseToText);
    return worst;
}

double median(std::vector<Timing> timings) {
    if (timings.empty()) return 0;
    std::sort(timings.begin(), timings.end(),
              [](const Timing& a, const Timing& b) { return a.releaseToText < b.releaseToText; });
    return timings[timings.size() / 2].releaseToText;
}

// Runs every recording on the engine at `executable`, first without an import, then beside one.
std::vector<Row> measure(const std::string& name, const std::string& executable, Road road, const fs::path& folder,
                         const std::vector<std::pair<std::string, std::vector<bench::Recording>>>& sets,
                         const std::vector<std::uint8_t>& importWav, const std::string& only) {
    std::vector<Row> rows;
    testsupport::EngineProcess engine(executable, {"ORVEL_SPEECH_BACKEND=pocketsphinx", "HOME=" + folder.string()},
                                      (folder / (name + "-engine.log")).string());
    if (!engine.ready()) {
        std::fprintf(stderr, "%s: the engine did not start\n", name.c_str());
        return rows;
    }
    {
        auto client = clientFor(engine.port());
        client->warmUp();
        client->waitForWarmUps();
    }
    for (const bool besideImport : {false, true}) {
        if ((besideImport && only == "quiet") || (!besideImport && only == "import")) continue;
        std::optional<ImportLoop> importing;
        if (besideImport) importing.emplace(engine.port(), importWav);
        for (const auto& [label, recordings] : sets) {
            Row row{name + ", " + (besideImport ? "beside an import" : "no import") + ", " + label, {}, {}};
            for (const bench::Recording& rec : recordings) {
                // The plain request first: right after a stream, an engine of before answered any
                // request of the same recording from that stream's final.
                while (importing && !importing->decoding()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                row.whole.push_back(plain(rec, engine.port()));
                while (importing && !importing->decoding()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                row.road.push_back(dictate(rec, engine.port(), road));
                const Timing& t = row.road.back();
                std::printf(
                    "  %s: road %.2f s (%s, %zu words for %zu said, %.0f%% word errors; first commit %.2f s, "
                    "longest quiet %.2f s) | whole-file request %.2f s\n",
                    row.label.c_str(), t.releaseToText, t.how.c_str(), t.words, t.said, 100.0 * t.wordErrors,
                    t.firstCommit, t.longestQuiet, row.whole.back().releaseToText);
                std::fflush(stdout);
            }
            rows.push_back(std::move(row));
        }
        if (importing) {
            engine.stop(SIGKILL);  // the import in flight ends with it
            importing->join();
        }
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    std::string executable = ORVEL_ENGINE_EXECUTABLE;
    std::string before;
    std::string only;
    bool continuousImport = false;
    Road beforeRoad = Road::before;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--before-road") && !std::strcmp(argv[i + 1], "named")) beforeRoad = Road::after;
        if (!std::strcmp(argv[i], "--engine")) executable = argv[i + 1];
        if (!std::strcmp(argv[i], "--before-engine")) before = argv[i + 1];
        if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
        if (!std::strcmp(argv[i], "--import") && !std::strcmp(argv[i + 1], "continuous")) continuousImport = true;
    }
    char pattern[] = "/tmp/orvel-beside-import-bench-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    const std::vector<std::string> briefText = {
        "the weather is nice today.",
        "please call me back when you have a moment.",
        "we will go for a walk in the park.",
        "the budget for the marketing campaign stays the same as last year.",
        "let us meet again next week.",
        "sales grew by twelve percent while the costs of shipping stayed about the same.",
        "thank you all for your hard work.",
        "send the report to the office manager by thursday.",
    };
    const std::vector<std::string> importText = {
        "good morning everyone and thank you for joining the weekly planning meeting.",
        "first we will look at the numbers from last month and then at the plans for the next quarter.",
        "the team in the north office finished the new warehouse two weeks ahead of time.",
        "we still need to hire three more engineers before the end of the summer.",
        "please send your ideas for the training program to the office manager by thursday.",
        "if you have any questions please write them down and bring them to the next meeting.",
    };
    std::vector<bench::Recording> threes;
    for (std::size_t k = 0; k < briefText.size(); ++k) {
        std::vector<std::string> rotated(briefText.begin() + static_cast<std::ptrdiff_t>(k), briefText.end());
        rotated.insert(rotated.end(), briefText.begin(), briefText.begin() + static_cast<std::ptrdiff_t>(k));
        threes.push_back(bench::speakBriefly(folder, rotated, 3.0, bench::kPauseSeconds));
    }
    const std::vector<bench::Recording> twenty = {
        bench::speakContinuously(folder, briefText, 20.0, bench::kPauseSeconds)};
    const std::vector<bench::Recording> fifty = {
        bench::speakContinuously(folder, briefText, 50.0, bench::kPauseSeconds)};
    // About ten minutes of speech, with pauses or run on, sent whole.
    bench::Recording block = continuousImport ? bench::speakContinuously(folder, importText, 31.0, 0.0)
                                              : bench::speak(folder, importText, 0.8);
    std::vector<std::int16_t> importPcm;
    for (int i = 0; i < 20; ++i) importPcm.insert(importPcm.end(), block.pcm.begin(), block.pcm.end());
    const std::vector<std::uint8_t> importWav = bench::wavBytes(importPcm);
    std::printf("import: %.0f s of speech\n\n", static_cast<double>(importPcm.size()) / 16000.0);
    const std::vector<std::pair<std::string, std::vector<bench::Recording>>> sets = {
        {"3 s (eight)", threes}, {"20 s", twenty}, {"50 s", fifty}};

    std::vector<Row> rows;
    if (!before.empty()) {
        auto measured = measure("before", before, beforeRoad, folder, sets, importWav, only);
        rows.insert(rows.end(), measured.begin(), measured.end());
    }
    auto measured = measure("after", executable, Road::after, folder, sets, importWav, only);
    rows.insert(rows.end(), measured.begin(), measured.end());

    std::printf(
        "\nrelease to text, slowest | median, of the road and of the plain whole-file request; the most words\n"
        "the road's text held against the words said; the latest first commit and the longest quiet between\n"
        "commits before the release:\n");
    for (const Row& row : rows) {
        std::size_t words = 0;
        std::size_t said = 0;
        double firstCommit = 0;
        double longestQuiet = 0;
        for (const Timing& t : row.road) {
            firstCommit = std::max(firstCommit, t.firstCommit);
            longestQuiet = std::max(longestQuiet, t.longestQuiet);
            if (t.said > 0 && (said == 0 || t.words * said > words * t.said)) {
                words = t.words;
                said = t.said;
            }
        }
        std::printf(
            "%-45s road %.2f | %.2f s   whole-file request %.2f | %.2f s   words %zu for %zu   first commit %.2f s, "
            "longest quiet %.2f s\n",
            row.label.c_str(), slowest(row.road), median(row.road), slowest(row.whole), median(row.whole), words, said,
            firstCommit, longestQuiet);
    }
    std::printf("engine logs: %s\n", folder.c_str());
    return 0;
}

// Timings of the live streamed road on the real recogniser: first commit after the start of speech,
// the share of the final text committed by the release (and whether every pause that ended 3 s or
// more before the release had its text committed), the time from the release to the final text,
// and the whole-file decode of the same recording for comparison, with the word error rate of both
// against the words flite spoke.
//
//   taskset -c 0,1 live_stream_bench [--only short|long|brief|continuous|phrases|whole-file-road]
//                                    [--release-after SECONDS] [--engine PATH]
//
// --engine runs another OrvelEngine executable (an earlier build, to compare before and after).
// In the short and long recordings each sentence is followed by a 0.7 s pause; the continuous ones
// (3, 6 and 9 s: "brief", eight recordings of each length; 30 s and 60 s) run their sentences on
// with gaps shorter than any pause. The key is released 0.7 s
// after the last word, or after --release-after seconds (a speaker who lets go at once leaves the
// last words undecoded). "phrases" (only when asked for) streams twenty short spoken commands, each
// its own dictation, and sums their word errors on both roads. "whole-file-road" runs the dictations
// that type nothing by the release (2, 3 and 4 s of continuous speech, eight each, and the phrases).
// Every recording is also sent whole right after its stream ended, as the application sends it when
// nothing was typed (after: answered from the stream's final when the samples are the same), and
// then again (before: decoded whole, as that road did).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

#include "app/engineclient/engine_client.h"
#include "app/text/unicode_text.h"
#include "app/livedelivery/live_stream_run.h"
#include "bench/streaming/spoken_recordings.h"
#include "engine/decoding/wav_io.h"
#include "testsupport/engine_process.h"
#include "orvel_build_paths.h"
#include "testsupport/word_errors.h"

using namespace orvel;
namespace fs = std::filesystem;

namespace {

using bench::kPauseSeconds;
using bench::Recording;
using bench::speak;
using bench::speakBriefly;
using bench::speakContinuously;
using bench::wavBytes;

double loadAverage() {
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

double speechStart(const std::vector<std::int16_t>& pcm) {
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        if (std::abs(pcm[i]) > 1000) return static_cast<double>(i) / 16000.0;
    }
    return 0;
}

std::size_t wordCount(const std::string& t) {
    std::size_t n = 0;
    for (const auto& w : text::split(text::trim(t), " ")) n += w.empty() ? 0 : 1;
    return n;
}

// Word errors summed over several recordings (errors counted as rate times spoken words).
struct ErrorTally {
    double finalErrors = 0, wholeErrors = 0, roadErrors = 0;
    std::size_t words = 0, recordings = 0;
    double worstReleaseToFinal = 0;
    // The application's whole-file road (nothing typed by the release): the stream ended, then the
    // recording sent whole; before, the recording decoded whole at the release.
    double worstRoad = 0, worstBefore = 0;
};

void printTally(const std::string& label, const ErrorTally& tally) {
    const auto rate = [&](double errors) { return 100.0 * errors / static_cast<double>(tally.words); };
    std::printf(
        "%s: %zu recordings, %zu words: word errors final %.1f%% | whole-file %.1f%%; "
        "slowest release to final %.2f s\n",
        label.c_str(), tally.recordings, tally.words, rate(tally.finalErrors), rate(tally.wholeErrors),
        tally.worstReleaseToFinal);
    std::printf(
        "%s: whole-file road (nothing typed by the release), release to text at the slowest: "
        "after %.2f s | before %.2f s; word errors after %.1f%% | before %.1f%% (live final %.1f%%)\n\n",
        label.c_str(), tally.worstRoad, tally.worstBefore, rate(tally.roadErrors), rate(tally.wholeErrors),
        rate(tally.finalErrors));
}

void measure(const char* name, const Recording& rec, int port, ErrorTally* tally = nullptr) {
    const double audio = static_cast<double>(rec.pcm.size()) / 16000.0;
    const double start = speechStart(rec.pcm);
    livedelivery::LiveStreamRun::Options options;
    options.port = port;
    std::optional<std::string> session;
    options.onRelease = [&session](const std::optional<std::string>& id) { session = id; };
    const auto result = livedelivery::LiveStreamRun::run(rec.pcm, options);
    if (!result.started) {
        std::printf("%s: stream did not start: %s\n", name, result.error.value_or("?").c_str());
        return;
    }
    const auto finalChars = text::graphemeCount(result.finalText);
    const auto releaseChars = text::graphemeCount(result.committedAtRelease);
    std::printf("%s: %.1f s of audio, speech from %.2f s (load %.1f)\n", name, audio, start, loadAverage());
    if (result.commits.empty()) {
        std::printf("  first commit: none before the release\n");
    } else {
        std::printf("  first commit: %.2f s after the start of speech\n", result.commits.front().at - start);
    }
    std::printf("  committed at the release: %zu of %zu chars (%.0f%%)\n", releaseChars, finalChars,
                finalChars ? 100.0 * static_cast<double>(releaseChars) / static_cast<double>(finalChars) : 0.0);
    const std::size_t committedWords = wordCount(result.committedAtRelease);
    for (std::size_t i = 0; i + 1 < rec.sentenceEnds.size(); ++i) {
        const double endedBefore = result.releaseAt - rec.sentenceEnds[i];
        if (endedBefore < 3.0) continue;
        std::printf("  pause ending %.1f s before the release: %zu source words before it, %zu words committed — %s\n",
                    endedBefore, rec.wordsBefore[i], committedWords,
                    committedWords + 1 >= rec.wordsBefore[i] ? "covered" : "NOT covered");
    }

    engineclient::EngineClient::Options clientOptions;
    clientOptions.portCandidates = {port};
    auto client =
        engineclient::EngineClient::make(std::make_shared<engineclient::CurlHttpTransport>(), nullptr, clientOptions);
    const auto timed = [&](bool namingTheStream) {
        const auto began = std::chrono::steady_clock::now();
        engineclient::EngineResult<std::string> text = engineclient::EngineFailure::notRunning();
        if (namingTheStream && session) {
            auto answer = client->transcribeAfterStream(wavBytes(rec.pcm), std::nullopt, *session);
            if (answer)
                text = std::move(answer.value().text);
            else
                text = answer.error();
        } else {
            text = client->transcribe(wavBytes(rec.pcm), std::nullopt);
        }
        return std::make_pair(std::move(text),
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    };
    // The whole-file road when nothing was typed by the release, after the stream's end: the recording
    // goes whole naming its stream (the engine answers from the stream's final when the samples are
    // the same; beside_import_bench times the road as the application runs it, the request sent at the
    // release). Sent again without naming it, the recording is decoded whole, as the road did before.
    const auto [road, roadSeconds] = timed(true);
    const auto [whole, wholeSeconds] = timed(false);
    const double roadRelease = result.releaseToFinal + roadSeconds;
    std::printf(
        "  release to final text: %.2f s, of it the held audio %.2f s (complete: %s) | whole-file decode: %.2f s%s\n",
        result.releaseToFinal, result.heldAudioSeconds, result.complete ? "yes" : "no", wholeSeconds,
        whole ? "" : " (failed)");
    std::printf(
        "  whole-file road, release to text: after %.2f s (stream end %.2f s, then the recording %.3f s)%s | "
        "before %.2f s\n",
        roadRelease, result.releaseToFinal, roadSeconds, road ? "" : " (failed)", wholeSeconds);
    const double finalRate = testsupport::wordErrorRate(rec.spoken, result.finalText);
    const double wholeRate = whole ? testsupport::wordErrorRate(rec.spoken, whole.value()) : 1.0;
    const double roadRate = road ? testsupport::wordErrorRate(rec.spoken, road.value()) : 1.0;
    std::printf("  word error rate: final %.1f%% | whole-file %.1f%% | whole-file road %.1f%%\n", 100.0 * finalRate,
                100.0 * wholeRate, 100.0 * roadRate);
    if (tally != nullptr) {
        const std::size_t words = testsupport::plainWords(rec.spoken).size();
        tally->finalErrors += finalRate * static_cast<double>(words);
        tally->wholeErrors += wholeRate * static_cast<double>(words);
        tally->roadErrors += roadRate * static_cast<double>(words);
        tally->words += words;
        ++tally->recordings;
        tally->worstReleaseToFinal = std::max(tally->worstReleaseToFinal, result.releaseToFinal);
        tally->worstRoad = std::max(tally->worstRoad, roadRelease);
        tally->worstBefore = std::max(tally->worstBefore, wholeSeconds);
    }
    std::printf("  final: %s\n", result.finalText.c_str());
    if (whole) std::printf("  whole: %s\n", whole.value().c_str());
    if (road && road.value() != result.finalText) std::printf("  road:  %s\n", road.value().c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    double releaseAfter = kPauseSeconds;
    std::string executable = ORVEL_ENGINE_EXECUTABLE;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
        if (!std::strcmp(argv[i], "--release-after")) releaseAfter = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--engine")) executable = argv[i + 1];
    }
    char pattern[] = "/tmp/orvel-stream-bench-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    const std::vector<std::string> shortText = {
        "please send the quarterly report to michael jackson before friday afternoon so we can review it together.",
        "we need twenty five percent more time to finish the new design.",
        "let us meet again next week and talk about the budget.",
    };
    const std::vector<std::string> longText = {
        "good morning everyone and thank you for joining the weekly planning meeting.",
        "first we will look at the numbers from last month and then at the plans for the next quarter.",
        "sales grew by twelve percent while the costs of shipping stayed about the same.",
        "the team in the north office finished the new warehouse two weeks ahead of time.",
        "we still need to hire three more engineers before the end of the summer.",
        "please send your ideas for the training program to the office manager by thursday.",
        "the customer survey shows that people like the new design but want faster delivery.",
        "we will test a new shipping partner in the spring and report the results in june.",
        "the budget for the marketing campaign stays the same as last year.",
        "if you have any questions please write them down and bring them to the next meeting.",
        "thank you all for your hard work and have a great week.",
    };
    // Sentences of one to four seconds, to make up short continuous dictations.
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
    // The stream settings of this process's environment reach the engine, to try other values.
    std::vector<std::string> environment = {"ORVEL_SPEECH_BACKEND=pocketsphinx", "HOME=" + folder.string()};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "ORVEL_STREAM_", 13) == 0) environment.emplace_back(*e);
    }
    testsupport::EngineProcess engine(executable, environment, (folder / "engine.log").string());
    if (!engine.ready()) {
        std::fprintf(stderr, "the engine did not start (log: %s)\n", (folder / "engine.log").c_str());
        return 1;
    }
    {
        // Loaded and warm, as the application keeps it: the model load is not part of a dictation.
        engineclient::EngineClient::Options clientOptions;
        clientOptions.portCandidates = {engine.port()};
        auto client = engineclient::EngineClient::make(std::make_shared<engineclient::CurlHttpTransport>(), nullptr,
                                                       clientOptions);
        client->warmUp();
        client->waitForWarmUps();
    }
    if (only.empty() || only == "short")
        measure("17 s recording", speak(folder, shortText, releaseAfter), engine.port());
    if (only.empty() || only == "long") measure("60 s recording", speak(folder, longText, releaseAfter), engine.port());
    // The short dictations that type nothing by the release and take the whole-file road: 2, 3 and 4 s
    // of continuous speech (eight recordings each) and the phrases.
    const bool shortRoad = only == "whole-file-road";
    const std::vector<double> briefLengths =
        shortRoad ? std::vector<double>{2.0, 3.0, 4.0} : std::vector<double>{3.0, 6.0, 9.0};
    if (only.empty() || only == "continuous" || only == "brief" || shortRoad) {
        // Each length from every rotation of the sentences (the first starts with the first
        // sentence), its word errors summed over the eight: on a recording of twenty words one word is
        // five points either way.
        for (const double seconds : briefLengths) {
            ErrorTally tally;
            const std::string length = std::to_string(static_cast<int>(seconds)) + " s of continuous speech";
            for (std::size_t k = 0; k < briefText.size(); ++k) {
                std::vector<std::string> rotated(briefText.begin() + static_cast<std::ptrdiff_t>(k), briefText.end());
                rotated.insert(rotated.end(), briefText.begin(), briefText.begin() + static_cast<std::ptrdiff_t>(k));
                const std::string name =
                    length + " (" + std::to_string(k + 1) + " of " + std::to_string(briefText.size()) + ")";
                measure(name.c_str(), speakBriefly(folder, rotated, seconds, releaseAfter), engine.port(), &tally);
            }
            printTally(length, tally);
        }
    }
    if (only == "phrases" || shortRoad) {
        // Short spoken commands and phrases, each its own dictation closed by the speaker's pause.
        const std::vector<std::string> phrases = {
            "please send the report to michael",
            "the last word was wrong",
            "call me when you get home",
            "thanks for the update",
            "see you tomorrow at nine",
            "i will be there in ten minutes",
            "can we move the meeting to friday",
            "sounds good to me",
            "let me know what you think",
            "please review the attached file",
            "the meeting is cancelled",
            "i am running late",
            "what time is dinner",
            "send it to the whole team",
            "book a table for two people",
            "remind me to call my mother",
            "the code is ready for review",
            "we need more time for testing",
            "please call me back",
            "the weather is nice today",
        };
        ErrorTally tally;
        for (const std::string& phrase : phrases) {
            measure(phrase.c_str(), speak(folder, {phrase}, releaseAfter), engine.port(), &tally);
        }
        printTally("phrases", tally);
    }
    if (only.empty() || only == "continuous") {
        measure("30 s of continuous speech", speakContinuously(folder, longText, 30.0, releaseAfter), engine.port());
        measure("60 s of continuous speech", speakContinuously(folder, longText, 60.0, releaseAfter), engine.port());
    }
    engine.stop();
    std::printf("engine log: %s\n", (folder / "engine.log").c_str());
    return 0;
}

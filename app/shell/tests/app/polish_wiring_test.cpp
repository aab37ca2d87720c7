// The threaded polisher dictation control uses: requests run off the main executor one at a time,
// in order, on the runner it is given (a worker only while requests wait); each answer comes back on
// the main executor, and not once the polisher is gone; the frontmost application is the one at the
// time of the request; the preparation hears from the engine who wrote the text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/engineclient/engine_client.h"
#include "app/lexicon/system_lexicon.h"
#include "app/preferences/spoken_language.h"
#include "app/runtime/settings_store.h"
#include "app/shell/wiring/wire_polish.h"

namespace orvel::shell {
namespace {

class RecordingPolisher final : public polish::TextPolisher {
public:
    // What the threaded polisher tells its pipeline of the request's frontmost application.
    std::shared_ptr<ThreadedTextPolisher::FrontmostAtRequest> atRequest =
        std::make_shared<ThreadedTextPolisher::FrontmostAtRequest>();
    polish::PolishOutcome polish(const std::string& transcript) override {
        const int now = ++running;
        overlapped = overlapped || now > 1;
        onMainThread = onMainThread || std::this_thread::get_id() == mainThread;
        seen.push_back(transcript + "@" + atRequest->get().value_or("none"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
        if (transcript == "refuse") return polish::PolishOutcome::rejected(transcript, "the reason");
        if (transcript == "short") return polish::PolishOutcome::skipped(transcript);
        return polish::PolishOutcome::accepted(transcript + "!");
    }
    std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<int> running{0};
    bool overlapped = false, onMainThread = false;
    std::vector<std::string> seen;  // written by the one polisher thread, read after it is done
};

TEST(ThreadedTextPolisherTest, RequestsRunInOrderOffTheMainExecutorAndAnswerOnIt) {
    runtime::MainLoop main;
    auto workers = std::make_shared<runtime::WorkerThreads>();
    auto recording = std::make_shared<RecordingPolisher>();
    std::optional<std::string> frontmost = "org.example.Chat";
    ThreadedTextPolisher polisher(
        recording, main, runtime::WorkerThreads::runner(workers), [&] { return frontmost; }, recording->atRequest);

    std::vector<dictation::PolishOutcome> outcomes;
    bool answeredOffMain = false;
    for (const char* text : {"first", "refuse", "short"}) {
        polisher.polish(text, [&](dictation::PolishOutcome outcome) {
            answeredOffMain = answeredOffMain || std::this_thread::get_id() != recording->mainThread;
            outcomes.push_back(std::move(outcome));
        });
        frontmost = std::nullopt;  // the desktop changes after the first request
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (outcomes.size() < 3 && std::chrono::steady_clock::now() < end) {
        main.runDueTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(outcomes.size(), 3u);
    using Kind = dictation::PolishOutcome::Kind;
    EXPECT_EQ(outcomes[0].kind, Kind::accepted);
    EXPECT_EQ(outcomes[0].text, "first!");
    EXPECT_EQ(outcomes[1].kind, Kind::rejected);
    EXPECT_EQ(outcomes[1].reason, "the reason");
    EXPECT_EQ(outcomes[2].kind, Kind::skipped);
    EXPECT_EQ(outcomes[2].text, "short");
    EXPECT_FALSE(answeredOffMain);
    EXPECT_FALSE(recording->onMainThread);
    EXPECT_FALSE(recording->overlapped);
    EXPECT_EQ(recording->seen, (std::vector<std::string>{"first@org.example.Chat", "refuse@none", "short@none"}));
    workers->drain();
    EXPECT_EQ(workers->runningCount(), 0u) << "a worker idled after the last request";
}

// Keeps the work it is handed, to run it when the test says.
struct RecordingRunner {
    std::vector<std::function<void()>> work;
    runtime::BackgroundRunner runner() {
        return [this](std::function<void()> w) { work.push_back(std::move(w)); };
    }
    void runAll() {
        auto now = std::move(work);
        work.clear();
        for (auto& w : now) w();
    }
};

TEST(ThreadedTextPolisherTest, OneWorkerServesTheWaitingRequestsAndAnswersStopWithThePolisher) {
    runtime::ManualExecutor main;
    RecordingRunner runner;
    auto recording = std::make_shared<RecordingPolisher>();
    std::vector<std::string> answered;
    const auto answer = [&](dictation::PolishOutcome outcome) { answered.push_back(outcome.text); };
    auto polisher = std::make_unique<ThreadedTextPolisher>(recording, main, runner.runner());

    polisher->polish("one", answer);
    polisher->polish("two", answer);
    ASSERT_EQ(runner.work.size(), 1u) << "the second request waits for the first one's worker";
    runner.runAll();
    main.runUntilIdle();
    EXPECT_EQ(answered, (std::vector<std::string>{"one!", "two!"}));
    polisher->polish("three", answer);
    EXPECT_EQ(runner.work.size(), 1u) << "the worker ended with the queue, so a new request starts another";

    // The request ran, but its polisher went before the answer reached the main executor: dropped.
    runner.runAll();
    polisher.reset();
    main.runUntilIdle();
    EXPECT_EQ(answered.size(), 2u);

    // A request still waiting when its polisher goes never runs.
    polisher = std::make_unique<ThreadedTextPolisher>(recording, main, runner.runner());
    polisher->polish("four", answer);
    polisher.reset();
    runner.runAll();
    main.runUntilIdle();
    EXPECT_EQ(recording->seen.size(), 3u);
    EXPECT_EQ(answered.size(), 2u);
}

// An engine on no port at all: its health route answers and its transcription reply is the test's.
class StandInEngine final : public engineclient::HttpTransport {
public:
    std::string transcriptionReply;
    engineclient::HttpResponse perform(const engineclient::HttpRequest& request) override {
        engineclient::HttpResponse response;
        response.status = 200;
        const bool transcription = request.url.find("/v1/audio/transcriptions") != std::string::npos;
        response.body = transcription ? transcriptionReply : R"({"status":"ok","build":"b"})";
        return response;
    }
};

// The preparation of the application's dictations hears from the engine's reply who wrote the text:
// the English recogniser's "um" is its filler under a German or Portuguese speaker's setting, a
// transcription server's "um" is the Portuguese word.
TEST(PolishWiringTest, ThePreparationTakesWhoWroteTheTextFromTheEnginesReply) {
    using preferences::SpokenLanguage;
    runtime::ManualExecutor main;
    auto engine = std::make_shared<StandInEngine>();
    engineclient::EngineClient::Options options;
    options.portCandidates = {1};
    auto client = engineclient::EngineClient::make(engine, nullptr, options);
    struct Case {
        std::vector<SpokenLanguage> spoken;
        std::string reply;
        std::string transcript;
        std::string prepared;
    };
    // The engine's reply carries the English recogniser's words already shaped ("Um okay, sounds good.").
    const Case cases[] = {
        {{SpokenLanguage::pt}, R"({"text":"","recogniser":"english"})", "Um okay, sounds good.", "Okay, sounds good."},
        {{SpokenLanguage::de}, R"({"text":"","recogniser":"english"})", "Um okay, sounds good.", "Okay, sounds good."},
        {{SpokenLanguage::pt},
         R"({"text":"","recogniser":"server"})",
         "Um okay, sounds good.",
         "Um okay, sounds good."},
        {{SpokenLanguage::pt},
         R"({"text":"","recogniser":"server"})",
         "A Ana tem um cachorro.",
         "A Ana tem um cachorro."},
    };
    for (const auto& c : cases) {
        runtime::InMemorySettingsStore defaults, shared;
        preferences::SpokenLanguagePreference::set(c.spoken, defaults);
        auto wiring = PolishWiring::make(
            main, client, nullptr, nullptr, lexicon::SystemLexicon::system(), nullptr, nullptr,
            [](std::function<void()> work) { work(); }, defaults, shared);
        engine->transcriptionReply = c.reply;
        ASSERT_TRUE(client->transcribe({'R', 'I', 'F', 'F'}, std::nullopt)) << c.reply;
        std::optional<std::string> delivered;
        wiring.polisher->polish(c.transcript, [&](dictation::PolishOutcome outcome) { delivered = outcome.text; });
        main.runUntilIdle();
        EXPECT_EQ(delivered, c.prepared) << c.transcript << " / " << c.reply;
    }
}

}  // namespace
}  // namespace orvel::shell

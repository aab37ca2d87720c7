// The threaded polisher dictation control and live delivery use: requests, whole dictations and
// streamed sentences alike, run off the main executor one at a time, in order, on the runner it is
// given (a worker only while requests wait); each answer comes back on the main executor, and not
// once the polisher is gone; the frontmost application is the one at the time of the request.
#include "app/polish/threaded_text_polisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testsupport/eventually.h"

namespace orvel::polish {
namespace {

class RecordingPolisher {
public:
    // What the threaded polisher tells its pipeline of the request's frontmost application.
    std::shared_ptr<ThreadedTextPolisher::FrontmostAtRequest> atRequest =
        std::make_shared<ThreadedTextPolisher::FrontmostAtRequest>();
    PolishOutcome polish(const std::string& transcript) {
        const int now = ++running;
        overlapped = overlapped || now > 1;
        onMainThread = onMainThread || std::this_thread::get_id() == mainThread;
        seen.push_back(transcript + "@" + atRequest->get().value_or("none"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
        if (transcript == "refuse") return PolishOutcome::rejected(transcript, "the reason");
        if (transcript == "short") return PolishOutcome::skipped(transcript);
        return PolishOutcome::accepted(transcript + "!");
    }
    // A streamed sentence, told apart by its prior context.
    PolishOutcome polishSentence(const std::string& sentence, const std::optional<std::string>& priorContext) {
        return polish(sentence + "|" + priorContext.value_or("-"));
    }
    ThreadedTextPolisher::Blocking blocking() {
        return {[this](const std::string& text) { return polish(text); },
                [this](const std::string& sentence, const std::optional<std::string>& priorContext) {
                    return polishSentence(sentence, priorContext);
                }};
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
        recording->blocking(), main, runtime::WorkerThreads::runner(workers), [&] { return frontmost; },
        recording->atRequest);

    std::vector<PolishOutcome> outcomes;
    bool answeredOffMain = false;
    for (const char* text : {"first", "refuse", "short"}) {
        polisher.polish(text, [&](PolishOutcome outcome) {
            answeredOffMain = answeredOffMain || std::this_thread::get_id() != recording->mainThread;
            outcomes.push_back(std::move(outcome));
        });
        frontmost = std::nullopt;  // the desktop changes after the first request
    }
    // A streamed sentence takes the same line, through the pipeline's sentence entry.
    polisher.polishSentence("next", "Before.", [&](PolishOutcome outcome) { outcomes.push_back(std::move(outcome)); });
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            main.runDueTasks();
            return outcomes.size() >= 4;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(2)));
    ASSERT_EQ(outcomes.size(), 4u);
    using Kind = PolishOutcome::Kind;
    EXPECT_EQ(outcomes[0].kind, Kind::accepted);
    EXPECT_EQ(outcomes[0].text, "first!");
    EXPECT_EQ(outcomes[1].kind, Kind::rejected);
    EXPECT_EQ(outcomes[1].reason, "the reason");
    EXPECT_EQ(outcomes[2].kind, Kind::skipped);
    EXPECT_EQ(outcomes[2].text, "short");
    EXPECT_EQ(outcomes[3].text, "next|Before.!");
    EXPECT_FALSE(answeredOffMain);
    EXPECT_FALSE(recording->onMainThread);
    EXPECT_FALSE(recording->overlapped);
    EXPECT_EQ(recording->seen,
              (std::vector<std::string>{"first@org.example.Chat", "refuse@none", "short@none", "next|Before.@none"}));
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
    const auto answer = [&](PolishOutcome outcome) { answered.push_back(outcome.text); };
    auto polisher = std::make_unique<ThreadedTextPolisher>(recording->blocking(), main, runner.runner());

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
    polisher = std::make_unique<ThreadedTextPolisher>(recording->blocking(), main, runner.runner());
    polisher->polish("four", answer);
    polisher.reset();
    runner.runAll();
    main.runUntilIdle();
    EXPECT_EQ(recording->seen.size(), 3u);
    EXPECT_EQ(answered.size(), 2u);
}

}  // namespace
}  // namespace orvel::polish

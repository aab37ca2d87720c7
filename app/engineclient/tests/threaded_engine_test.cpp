// The blocking engine client on owned worker threads: the quit path's drain waits for work in
// flight and refuses new work, and an answer that arrives after its engine is gone posts nothing.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/engineclient/threaded_transcription_engine.h"

namespace orvel::engineclient {
namespace {

// An engine whose transcriptions block until the test lets them go.
class GatedEngine final : public TranscriptionEngine {
public:
    bool isAvailable() override { return true; }
    EngineResult<std::string> transcribe(const std::vector<std::uint8_t>&, const std::optional<std::string>&) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return std::string("heard");
    }
    void waitUntilEntered(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this, count] { return entered_ >= count; });
    }
    void open() {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int entered() {
        std::lock_guard<std::mutex> guard(mutex_);
        return entered_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

TEST(ThreadedTranscriptionEngine, DrainWaitsForTheTranscriptionInFlightThenRefusesNewWork) {
    runtime::ManualExecutor main;
    auto gated = std::make_shared<GatedEngine>();
    auto workers = std::make_shared<runtime::WorkerThreads>();
    auto engine = ThreadedTranscriptionEngine::make(gated, main, workers);
    std::vector<std::string> answers;
    engine->transcribe({1, 2}, std::nullopt, [&](AsyncTranscriptionEngine::TranscriptResult result) {
        answers.push_back(result.ok() ? result.value() : "failed");
    });
    gated->waitUntilEntered(1);
    EXPECT_EQ(workers->runningCount(), 1u);

    auto drained = std::async(std::launch::async, [&] { workers->drain(); });
    // The drain cannot finish while the transcription is blocked in the engine.
    EXPECT_EQ(drained.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gated->open();
    drained.get();
    EXPECT_EQ(workers->runningCount(), 0u);
    main.runUntilIdle();
    EXPECT_EQ(answers, std::vector<std::string>{"heard"});

    // Quitting: new work never starts and is never answered.
    engine->transcribe({1, 2}, std::nullopt,
                       [&](AsyncTranscriptionEngine::TranscriptResult) { answers.push_back("late"); });
    main.runUntilIdle();
    EXPECT_EQ(gated->entered(), 1);
    EXPECT_EQ(answers.size(), 1u);
}

TEST(ThreadedTranscriptionEngine, AnAnswerArrivingAfterItsEngineIsGonePostsNothing) {
    runtime::ManualExecutor main;
    auto gated = std::make_shared<GatedEngine>();
    auto workers = std::make_shared<runtime::WorkerThreads>();
    auto engine = ThreadedTranscriptionEngine::make(gated, main, workers);
    bool answered = false;
    engine->transcribe({1, 2}, std::nullopt, [&](AsyncTranscriptionEngine::TranscriptResult) { answered = true; });
    gated->waitUntilEntered(1);
    engine.reset();
    gated->open();
    workers->drain();
    EXPECT_EQ(main.runUntilIdle(), 0u);
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace orvel::engineclient

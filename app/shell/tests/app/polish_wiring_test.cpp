// The threaded polisher dictation control uses: requests run off the main executor one at a time,
// in order; each answer comes back on the main executor; the frontmost application is the one at
// the time of the request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/shell/wiring/wire_polish.h"

namespace orvel {
namespace {

class RecordingPolisher final : public polish::TextPolisher {
public:
    polish::PolishOutcome polish(const std::string& transcript) override {
        const int now = ++running;
        overlapped = overlapped || now > 1;
        onMainThread = onMainThread || std::this_thread::get_id() == mainThread;
        seen.push_back(transcript + "@" + ThreadedTextPolisher::frontmostAtRequest().value_or("none"));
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
    MainLoop main;
    auto recording = std::make_shared<RecordingPolisher>();
    std::optional<std::string> frontmost = "org.example.Chat";
    ThreadedTextPolisher polisher(recording, main, [&] { return frontmost; });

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
}

}  // namespace
}  // namespace orvel

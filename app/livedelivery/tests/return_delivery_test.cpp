// The return delivery on a manual clock with a scripted active application: it types the held
// text when the dictation's application comes back, once, only into the dictation's field and
// only within its time limit.
#include <gtest/gtest.h>

#include "app/runtime/executor.h"
#include "app/livedelivery/return_delivery.h"

namespace orvel::livedelivery {
namespace {

using namespace std::chrono_literals;

struct Harness {
    runtime::ManualExecutor main;
    std::optional<std::int32_t> active = 7;
    bool appRunning = true;
    int polls = 0;  // looks at the active application
    std::vector<std::string> pasted, lines;
    std::shared_ptr<ReturnDelivery> delivery = ReturnDelivery::make(
        main, {[this](const std::string& t, const std::string&) { pasted.push_back(t); },
               [this] {
                   ++polls;
                   return active;
               },
               [this](const std::string& l) { lines.push_back(l); }, [this](std::int32_t) { return appRunning; }});
    void switchTo(std::int32_t pid) {
        active = pid;
        main.advance(250ms);
    }
};

TEST(ReturnDelivery, PastesOnceWhenTheDictationsAppComesBack) {
    Harness h;
    h.delivery->arm("", 10);
    EXPECT_TRUE(h.lines.empty());
    h.delivery->arm("first", 10);
    h.delivery->arm("rest of it", 10);  // replaces, no dropped line
    h.switchTo(11);
    h.main.advance(2s);
    EXPECT_TRUE(h.pasted.empty());
    h.switchTo(10);
    h.main.advance(299ms);
    EXPECT_TRUE(h.pasted.empty());
    h.main.advance(1ms);
    EXPECT_EQ(h.pasted, std::vector<std::string>{"rest of it"});
    h.switchTo(11);
    h.switchTo(10);
    h.main.advance(1s);
    EXPECT_EQ(h.pasted.size(), 1u);
    EXPECT_EQ(h.lines, (std::vector<std::string>{"return delivery: armed chars=5 (ticket 401)",
                                                 "return delivery: armed chars=10 (ticket 401)",
                                                 "return delivery: pasting chars=10 (ticket 401)"}));
}

TEST(ReturnDelivery, AnAppAlreadyInFrontMustBeActivatedAgain) {
    Harness h;
    h.active = 10;
    h.delivery->arm("text", 10);
    h.main.advance(5s);
    EXPECT_TRUE(h.pasted.empty());
    h.switchTo(3);
    h.switchTo(10);
    h.main.advance(300ms);
    EXPECT_EQ(h.pasted, std::vector<std::string>{"text"});
}

// Every dictation of a run that ends while its application is away gets its own return, also
// after an earlier return was typed or dropped.
TEST(ReturnDelivery, EachLaterArmingIsTypedWhenTheAppComesBackAgain) {
    Harness h;
    const std::vector<std::string> texts = {"first rest", "second rest", "third rest"};
    for (const auto& text : texts) {
        h.switchTo(10);
        h.delivery->arm(text, 10);
        h.switchTo(11);
        h.switchTo(10);
        h.main.advance(1s);
    }
    EXPECT_EQ(h.pasted, texts);

    h.delivery->arm("dropped", 10);
    h.delivery->cancel("a new dictation started");
    h.main.advance(1s);
    h.delivery->arm("after the cancel", 10);
    h.switchTo(11);
    h.switchTo(10);
    h.main.advance(1s);
    EXPECT_EQ(h.pasted.back(), "after the cancel");
    EXPECT_EQ(h.pasted.size(), 4u);
}

// Held text must not go into whatever field has focus long after the dictation.
TEST(ReturnDelivery, DropsTextThatExpiredOrWhoseFieldIsGoneAndOnCancel) {
    {
        Harness h;
        h.delivery->arm("late", 10);
        h.main.advance(runtime::Seconds(ReturnDelivery::kHoldLimitSeconds));
        h.switchTo(10);
        h.main.advance(1s);
        EXPECT_TRUE(h.pasted.empty());
        EXPECT_EQ(h.lines.back(), "return delivery: dropped (held longer than 300 s) — the text is in History");
    }
    {
        // The limit ends the watch itself: the user never comes back, the text does not wait on.
        Harness h;
        h.delivery->arm("never typed", 10);
        h.main.advance(runtime::Seconds(ReturnDelivery::kHoldLimitSeconds) + 250ms);
        EXPECT_FALSE(h.delivery->pending());
        EXPECT_EQ(h.lines.back(), "return delivery: dropped (held longer than 300 s) — the text is in History");
        const int polls = h.polls;
        h.main.advance(10s);
        EXPECT_EQ(h.polls, polls);
    }
    {
        // Its application quit: nothing to wait for.
        Harness h;
        h.delivery->arm("for a closed app", 10);
        h.main.advance(1s);
        h.appRunning = false;
        h.main.advance(250ms);
        EXPECT_FALSE(h.delivery->pending());
        EXPECT_EQ(h.lines.back(), "return delivery: dropped (its app quit) — the text is in History");
        const int polls = h.polls;
        h.main.advance(10s);
        EXPECT_EQ(h.polls, polls);
        h.switchTo(10);
        h.main.advance(1s);
        EXPECT_TRUE(h.pasted.empty());
    }
    {
        Harness h;
        bool sameField = false;
        h.delivery->arm("elsewhere", 10, [&] { return sameField; });
        h.switchTo(10);
        h.main.advance(3s);
        EXPECT_TRUE(h.pasted.empty());
        EXPECT_EQ(h.lines.back(),
                  "return delivery: dropped (the focus is not in the dictation's field) — the text is in History");
    }
    {
        Harness h;
        h.delivery->cancel("a new dictation started");
        EXPECT_TRUE(h.lines.empty());
        h.delivery->arm("text", 10);
        h.delivery->cancel("a new dictation started");
        EXPECT_EQ(h.lines.back(), "return delivery: dropped (a new dictation started) — the text is in History");
        h.switchTo(10);
        h.main.advance(1s);
        EXPECT_TRUE(h.pasted.empty());
    }
}

// The desktop reports the focused field a moment after the window comes back: the text waits for
// its field for a while instead of being dropped at the first look, but not for a newer dictation.
TEST(ReturnDelivery, WaitsForItsFieldToTakeFocusAfterTheActivation) {
    {
        Harness h;
        bool sameField = false;
        h.delivery->arm("held text", 10, [&] { return sameField; });
        h.switchTo(10);
        h.main.advance(1s);
        EXPECT_TRUE(h.pasted.empty());
        sameField = true;  // focus reported 1.25 s after the activation
        h.main.advance(100ms);
        EXPECT_EQ(h.pasted, std::vector<std::string>{"held text"});
        EXPECT_EQ(h.lines.back(), "return delivery: pasting chars=9 (ticket 401)");
    }
    {
        Harness h;
        bool sameField = false;
        h.delivery->arm("older", 10, [&] { return sameField; });
        h.switchTo(10);
        h.main.advance(500ms);
        h.delivery->arm("newer", 12);  // the next dictation, bound elsewhere, ended with held text
        sameField = true;
        h.main.advance(3s);
        EXPECT_TRUE(h.pasted.empty());
        EXPECT_EQ(h.lines.back(),
                  "return delivery: dropped (the focus is not in the dictation's field) — the text is in History");
    }
    // A new key press while the taken text waits for its field (or for its first look) ends the
    // wait: the older text never lands in the middle of the new dictation.
    for (const auto pressedAfter : {500ms, 100ms}) {
        Harness h;
        bool sameField = false;
        h.delivery->arm("older", 10, [&] { return sameField; });
        h.switchTo(10);
        h.main.advance(pressedAfter);
        h.delivery->cancel("a new dictation started");
        sameField = true;
        h.main.advance(3s);
        EXPECT_TRUE(h.pasted.empty());
        EXPECT_EQ(h.lines.back(), "return delivery: dropped (a new dictation started) — the text is in History");
    }
}

}  // namespace
}  // namespace orvel::livedelivery

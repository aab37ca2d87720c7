// The field watch on a virtual clock with a scripted field: joining two deliveries, flushing, the
// 300 s end, harvesting the last sample of a cleared field, and the lines written when nothing could
// be read.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/learning/dictation_edit_observer.h"
#include "testsupport/fake_delivery.h"

namespace orvel::learning {
namespace {

using testsupport::FakeElement;

// The hooks capture this object's address, so a Watch must stay where it was built and not be
// copied.
struct Watch {
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    // Runs on the same clock object as the member above and therefore has to be declared after it.
    runtime::ManualExecutor executor{clock};
    std::shared_ptr<FakeElement> field = testsupport::textField(42, "");
    // A separate pointer to the same element. A test that replaces `field` must set this one too,
    // or the observer goes on resolving the old element.
    delivery::ElementRef focused = field;
    std::string app = "gedit";
    std::optional<std::string> title = "notes";
    std::vector<std::vector<TermCorrection>> delivered;
    std::vector<std::string> lines;
    std::vector<bool> sampledFlags;
    int usedUp = 0;
    bool trusted = true;
    // Declared last so that everything the hooks refer to exists before the observer is made and
    // is destroyed after this reference is dropped.
    std::shared_ptr<DictationEditObserver> observer = DictationEditObserver::make(executor, nullptr, nullptr, hooks());

    Watch() { field->rect = delivery::ScreenFrame{100, 200, 300, 30}; }
    DictationEditObserver::Hooks hooks() {
        DictationEditObserver::Hooks h;
        h.isAccessibilityTrusted = [this] { return trusted; };
        h.frontmostAppName = [this] { return app; };
        h.frontmostWindowTitle = [this] { return title; };
        h.resolveFocusedElement = [this] { return focused; };
        h.deliverCorrections = [this](const auto& c) { delivered.push_back(c); };
        h.logDelivery = [this](const std::string& line) { lines.push_back(line); };
        h.onDeliveryUsedUp = [this] { ++usedUp; };
        // One entry per harvest that reports, so the size of `sampledFlags` counts harvests, and
        // its values tell whether a kept sample was used.
        h.recordDiagnostics = [this](const auto&, const auto&, const auto&, const auto&, bool sampled) {
            sampledFlags.push_back(sampled);
        };
        return h;
    }
    // Pastes at the end of the field, as the paster does, and records the delivery.
    void paste(const std::string& text) {
        // The value is optional, and an unset one means a field that cannot be read. Pasting
        // treats it as empty and makes it readable again.
        const std::string before = field->value.value_or("");
        field->value = before.empty() ? text : before + " " + text;
        observer->recordDelivery(text);
    }
    // Advances through the executor, so sampling that falls due runs on the way. Moving `clock`
    // directly would skip it.
    void seconds(double s) { executor.advance(runtime::Seconds(s)); }
    bool logged(const std::string& needle) const {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& l) { return l.find(needle) != std::string::npos; });
    }
};

TEST(DictationEditObserver, JoinsASecondDeliveryInTheOrderTheFieldShows) {
    struct Case {
        const char* name;
        const char* fieldAfter;  // none: the field as pasted (first, then second)
        std::string baseline;
    };
    const std::string first = "alpha beta gamma delta";
    const std::string second = "epsilon zeta eta theta";
    // Two deliveries of 22 characters joined by a blank give the baseline of 45 in the log line,
    // in either order.
    const std::vector<Case> cases{
        {"as pasted: A", nullptr, first + " " + second},
        {"second moved in front: B", "epsilon zeta eta theta alpha beta gamma delta", second + " " + first},
        {"only the first in the field: a tie keeps A", "alpha beta gamma delta", first + " " + second},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Watch w;
        w.paste(first);
        w.seconds(2);
        if (c.fieldAfter) {
            // The order is decided on the field as it reads at the second delivery.
            w.field->value = c.fieldAfter;
            // Records the delivery without paste(), which would append the second text to a field
            // that is already set to its final reading.
            w.observer->recordDelivery(second);
        } else {
            w.paste(second);
        }
        ASSERT_TRUE(w.observer->pending());
        EXPECT_EQ(w.observer->pending()->pasted, c.baseline);
        EXPECT_TRUE(
            w.logged("learning: earlier dictation still in the field, one watch for both (baseline 45 chars, "
                     "was 22)"));
        EXPECT_EQ(w.usedUp, 0);
        EXPECT_TRUE(w.sampledFlags.empty()) << "a join runs no harvest";
    }
}

TEST(DictationEditObserver, NoJoinAcrossApplicationsOrWhenTheFirstIsGone) {
    Watch w;
    w.paste("hello quick brown fox");
    w.seconds(3);
    w.field->value = "hello Quickbrown fox";
    // Gives the sampler a turn on the edited field before the focus moves away.
    w.seconds(1);
    // The next dictation goes to another application: the first watch is harvested at once.
    w.app = "kate";
    w.field = testsupport::textField(43, "");
    w.focused = w.field;
    w.paste("a second dictation entirely");
    // No time has passed since the second paste, so the harvest of the first watch ran inside
    // recordDelivery itself.
    ASSERT_EQ(w.delivered.size(), 1u);
    ASSERT_EQ(w.delivered[0].size(), 1u);
    EXPECT_EQ(w.delivered[0][0].original, "quick brown");
    EXPECT_EQ(w.delivered[0][0].corrected, "Quickbrown");
    EXPECT_EQ(w.usedUp, 0) << "a flushed watch is not used up";
    EXPECT_EQ(w.observer->pending()->pasted, "a second dictation entirely");
    EXPECT_EQ(w.observer->pending()->app, "kate");
}

TEST(DictationEditObserver, BlankOrUntrustedDeliveriesHarvestTheRunningWatchAndStartNone) {
    for (bool blank : {true, false}) {
        SCOPED_TRACE(blank ? "blank" : "untrusted");
        Watch w;
        w.paste("hello quick brown fox");
        w.seconds(2);
        // No time passes after this edit, so no periodic sample can hold it. That a correction is
        // still delivered shows the harvest reads the field itself at that moment, also when trust
        // has just been withdrawn.
        w.field->value = "hello Quickbrown fox";
        if (!blank) w.trusted = false;
        w.observer->recordDelivery(blank ? " \n\t" : "more words here now");
        EXPECT_FALSE(w.observer->isWatching());
        EXPECT_EQ(w.delivered.size(), 1u);
        EXPECT_EQ(w.usedUp, 0);
    }
}

TEST(DictationEditObserver, EndsAfterThreeHundredSecondsAndCallsUsedUpOnce) {
    Watch w;
    w.paste("two words");  // fewer than 4 tokens: any field text holds it
    w.seconds(299);
    EXPECT_TRUE(w.observer->isWatching());
    // Six words that share nothing with the delivery. They would end the watch of a longer
    // dictation, so only the time limit can end this one.
    w.field->value = "something else entirely different now";
    w.seconds(1);
    EXPECT_TRUE(w.observer->isWatching()) << "a short delivery is held by any field text";
    // The watch is still running at exactly 300 s, as checked above, so the end is looked for a
    // little later, at 305 s.
    w.seconds(5);
    EXPECT_FALSE(w.observer->isWatching());
    EXPECT_EQ(w.usedUp, 1);
    ASSERT_EQ(w.sampledFlags.size(), 1u);
    // Goes far past the end to show that nothing fires a second time, and the executor must then
    // hold no delayed task that would keep sampling.
    w.seconds(600);
    EXPECT_EQ(w.usedUp, 1);
    EXPECT_EQ(w.executor.pendingDelayedCount(), 0u);
}

TEST(DictationEditObserver, AClearedFieldHarvestsItsLastSample) {
    Watch w;
    w.paste("hello quick brown fox");
    w.seconds(1);
    w.field->value = "hello Quickbrown fox";
    // This sample has to be taken before the field is cleared; it is the only copy of the edit
    // once the value is gone.
    w.seconds(1);
    EXPECT_EQ(w.observer->lastEditedFieldFrame(), (delivery::ScreenFrame{100, 200, 300, 30}));
    // Empty but readable, as when a message is sent, unlike the unset value used below for an
    // unreadable field.
    w.field->value = "";
    w.seconds(1);
    EXPECT_FALSE(w.observer->isWatching());
    EXPECT_EQ(w.usedUp, 1);
    ASSERT_EQ(w.sampledFlags.size(), 1u);
    // True means the harvest worked on the kept sample. The 20 edited characters in the log line
    // are those of "hello Quickbrown fox", not the 0 of the cleared field.
    EXPECT_TRUE(w.sampledFlags[0]);
    ASSERT_EQ(w.delivered.size(), 1u);
    EXPECT_EQ(w.delivered[0][0].corrected, "Quickbrown");
    EXPECT_TRUE(
        w.logged("learning: harvest in gedit pasted=21 edited=20 sampled=true, 1 candidate(s), 1 accepted, 0 refused"));
}

TEST(DictationEditObserver, AFieldThatNoLongerHoldsTheDictationEndsTheWatch) {
    Watch w;
    // Six tokens, enough for the check that the field still holds the dictation; below four it
    // would accept any text.
    w.paste("the quick brown fox jumps over");
    w.seconds(1);
    w.field->value = "completely unrelated text typed by the user here";
    w.seconds(1);
    EXPECT_FALSE(w.observer->isWatching());
    EXPECT_EQ(w.usedUp, 1);
    EXPECT_TRUE(w.delivered.empty());
}

TEST(DictationEditObserver, SaysWhyNothingCouldBeLearned) {
    {
        SCOPED_TRACE("a field that cannot be read");
        Watch w;
        w.paste("hello quick brown fox");
        // Unset rather than empty: the read itself fails, and with no sample taken yet there is
        // nothing to fall back on.
        w.field->value.reset();
        w.seconds(1);
        EXPECT_FALSE(w.observer->isWatching());
        EXPECT_TRUE(
            w.logged("learning: not learned in gedit -- the field could not be read back; corrections made in "
                     "this field cannot reach the dictionary (ticket 96)"));
    }
    {
        SCOPED_TRACE("no field ever found, last refusal quoted");
        Watch w;
        w.focused = nullptr;
        w.paste("hello quick brown fox");
        w.seconds(10);
        EXPECT_EQ(w.observer->lastWatchRefusal(), WatchRefusal::noFocusedElement);
        // Changes the reason for refusal while the watch still searches for a field. The final
        // line must quote this latest reason, yet name gedit, where the text was delivered.
        w.app = "firefox";
        w.seconds(300);
        EXPECT_FALSE(w.observer->isWatching());
        EXPECT_EQ(w.usedUp, 1);
        EXPECT_TRUE(
            w.logged("learning: not learned in gedit -- no readable field appeared (last refusal: he had "
                     "switched to another app); corrections made in this field cannot reach the dictionary "
                     "(ticket 96)"));
    }
    {
        SCOPED_TRACE("a field that appears later is watched");
        Watch w;
        w.focused = nullptr;
        w.paste("hello quick brown fox");
        w.seconds(3);
        // The search is repeated while the watch runs, so a field that gains focus after 3 s is
        // picked up at the next try and the earlier refusal is cleared.
        w.focused = w.field;
        w.seconds(1);
        ASSERT_TRUE(w.observer->pending());
        EXPECT_EQ(w.observer->pending()->element, w.field);
        EXPECT_FALSE(w.observer->lastWatchRefusal());
    }
}

TEST(DictationEditObserver, AWatchOlderThanHalfAnHourLearnsNothing) {
    Watch w;
    w.paste("hello quick brown fox");
    // A correction that would normally be learned, so the empty result below can only come from
    // the age of the watch.
    w.field->value = "hello Quickbrown fox";
    // One second over the 1,800 s limit. The 300 s end never gets to run here, so the harvest has
    // to check the age on its own before it reads anything into the field.
    w.clock->advance(std::chrono::seconds(1801));  // the clock moves without the sampler (a suspended machine)
    EXPECT_TRUE(w.observer->harvestCorrections().empty());
    EXPECT_FALSE(w.observer->isWatching());
}

}  // namespace
}  // namespace orvel::learning

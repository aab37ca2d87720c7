// The window kit's models on a virtual clock: help popovers and the line-break glue of their
// explanations, the modal card's frame and replacement, and the sidebar and icon-button looks.
#include <gtest/gtest.h>

#include <any>

#include "app/windowkit/info_popover_coordinator.h"
#include "app/windowkit/shell_metrics.h"
#include "app/windowkit/shell_modal_host.h"

namespace orvel::windowkit {
namespace {

using namespace std::chrono;

// A coordinator on a hand-driven clock, with 300 ms before a hover opens a popover and 150 ms of
// grace before it closes. The executor and the counters are declared first because the coordinator
// is built from them.
struct PopoverFixture {
    runtime::ManualExecutor main;
    int installs = 0, removals = 0;
    std::shared_ptr<InfoPopoverCoordinator> coordinator =
        InfoPopoverCoordinator::make(main, milliseconds(300), milliseconds(150), [this] {
            // Installing the monitors returns the function that removes them, so the two counters
            // show whether each install was paired with a removal. Both lambdas capture this
            // fixture's address, so it must not be copied or moved.
            ++installs;
            return [this] { ++removals; };
        });
    std::optional<std::string> shown() const { return coordinator->shown(); }
};

TEST(InfoPopoverCoordinatorTest, HoverOpensAfterTheDelayAndClosesAfterTheGrace) {
    PopoverFixture f;
    f.coordinator->buttonHover("a", true);
    // One millisecond short of the 300 ms delay; the next single step reaches it exactly.
    f.main.advance(milliseconds(299));
    EXPECT_FALSE(f.shown());
    f.main.advance(milliseconds(1));
    EXPECT_EQ(f.shown(), "a");
    EXPECT_EQ(f.installs, 1);
    // Leaving and coming back within the grace keeps it.
    f.coordinator->buttonHover("a", false);
    f.main.advance(milliseconds(100));
    f.coordinator->buttonHover("a", true);
    // Only 100 ms of the 150 ms grace had passed when the pointer came back. Had the return not
    // cancelled the pending close, it would fall due within these 500 ms.
    f.main.advance(milliseconds(500));
    EXPECT_EQ(f.shown(), "a");
    // Into the popover: open until the pointer leaves it for the grace.
    f.coordinator->buttonHover("a", false);
    // No time passes between leaving the button and entering the popover, so the grace is still
    // running when the popover takes over the hover.
    f.coordinator->popoverHover(true);
    f.main.advance(seconds(2));
    EXPECT_EQ(f.shown(), "a");
    f.coordinator->popoverHover(false);
    // Exactly the grace: the popover closes at 150 ms, not after it.
    f.main.advance(milliseconds(150));
    EXPECT_FALSE(f.shown());
    EXPECT_EQ(f.removals, 1);
}

TEST(InfoPopoverCoordinatorTest, PassingOverOpensNothing) {
    PopoverFixture f;
    f.coordinator->buttonHover("a", true);
    // The pointer leaves 100 ms before the popover is due. The full second that follows would let
    // a pending open fire if leaving had not cancelled it.
    f.main.advance(milliseconds(200));
    f.coordinator->buttonHover("a", false);
    f.main.advance(seconds(1));
    EXPECT_FALSE(f.shown());
    // Nothing shown at the end could also mean opened and closed again; no install rules that out.
    EXPECT_EQ(f.installs, 0);
}

// All rows run on one coordinator, so each starts from the state the row before it left and their
// order matters. For example, resting on b changes nothing while a is pinned, a click on b moves
// the pin there, and a second click on b closes it.
TEST(InfoPopoverCoordinatorTest, TransitionTable) {
    struct Step {
        const char* action;
        std::optional<std::string> shown;
        bool pinned;
    };
    // Each row: an action on the coordinator, then the state it must be in.
    const std::vector<Step> steps = {
        {"click a", "a", true},       {"leave a", "a", true},           {"rest b", "a", true},
        {"click b", "b", true},       {"click b", std::nullopt, false}, {"rest a", "a", false},
        {"click a", "a", true},       {"escape", std::nullopt, false},  {"click a", "a", true},
        {"press on help", "a", true}, {"press in popover", "a", true},  {"press elsewhere", std::nullopt, false},
        {"rest a", "a", false},       {"resign", std::nullopt, false},
    };
    PopoverFixture f;
    for (const Step& step : steps) {
        const std::string action = step.action;
        // An action that matches no branch does nothing, so a misspelt row would merely check the
        // previous state again. The two flags of mousePressed are whether the press is in the
        // popover and whether it is on a help button.
        if (action == "click a")
            f.coordinator->buttonClicked("a");
        else if (action == "click b")
            f.coordinator->buttonClicked("b");
        else if (action == "leave a") {
            // A second is far beyond the 150 ms grace, so a popover that survives this is held by
            // its pin.
            f.coordinator->buttonHover("a", false);
            f.main.advance(seconds(1));
        } else if (action == "rest a" || action == "rest b") {
            const std::string id = action == "rest a" ? "a" : "b";
            // Waits well past the 300 ms delay, so a hover that may open its popover has done so
            // before the state is checked.
            f.coordinator->buttonHover(id, true);
            f.main.advance(seconds(1));
        } else if (action == "escape")
            EXPECT_TRUE(f.coordinator->escapePressed());
        else if (action == "press on help")
            f.coordinator->mousePressed(false, true);
        else if (action == "press in popover")
            f.coordinator->mousePressed(true, false);
        else if (action == "press elsewhere")
            f.coordinator->mousePressed(false, false);
        else if (action == "resign")
            f.coordinator->applicationResignedActive();
        EXPECT_EQ(f.shown(), step.shown) << action;
        EXPECT_EQ(f.coordinator->pinned(), step.pinned) << action;
        EXPECT_EQ(f.coordinator->hasMonitors(), step.shown.has_value()) << "watches only while shown: " << action;
    }
    // The last row left nothing open. The result tells whether the key was used: true in the
    // escape rows above, false here.
    EXPECT_FALSE(f.coordinator->escapePressed()) << "Escape with nothing open passes through";
}

TEST(PopoverOrphanGuardTest, Glued) {
    // The no-break space takes the place of an ordinary space and still shows as one; the word
    // joiner has no width and goes between characters that had nothing between them. In the
    // Chinese case four joiners hold the last five characters together and the first three stay
    // free to break.
    const std::string nbsp = "\u00A0", wj = "\u2060";
    const std::pair<std::string, std::string> cases[] = {
        {"Keep the last word here.", "Keep the last word" + nbsp + "here."},
        {"abc.", "abc."},
        {"...!?",
         "..."
         "!?"},
        {"Supercalifragilistic", "Supercalifragilistic"},
        {"Ends with a space ", "Ends with a space" + nbsp},
        {"我们今天去北京。", "我们今" + std::string("天") + wj + "去" + wj + "北" + wj + "京" + wj + "。"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(PopoverOrphanGuard::glued(text), expected) << text;
}

TEST(ShellModalSizingTest, WindowFractionRoundsAndKeepsMinimums) {
    // For 900 by 600 the fraction gives 783 by 522; rounding matters because the floating-point
    // product may fall just below the whole number. For 700 by 480 it gives 609 by 417.6, both
    // under the minimums, so the card is 640 by 440.
    const auto settings = ShellModalSizing::windowFraction(0.87, 640, 440);
    EXPECT_EQ(settings.frame(900, 600), (ShellModalSizing::CardFrame{783, 522}));
    EXPECT_EQ(settings.frame(700, 480), (ShellModalSizing::CardFrame{640, 440}));
    // A sizing by width alone leaves the height empty instead of taking one from the window.
    EXPECT_EQ(ShellModalSizing::width(560).frame(900, 600), (ShellModalSizing::CardFrame{560, std::nullopt}));
}

TEST(ShellModalHostTest, PresentingReplacesAndDismissClears) {
    ShellModalHost host;
    int changes = 0;
    host.onChange([&] { ++changes; });
    // The body can hold a value of any type, so a plain string is enough here and no view is
    // needed.
    const auto first = host.present(ShellModalSizing::width(560), 0, std::string("microphone"));
    const auto second = host.present(ShellModalSizing::windowFraction(0.87, 640, 440), 0, std::string("settings"));
    EXPECT_NE(first, second);
    ASSERT_TRUE(host.presented());
    EXPECT_EQ(std::any_cast<std::string>(host.presented()->body), "settings");
    host.dismiss();
    EXPECT_FALSE(host.presented());
    host.dismiss();
    // Two presentations and the first dismissal make three changes; dismissing with nothing
    // presented reports none.
    EXPECT_EQ(changes, 3);
}

// A row the pointer rests on shows a fill, the selected row a stronger one that the pointer does not
// change, and any other row none.
TEST(SidebarMetricsTest, TheSelectedRowStandsOutAndHoverOnlyMarksTheOthers) {
    // The first argument is whether the row is selected, the second whether the pointer is on it.
    EXPECT_EQ(SidebarMetrics::rowFill(true, true), SidebarMetrics::rowFill(true, false));
    EXPECT_GT(SidebarMetrics::rowFill(true, false), SidebarMetrics::rowFill(false, true));
    EXPECT_GT(SidebarMetrics::rowFill(false, true), 0.0);
    EXPECT_EQ(SidebarMetrics::rowFill(false, false), 0.0);
}

TEST(ShellIconButtonAppearanceTest, LookTable) {
    using A = ShellIconButtonAppearance;
    // (ground, hovered, pressed, enabled) -> look
    EXPECT_EQ(A::look(false, false, false, true), (A{std::nullopt, 0}));
    // Without a ground only the first value answers the pointer, 1.0 on hover and 0.7 when
    // pressed, and the second stays 0.
    EXPECT_EQ(A::look(false, true, false, true), (A{1.0, 0}));
    EXPECT_EQ(A::look(false, true, true, true), (A{0.7, 0})) << "pressing wins over hovering";
    EXPECT_EQ(A::look(false, true, true, false), (A{std::nullopt, 0})) << "a disabled bare icon stays secondary";
    // With a ground the first value holds at 1.0 and pressing shows in the second, which rises
    // from 0.14 to 0.22.
    EXPECT_EQ(A::look(true, true, false, true), (A{1.0, 0.14}));
    EXPECT_EQ(A::look(true, true, true, true), (A{1.0, 0.22}));
    // Hovered and pressed are both set, so this shows that being disabled overrides them.
    EXPECT_EQ(A::look(true, true, true, false), (A{0.66, 0})) << "disabled: never a ground";
}

}  // namespace
}  // namespace orvel::windowkit

// The floating banner's placement on the screen and the coordinator's one window as it follows the
// banner state: fade in, replace at once, fade out with a new banner getting its own window, the
// placement line, and the window's button running the state's Undo once.
#include <gtest/gtest.h>

#include "app/termbanner/learned_term_banner_coordinator.h"

namespace orvel::termbanner {
namespace {

using Placement = LearnedTermBannerPlacement;

const delivery::ScreenFrame kScreen{0, 24, 1280, 776};  // a panel across the top; the bottom is at 800

TEST(LearnedTermBannerPlacement, BelowTheFieldElseAboveElseAtTheBottomElseOverThePill) {
    struct Case {
        const char* name;
        std::optional<delivery::ScreenFrame> field;
        double pill;
        std::optional<delivery::ScreenFrame> expected;
    };
    const BannerSize size{380, 56};
    const std::vector<Case> cases{
        {"room below: top 10 under the field, centred", delivery::ScreenFrame{300, 200, 400, 30}, 30,
         delivery::ScreenFrame{310, 240, 380, 56}},
        {"clamped to the left edge", delivery::ScreenFrame{0, 200, 100, 30}, 30,
         delivery::ScreenFrame{0, 240, 380, 56}},
        {"clamped to the right edge", delivery::ScreenFrame{1200, 200, 80, 30}, 30,
         delivery::ScreenFrame{900, 240, 380, 56}},
        {"near the bottom: above the field", delivery::ScreenFrame{300, 760, 400, 30}, 30,
         delivery::ScreenFrame{310, 694, 380, 56}},
        {"neither fits: bottom of the visible area", delivery::ScreenFrame{300, 30, 400, 760}, 30,
         delivery::ScreenFrame{310, 744, 380, 56}},
        {"zero-height field: over the pill", delivery::ScreenFrame{300, 200, 400, 0}, 30,
         delivery::ScreenFrame{450, 696, 380, 56}},
        {"field off the screen: over the pill", delivery::ScreenFrame{3000, 200, 400, 30}, 30,
         delivery::ScreenFrame{450, 696, 380, 56}},
        {"no field, negative pill counts 0", std::nullopt, -5, delivery::ScreenFrame{450, 726, 380, 56}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Placement::origin(size, kScreen, c.field, c.pill), c.expected);
    }
    EXPECT_FALSE(Placement::origin({0, 56}, kScreen, std::nullopt, 30));
}

struct FakeWindow final : LearnedTermBannerWindow {
    struct Log {
        std::vector<std::string> events;
    };
    FakeWindow(std::shared_ptr<Log> log, std::string name, delivery::ScreenFrame frame)
        : log(std::move(log)), name(std::move(name)), rect(frame) {}
    delivery::ScreenFrame frame() const override { return rect; }
    BannerSize fittingSize() const override { return {380, 48}; }
    bool isVisible() const override { return visible; }
    void setAlpha(double a) override { log->events.push_back(name + " alpha " + std::to_string(static_cast<int>(a))); }
    void orderFront() override {
        visible = true;
        log->events.push_back(name + " front");
    }
    void fade(double to, double seconds, LearnedTermBannerFadeCurve curve, std::function<void()> completion) override {
        char text[80];
        std::snprintf(text, sizeof text, " fade %.1f %.1fs %s", to, seconds,
                      curve == LearnedTermBannerFadeCurve::easeIn ? "in" : "out");
        log->events.push_back(name + text);
        pendingCompletion = std::move(completion);
    }
    void orderOut() override {
        visible = false;
        log->events.push_back(name + " out");
    }
    std::shared_ptr<Log> log;
    std::string name;
    delivery::ScreenFrame rect;
    bool visible = false;
    std::function<void()> pendingCompletion;
};

TEST(LearnedTermBannerCoordinator, OneWindowPerBannerWithFadesAndThePlacementLine) {
    using namespace std::chrono_literals;
    runtime::ManualExecutor main;
    auto state = ShellLearnedTermBannerState::make(main, 10s);
    auto log = std::make_shared<FakeWindow::Log>();
    std::vector<std::string> lines;
    std::vector<FakeWindow*> made;
    std::vector<std::function<void()>> buttons;
    std::vector<std::string> undone;
    std::optional<delivery::ScreenFrame> field = delivery::ScreenFrame{300, 200, 400, 30};
    LearnedTermBannerCoordinator coordinator(
        state, [] { return 30.7; }, [&] { return field; },
        [&](const ShellLearnedTermBannerState::Banner& b, std::function<void()> undo, double,
            const std::optional<delivery::ScreenFrame>&) {
            auto w = std::make_unique<FakeWindow>(log, b.title, delivery::ScreenFrame{310.6, 240.9, 380, 56});
            made.push_back(w.get());
            buttons.push_back(std::move(undo));
            return w;
        },
        [&](const std::string& l) { lines.push_back(l); });
    const auto offer = [&](const std::string& title, const std::string& label) {
        state->show(title, label, [&undone, title] { undone.push_back(title); });
    };

    offer("first", "Undo");
    EXPECT_EQ(log->events, (std::vector<std::string>{"first alpha 0", "first front", "first fade 1.0 0.3s out"}));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "banner shown frame=380x56 measured=380x48 origin=240 pill=30 anchor=field visible=true");

    // A second banner replaces the first at once, without a fade.
    log->events.clear();
    field.reset();
    offer("second", "Undo");
    EXPECT_EQ(log->events,
              (std::vector<std::string>{"first out", "second alpha 0", "second front", "second fade 1.0 0.3s out"}));
    EXPECT_NE(lines.back().find("anchor=pill"), std::string::npos);

    // Undo on the window clears the banner: it fades out over 0.2 s and is ordered out at the end; a
    // banner during that fade gets its own window. A second press finds nothing left to undo.
    log->events.clear();
    ASSERT_EQ(buttons.size(), 2u);
    buttons[1]();
    buttons[1]();
    EXPECT_EQ(undone, std::vector<std::string>{"second"});
    EXPECT_FALSE(coordinator.isShowing());
    offer("third", "Got it");
    EXPECT_EQ(log->events, (std::vector<std::string>{"second fade 0.0 0.2s in", "third alpha 0", "third front",
                                                     "third fade 1.0 0.3s out"}));
    ASSERT_EQ(made.size(), 3u);
    EXPECT_TRUE(made[1]->visible);
    auto done = std::move(made[1]->pendingCompletion);
    done();  // holds the faded window until the end of the test
    EXPECT_FALSE(made[1]->visible);
    EXPECT_TRUE(made[2]->visible);

    // The state's own timer ends the banner on screen as well.
    log->events.clear();
    main.advance(10s);
    EXPECT_EQ(log->events, std::vector<std::string>{"third fade 0.0 0.2s in"});
    EXPECT_FALSE(coordinator.isShowing());
    auto last = std::move(made[2]->pendingCompletion);
    last();
    EXPECT_FALSE(made[2]->visible);
}

}  // namespace
}  // namespace orvel::termbanner

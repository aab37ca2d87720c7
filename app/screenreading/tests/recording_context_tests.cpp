// Window choice, the budgeted screen read with its read gate, and the capture tasks of a press,
// on a manual executor and a manual background runner.
#include <gtest/gtest.h>

#include "app/screenreading/accessible_text_first_environment.h"
#include "app/screenreading/recording_context.h"
#include "app/screenreading/screen_capture_service.h"
#include "app/screenreading/tests/manual_runner.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/logger.h"
#include "testsupport/log_capture.h"

namespace orvel::screenreading {
namespace {

using namespace std::chrono_literals;
using testing::ManualRunner;
// Stands for the application's own process; windows with this owner must not be chosen.
constexpr std::int32_t kOwnPid = 100;

// Layer 0 and on screen come from the struct's defaults, so a window built here passes the
// service's filter unless its frame has no area, its process is kOwnPid or the test changes a
// field.
ScreenWindow window(std::uint32_t id, std::int32_t pid, ScreenRect frame, std::optional<std::string> title = {},
                    std::optional<std::string> owner = std::string("Editor")) {
    ScreenWindow w;
    w.windowID = id;
    w.ownerProcessID = pid;
    w.ownerName = std::move(owner);
    w.title = std::move(title);
    w.frame = frame;
    return w;
}

TEST(ScreenCaptureServiceChoice, PicksTheFocusWindowByFrameThenTitleThenFirst) {
    const ScreenRect focusFrame{10, 10, 800, 600};
    // This window and the next three each break one filter rule: not on screen, a layer other than
    // 0, the application's own process, no width. Three of them match the focus frame exactly, so
    // only the filter can keep them out.
    auto hidden = window(1, 7, focusFrame);
    hidden.isOnScreen = false;
    auto menu = window(2, 7, focusFrame);
    menu.layer = 1;
    const auto own = window(3, kOwnPid, focusFrame);
    const auto empty = window(4, 7, {10, 10, 0, 600});
    const auto other = window(5, 8, focusFrame, "Other");
    // Off by 1 + 2 + 1 + 0 = 4 from the focus frame, just inside the tolerance; the next one is
    // off by 2 + 2 + 1 + 0 = 5, just outside.
    const auto near4 = window(6, 7, {11, 12, 801, 600}, "Near");
    const auto near5 = window(7, 7, {12, 12, 801, 600}, "Far");
    // One point off in height, and tieB one point off in width: equal distances, so list order has
    // to settle it.
    const auto tieA = window(8, 7, {10, 10, 800, 601});
    const auto tieB = window(9, 7, {10, 10, 801, 600});
    const auto titled = window(10, 7, {0, 0, 100, 100}, "Notes");

    using S = ScreenCaptureService;
    EXPECT_EQ(S::chooseWindow({hidden, menu, own, empty}, FrontmostFocus{7, {}, focusFrame}, kOwnPid), std::nullopt);
    // The window in front belongs to process 8 and has the exact focus frame, yet loses: the
    // process is matched before the frame.
    EXPECT_EQ(S::chooseWindow({other, near5, near4}, FrontmostFocus{7, {}, focusFrame}, kOwnPid), near4);
    EXPECT_EQ(S::chooseWindow({other, near5}, FrontmostFocus{7, {}, focusFrame}, kOwnPid), near5);  // first of its app
    EXPECT_EQ(S::chooseWindow({tieA, tieB}, FrontmostFocus{7, {}, focusFrame}, kOwnPid), tieA);
    // Neither frame is within tolerance, so the title decides, and only because the blanks and the
    // newline around "Notes" are trimmed.
    EXPECT_EQ(S::chooseWindow({near5, titled}, FrontmostFocus{7, std::string("  Notes\n"), focusFrame}, kOwnPid),
              titled);
    // No focus, a focus on the application itself, and a focus on a process without windows all
    // end at the first usable window.
    EXPECT_EQ(S::chooseWindow({other, titled}, std::nullopt, kOwnPid), other);
    EXPECT_EQ(S::chooseWindow({other, titled}, FrontmostFocus{kOwnPid, {}, {}}, kOwnPid), other);
    EXPECT_EQ(S::chooseWindow({other, titled}, FrontmostFocus{42, {}, {}}, kOwnPid), other);
}

TEST(ScreenCaptureServiceFormat, NamesTheWindowAndItsApplication) {
    EXPECT_EQ(ScreenCaptureService::format(window(1, 7, {}, "Doc", std::string("Writer")), {"line one", "line two"}),
              "Active Window: Doc\nApplication: Writer\nWindow Content:\nline one\nline two");
    // With neither title nor owner both labels fall back to "Unknown", and an empty list of lines
    // gives the placeholder text.
    EXPECT_EQ(ScreenCaptureService::format(window(1, 7, {}, std::nullopt, std::nullopt), {}),
              "Active Window: Unknown\nApplication: Unknown\nWindow Content:\nNo text detected via OCR");
    // The owner's name doubles as the window label when the title is missing. A single empty line
    // joins to an empty string, so it counts as no text.
    EXPECT_EQ(ScreenCaptureService::format(window(1, 7, {}, std::nullopt, std::string("Writer")), {""}),
              "Active Window: Writer\nApplication: Writer\nWindow Content:\nNo text detected via OCR");
}

// Stands in for the desktop with one window and one line of text. Tests change its fields between
// or during reads to steer what the service sees.
class FakeScreen final : public ScreenContextEnvironment {
public:
    bool access = true;
    std::vector<ScreenWindow> windows{window(5, 7, {0, 0, 400, 300}, "Notes")};
    std::vector<std::string> lines{"Kubernetes rollout"};
    std::function<void()> duringRecognition;
    // Counts the calls that get through to the desktop, so a read stopped by the gate shows as an
    // unchanged number.
    int recognitions = 0;
    bool hasScreenRecordingAccess() const override { return access; }
    std::optional<FrontmostFocus> focus = FrontmostFocus{7, {}, {}};
    std::optional<FrontmostFocus> frontmostFocus() const override { return focus; }
    ScreenResult<std::vector<ScreenWindow>> onScreenWindows() override { return windows; }
    ScreenResult<std::vector<std::string>> recognizedLines(const ScreenWindow&) override {
        ++recognitions;
        if (duringRecognition) {
            // Moved into a local before it runs, so the hook may set a new duringRecognition
            // without destroying the function that is executing.
            auto during = std::move(duringRecognition);
            during();
        }
        return lines;
    }
};

class ScreenReadTest : public ::testing::Test {
protected:
    // Every call makes a new wrapper around the same gate, as separate screen reads in the
    // application share one.
    std::shared_ptr<ScreenContextEnvironment> poolSafe() {
        return std::make_shared<PoolSafeScreenContextEnvironment>(screen, gate, main.sharedClock());
    }
    // A new service has its own isCapturing_ flag, so two services built here can only be held
    // apart by the shared gate.
    std::shared_ptr<ScreenCaptureService> service() {
        return std::make_shared<ScreenCaptureService>(poolSafe(), 3.0, main, runner.runner(), kOwnPid);
    }

    // Declared ahead of the runner: members are destroyed in reverse order, so jobs still queued
    // go before the executor their services refer to.
    runtime::ManualExecutor main;
    ManualRunner runner;
    std::shared_ptr<ScreenReadGate> gate = std::make_shared<ScreenReadGate>();
    std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
    testsupport::LogCapture logs;
    std::vector<std::string> deliveryLines() const { return logs.events(); }
    std::vector<std::string> contextLines() const { return logs.lines("RecordingContext"); }
};

TEST_F(ScreenReadTest, AnswersTheWindowTextOrNothingOnceTheReadHasEnded) {
    std::vector<std::optional<std::string>> answers;
    auto record = [&answers](std::optional<std::string> a) { answers.push_back(std::move(a)); };

    auto first = service();
    first->captureAndExtractText(record);
    first->captureAndExtractText(record);  // same instance while running: nothing, at once
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::nullopt);
    // Two steps are needed for an answer: the runner does the read, which posts its result, and
    // the main executor then delivers it.
    runner.runAll();
    main.runUntilIdle();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], "Active Window: Notes\nApplication: Editor\nWindow Content:\nKubernetes rollout");

    // The budget runs out while the read still runs: nothing, and only after the read has ended.
    auto slow = service();
    slow->captureAndExtractText(record);
    // Five seconds pass the 3.0 s budget, so the timer fires and decides for no text. The count
    // stays at 2 because the read itself has not run yet.
    main.advance(5s);
    EXPECT_EQ(answers.size(), 2u);
    runner.runAll();
    main.runUntilIdle();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[2], std::nullopt);

    screen->windows.clear();  // no window to read: nothing, without waiting for the budget
    service()->captureAndExtractText(record);
    runner.runAll();
    main.runUntilIdle();
    EXPECT_EQ(answers.size(), 4u);
}

// Where X11 sees no window in front (a native Wayland window), the active window's accessible text
// is read instead, no capture made; with an X11 window in front, or nothing accessible, as before.
TEST_F(ScreenReadTest, WithNoX11WindowInFrontTheActiveWindowsAccessibleTextIsRead) {
    int asked = 0;
    // Captured by reference below, so a later assignment changes what the same environment reports
    // at the next read.
    std::optional<AccessibleWindowText> accessible =
        AccessibleWindowText{42, "gedit", "notes.txt", {"Grafana", "ready"}};
    auto environment = std::make_shared<AccessibleTextFirstEnvironment>(screen, [&] {
        ++asked;
        return accessible;
    });
    // Builds a service, runs its read to the end and returns the answer. Both queues must be
    // drained before returning, because the completion writes to a local variable.
    auto read = [&] {
        std::optional<std::string> answer;
        auto service = std::make_shared<ScreenCaptureService>(
            std::make_shared<PoolSafeScreenContextEnvironment>(environment, gate, main.sharedClock()), 3.0, main,
            runner.runner(), kOwnPid);
        service->captureAndExtractText([&](std::optional<std::string> a) { answer = std::move(a); });
        runner.runAll();
        main.runUntilIdle();
        return answer;
    };
    EXPECT_EQ(read(), "Active Window: Notes\nApplication: Editor\nWindow Content:\nKubernetes rollout");
    EXPECT_EQ(asked, 0) << "an X11 window in front is captured as before";

    // An empty focus is how the fake says that X11 sees no window in front.
    screen->focus.reset();
    EXPECT_EQ(read(), "Active Window: notes.txt\nApplication: gedit\nWindow Content:\nGrafana\nready");
    EXPECT_EQ(asked, 1);
    // The one recognition is the first read's; the accessible text came without a second.
    EXPECT_EQ(screen->recognitions, 1) << "no capture of an X11 window behind it";

    // Accessibility gives nothing (a terminal without it): the X11 road as before.
    accessible = AccessibleWindowText{42, "foot", "foot", {}};
    // Accessible text without lines counts as nothing. With no focus the service then takes the
    // first window in the list, which gives "Notes" again.
    EXPECT_EQ(read(), "Active Window: Notes\nApplication: Editor\nWindow Content:\nKubernetes rollout");
    accessible.reset();
    EXPECT_EQ(read(), "Active Window: Notes\nApplication: Editor\nWindow Content:\nKubernetes rollout");
}

// A native window that gives no accessible text (foot, Chromium without accessibility): the
// desktop's screenshot is read, and only with the user's leave for it; accessibility first always,
// an X11 window in front as before.
TEST_F(ScreenReadTest, AWindowWithoutAccessibleTextIsReadFromTheScreenshotOnlyWithConsent) {
    const std::string x11Answer = "Active Window: Notes\nApplication: Editor\nWindow Content:\nKubernetes rollout";
    // One row of the table: what the desktop offers, the answer expected, and how often the
    // screenshot may be asked for. An expected value of none means the read must end without text.
    struct Case {
        const char* name;
        bool x11InFront;
        std::optional<AccessibleWindowText> accessible;
        bool consent;
        std::optional<std::vector<std::string>> screenshot;
        std::optional<std::string> expected;
        int screenshotsAsked;
    };
    // A window that accessibility can name but not read: its list of lines is empty.
    const AccessibleWindowText foot{42, "foot", "orvel foot field", {}};
    const std::vector<std::string> shot{"Zanzibar Quixotic", "Marmalade"};
    const std::vector<Case> cases = {
        {"textless window, consent", false, foot, true, shot,
         "Active Window: orvel foot field\nApplication: foot\nWindow Content:\nZanzibar Quixotic\nMarmalade", 1},
        {"nothing accessible, consent", false, std::nullopt, true, shot,
         "Active Window: Unknown\nApplication: Unknown\nWindow Content:\nZanzibar Quixotic\nMarmalade", 1},
        {"textless window, no consent", false, foot, false, shot, x11Answer, 0},
        {"accessible text, consent", false, AccessibleWindowText{42, "gedit", "notes.txt", {"Grafana"}}, true, shot,
         "Active Window: notes.txt\nApplication: gedit\nWindow Content:\nGrafana", 0},
        {"X11 window in front, consent", true, foot, true, shot, x11Answer, 0},
        {"the desktop gives no screenshot", false, foot, true, std::nullopt, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen->focus = c.x11InFront ? std::optional(FrontmostFocus{7, {}, {}}) : std::nullopt;
        int asked = 0;
        auto environment = std::make_shared<AccessibleTextFirstEnvironment>(
            screen, [&] { return c.accessible; },
            [&] {
                ++asked;
                return c.screenshot;
            },
            [&] { return c.consent; });
        // A marker no read produces. The last case expects none, and without the marker a
        // completion that was never called would look the same.
        std::optional<std::string> answer = std::string("unanswered");
        auto service = std::make_shared<ScreenCaptureService>(
            std::make_shared<PoolSafeScreenContextEnvironment>(environment, gate, main.sharedClock()), 3.0, main,
            runner.runner(), kOwnPid);
        service->captureAndExtractText([&](std::optional<std::string> a) { answer = std::move(a); });
        runner.runAll();
        main.runUntilIdle();
        EXPECT_EQ(answer, c.expected);
        // Checks the count as well as the text, so a screenshot taken without need or without
        // consent fails the case even when the answer is right.
        EXPECT_EQ(asked, c.screenshotsAsked);
    }
}

TEST_F(ScreenReadTest, ASecondPressWhileAReadRunsIsRefusedByTheGate) {
    std::optional<std::string> secondAnswer = std::string("unset");
    bool secondDone = false;
    // Runs inside the first recognition, at the moment the first read holds the gate.
    screen->duringRecognition = [&] {
        // Moves the shared clock, so the gate reports the first read as 2.0 s old. That is under
        // the 3.0 s budget, so the first read's timer stays out of it.
        main.advance(2s);
        service()->captureAndExtractText([&](std::optional<std::string> a) {
            secondAnswer = std::move(a);
            secondDone = true;
        });
        // The runner takes a job off its queue before running it, so the front job here is the
        // second press's read and not the one in progress.
        runner.runOne();  // the second press's read, while the first still holds the gate
    };
    service()->captureAndExtractText([](std::optional<std::string>) {});
    runner.runOne();
    main.runUntilIdle();
    EXPECT_TRUE(secondDone);
    EXPECT_EQ(secondAnswer, std::nullopt);
    // The refusal came before the wrapped environment was asked, so only the first read reached
    // the fake.
    EXPECT_EQ(screen->recognitions, 1);
    EXPECT_EQ(deliveryLines(),
              (std::vector<std::string>{
                  "context: previous screen read still running after 2.0s, this press skips the screen (ticket 439)"}));
    // The gate opened when the first read ended.
    EXPECT_EQ(gate->enter(main.clock().now()), std::nullopt);
}

TEST_F(ScreenReadTest, CaptureTasksStoreTrimmedResultsUnlessCancelled) {
    auto store = std::make_shared<RecordingContextSnapshotStore>();
    // Holds the callback of the selected-text request, so the test decides when the selection
    // arrives, even after a cancel.
    std::function<void(std::optional<std::string>)> pendingSelection;
    auto selectedText = [&pendingSelection](std::function<void(std::optional<std::string>)> done) {
        pendingSelection = std::move(done);
    };
    RecordingContextCaptureService::Options options{&main, runner.runner(), kOwnPid};
    // The empty second line ends the formatted text with a newline. That makes 76 characters: 20
    // and 19 for the two labels, 15 for the heading, 18 for the text and 4 newlines. The stored
    // text is one shorter after trimming.
    screen->lines = {"Kubernetes rollout", ""};
    auto tasks = RecordingContextCaptureService::startCapture(
        store, selectedText, [] { return std::string("clip "); }, poolSafe(), options);
    ASSERT_EQ(tasks.size(), 3u);
    main.runUntilIdle();
    EXPECT_EQ(store->snapshot().clipboardText, "clip");
    // The clipboard task finishes on the main executor alone, while the selection and the screen
    // read are still open.
    EXPECT_TRUE(tasks[0]->isFinished());
    pendingSelection("  word \n");
    EXPECT_EQ(store->snapshot().selectedText, "word");
    runner.runAll();
    main.runUntilIdle();
    EXPECT_TRUE(tasks[2]->isFinished());
    EXPECT_EQ(store->snapshot().screenText,
              "Active Window: Notes\nApplication: Editor\nWindow Content:\nKubernetes rollout");
    ASSERT_EQ(contextLines().size(), 1u);
    EXPECT_EQ(contextLines()[0], "screen context captured 76 chars in 0.00s");  // counted before trimming

    // A cancelled press writes nothing and logs nothing when its read ends.
    store->updateScreenText(std::nullopt);
    tasks = RecordingContextCaptureService::startCapture(store, selectedText, {}, poolSafe(), options);
    main.runUntilIdle();
    // Cancelled while both the selection and the screen read are pending, so their results arrive
    // at tasks that no longer count.
    for (auto& task : tasks) task->cancel();
    pendingSelection(std::string("late"));
    runner.runAll();
    main.runUntilIdle();
    // Still the word of the first capture: the late selection did not overwrite it.
    EXPECT_EQ(store->snapshot().selectedText, "word");
    EXPECT_EQ(store->snapshot().screenText, std::nullopt);
    EXPECT_EQ(contextLines().size(), 1u);

    // Without consent no window is read, at every press.
    screen->access = false;
    RecordingContextCaptureService::startCapture(store, selectedText, {}, poolSafe(), options);
    main.runUntilIdle();
    // The refusal comes before any work is queued, so the runner holds no job at all.
    EXPECT_TRUE(runner.jobs.empty());
    EXPECT_EQ(contextLines().back(), "screen context skipped: Screen Recording not granted");
}

}  // namespace
}  // namespace orvel::screenreading

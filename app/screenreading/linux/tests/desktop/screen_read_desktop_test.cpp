// Under the test desktop: a real window showing known text is chosen, captured through X11 and read
// back by Tesseract into the "Active Window: …" form, and its terms reach the bias prompt. Under
// headless sway, a native Wayland window's text, which X11 cannot capture, comes through
// accessibility into the same form and the same prompt.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/dictionary/dictionary_bias_source.h"
#include "app/screenreading/linux/system_capture_starter.h"
#include "app/screenreading/linux/x11_screen_context_environment.h"
#include "orvel_build_paths.h"

namespace orvel::screenreading {
namespace {

using namespace std::chrono_literals;
constexpr const char* kTitle = "Orvel screen read check";

// The recogniser's thread limit is read at process start: set it before any test runs.
const bool kSingleThreadedRecognition = [] {
    X11ScreenContextEnvironment::restartWithSingleThreadedRecognitionIfNeeded();
    return true;
}();

struct TextWindow {
    pid_t pid = -1;
    // `platform`: Qt's platform for the window ("wayland" for a native one); empty: the test's own.
    explicit TextWindow(const char* platform = nullptr) {
        pid = fork();
        if (pid == 0) {
            if (platform) setenv("QT_QPA_PLATFORM", platform, 1);
            execl(ORVEL_TEXT_WINDOW_PROGRAM, ORVEL_TEXT_WINDOW_PROGRAM, kTitle, "Kubernetes rollout finished",
                  "Grafana dashboard ready", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~TextWindow() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

class ScreenReadDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        window = std::make_unique<TextWindow>();
        ASSERT_TRUE(waitFor(
            [this] {
                auto windows = environment->onScreenWindows();
                if (!windows) return false;
                for (const auto& w : windows.value())
                    if (w.title == kTitle && w.isOnScreen && w.ownerProcessID == window->pid) return true;
                return false;
            },
            15s))
            << "the text window did not appear";
        std::this_thread::sleep_for(300ms);  // let the first frame paint
    }

    std::shared_ptr<ScreenTextRecognizer> recognizer = std::make_shared<ScreenTextRecognizer>();
    std::shared_ptr<X11ScreenContextEnvironment> environment =
        std::make_shared<X11ScreenContextEnvironment>([] { return true; }, recognizer);
    std::unique_ptr<TextWindow> window;
    runtime::ManualExecutor main;
    std::shared_ptr<runtime::WorkerThreads> workers = std::make_shared<runtime::WorkerThreads>();
};

TEST_F(ScreenReadDesktopTest, AWindowShowingKnownTextIsReadBackIntoTheContextForm) {
    dictionary::DictionaryBiasSource::Dependencies deps;
    deps.mainExecutor = &main;
    deps.runner = runtime::WorkerThreads::runner(workers);
    deps.captureStarter = [this](std::shared_ptr<RecordingContextSnapshotStore> store) {
        RecordingContextCaptureService::Options options{&main, runtime::WorkerThreads::runner(workers),
                                                        static_cast<std::int32_t>(getpid())};
        // A generous budget: the recogniser loads its language data on first use.
        options.captureBudgetSeconds = 30.0;
        return RecordingContextCaptureService::startCapture(
            store, [](std::function<void(std::optional<std::string>)> done) { done(std::nullopt); }, {},
            std::make_shared<PoolSafeScreenContextEnvironment>(environment, std::make_shared<ScreenReadGate>()),
            options);
    };
    auto source = dictionary::DictionaryBiasSource::make(deps, std::nullopt);
    source->beginContextCapture();
    std::optional<std::string> prompt;
    bool composed = false;
    source->composeWholeDictionaryAwaitingContext([&](std::optional<std::string> p) {
        prompt = std::move(p);
        composed = true;
    });
    ASSERT_TRUE(waitFor(
        [&] {
            main.runUntilIdle();
            return composed;
        },
        60s));

    const auto screenText = source->contextStore().snapshot().screenText;
    ASSERT_TRUE(screenText.has_value());
    EXPECT_EQ(screenText->rfind(std::string("Active Window: ") + kTitle + "\nApplication: ", 0), 0u) << *screenText;
    EXPECT_NE(screenText->find("\nWindow Content:\n"), std::string::npos);
    EXPECT_NE(screenText->find("Kubernetes rollout finished"), std::string::npos) << *screenText;
    EXPECT_NE(screenText->find("Grafana dashboard ready"), std::string::npos) << *screenText;
    ASSERT_TRUE(prompt.has_value());
    EXPECT_NE(prompt->find("Kubernetes"), std::string::npos) << *prompt;
    EXPECT_NE(prompt->find("Grafana"), std::string::npos) << *prompt;
}

TEST_F(ScreenReadDesktopTest, ARecognitionPastItsTimeLimitEndsAndFreesTheGate) {
    recognizer->prewarm();  // the limit covers recognition, not loading
    auto hurried = std::make_shared<X11ScreenContextEnvironment>([] { return true; }, recognizer, 1ms);
    const auto gate = std::make_shared<ScreenReadGate>();
    PoolSafeScreenContextEnvironment poolSafe(hurried, gate);
    auto windows = hurried->onScreenWindows();
    ASSERT_TRUE(windows.ok());
    const auto target = std::find_if(windows.value().begin(), windows.value().end(),
                                     [](const ScreenWindow& w) { return w.title == kTitle; });
    ASSERT_NE(target, windows.value().end());
    const auto started = std::chrono::steady_clock::now();
    auto lines = poolSafe.recognizedLines(*target);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    ASSERT_TRUE(lines.ok());
    // Cut short: not every line was read, and the next read may enter.
    EXPECT_LT(lines.value().size(), 2u);
    EXPECT_EQ(gate->enter(runtime::WallTime{}), std::nullopt);
}

// The application's own capture starter, as a key press starts it, with a native Wayland window in
// front: nothing for X11 to capture, so the window's text comes through accessibility. The same
// under each Wayland desktop the suite runs.
void nativeWindowsTextReachesTheBiasPrompt(const std::string& wanted) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != wanted)
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=" << wanted << " scripts/test-desktop";
    TextWindow window("wayland");
    // The compositor gives the new window the focus; X11 then sees none in front.
    ASSERT_TRUE(waitFor(
        [] {
            // An application's window (one with a class): GNOME 48 names its own bare focus holder.
            FILE* pipe = popen(
                "w=$(xdotool getactivewindow 2>/dev/null) && xprop -id \"$w\" WM_CLASS 2>/dev/null | grep =", "r");
            char buffer[64] = {0};
            const bool any = pipe && fgets(buffer, sizeof buffer, pipe) != nullptr;
            if (pipe) pclose(pipe);
            return !any;
        },
        10s));
    runtime::ManualExecutor main;
    auto workers = std::make_shared<runtime::WorkerThreads>();
    runtime::InMemorySettingsStore defaults;
    defaults.set("ScreenContextConsentGranted", true);
    dictionary::DictionaryBiasSource::Dependencies deps;
    deps.mainExecutor = &main;
    deps.runner = runtime::WorkerThreads::runner(workers);
    deps.captureStarter = systemCaptureStarter(
        main, [](std::function<void(std::optional<std::string>)> done) { done(std::nullopt); },
        runtime::WorkerThreads::runner(workers), defaults, std::make_shared<ScreenReadGate>(),
        std::make_shared<ScreenTextRecognizer>());
    // The window's accessible tree comes up a moment after it maps: read until it answers.
    std::optional<std::string> screenText, prompt;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor(
        [&] {
            auto source = dictionary::DictionaryBiasSource::make(deps, std::nullopt);
            source->beginContextCapture();
            bool composed = false;
            source->composeWholeDictionaryAwaitingContext([&](std::optional<std::string> p) {
                prompt = std::move(p);
                composed = true;
            });
            while (!composed) {
                main.runUntilIdle();
                std::this_thread::sleep_for(5ms);
            }
            screenText = source->contextStore().snapshot().screenText;
            return screenText && screenText->find("Grafana") != std::string::npos;
        },
        20s))
        << screenText.value_or("(no screen text)");
    std::fprintf(stderr, "screen text through accessibility after %.2f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // The window is one label, which accessibility names by its text.
    EXPECT_EQ(screenText->rfind("Active Window: Kubernetes rollout finished\nApplication: "
                                "orvel_screenreading_text_window\nWindow Content:\n",
                                0),
              0u)
        << *screenText;
    EXPECT_NE(screenText->find("Kubernetes rollout finished"), std::string::npos) << *screenText;
    ASSERT_TRUE(prompt.has_value());
    EXPECT_NE(prompt->find("Kubernetes"), std::string::npos) << *prompt;
    EXPECT_NE(prompt->find("Grafana"), std::string::npos) << *prompt;
}

TEST(ScreenReadWaylandDesktopTest, UnderSwayANativeWindowsTextReachesTheBiasPrompt) {
    nativeWindowsTextReachesTheBiasPrompt("sway");
}

TEST(ScreenReadWaylandDesktopTest, UnderKWinANativeWindowsTextReachesTheBiasPrompt) {
    nativeWindowsTextReachesTheBiasPrompt("kwin");
}

TEST(ScreenReadWaylandDesktopTest, UnderGnomeANativeWindowsTextReachesTheBiasPrompt) {
    nativeWindowsTextReachesTheBiasPrompt("gnome");
}

TEST_F(ScreenReadDesktopTest, TheFocusNamesTheTextWindow) {
    const auto focus = environment->frontmostFocus();
    ASSERT_TRUE(focus.has_value());
    EXPECT_EQ(focus->processID, window->pid);
    EXPECT_EQ(focus->windowTitle, kTitle);
    ASSERT_TRUE(focus->windowFrame.has_value());
    EXPECT_GT(focus->windowFrame->width, 100);
}

}  // namespace
}  // namespace orvel::screenreading

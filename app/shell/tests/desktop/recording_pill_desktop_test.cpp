// The recording indicator in the application on a test desktop, with the test recogniser held for
// a few seconds per transcription so each stage stays on screen long enough to see: the pill shows
// during the launch check and while the recording key is held, centred 12 pixels above the bottom
// of the work area and above other windows; its tiles discard and confirm without taking the focus
// from the user's field; Escape once shows its hint and twice discards; digital silence brings the
// problem bubble, whose close button hides the indicator; without a microphone a press brings the
// no-microphone bubble; a screen reader hears the recording begin, each problem with its text and the
// text's landing.
// Screenshots of each state go to the build's screenshots folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "testsupport/accessibility_tree.h"
#include "testsupport/alert_listener.h"
#include "testsupport/field_window.h"
#include "orvel_build_paths.h"
#include "testsupport/shell_command.h"
#include "testsupport/shell_program.h"
#include "testsupport/sound_server.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using orvel::testsupport::commandOutput;
using FieldWindow = orvel::testsupport::QtFieldWindow;
using orvel::testsupport::recordingKey;
using orvel::testsupport::sh;
using namespace std::chrono_literals;

constexpr const char* kPillTitle = "Orvel recording indicator";
constexpr int kGap = 12;  // pixels between the indicator and the bottom of the work area

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return orvel::testsupport::eventually(done, limit);
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

void screenshot(const std::string& name) { orvel::testsupport::screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, name); }

struct Geometry {
    long window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

// The indicator's window while it is mapped.
std::optional<Geometry> pillWindow() {
    const std::string id =
        commandOutput(std::string("xdotool search --onlyvisible --name '") + kPillTitle + "' 2>/dev/null | head -1");
    if (id.empty()) return std::nullopt;
    Geometry g;
    g.window = std::atol(id.c_str());
    std::istringstream lines(commandOutput("xdotool getwindowgeometry --shell " + std::to_string(g.window)));
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g.x = value;
        if (key == "Y") g.y = value;
        if (key == "WIDTH") g.width = value;
        if (key == "HEIGHT") g.height = value;
    }
    return g;
}

std::pair<int, int> screenSize() {
    int width = 0, height = 0;
    std::istringstream(commandOutput("xdotool getdisplaygeometry")) >> width >> height;
    return {width, height};
}

// The desktop's one screen split into two monitors side by side, as a laptop on its dock shows
// them, for as long as this lives; the right one is unplugged and plugged in again as an undocked
// laptop loses it.
class TwoMonitors {
public:
    TwoMonitors() {
        std::tie(width_, height_) = screenSize();
        std::istringstream(commandOutput("xrandr | awk '/ connected/ {print $1; exit}'")) >> output_;
        split_ = !output_.empty() &&
                 sh("xrandr --setmonitor orvel-left " + area(0) + " " + output_ + " >/dev/null 2>&1") == 0 &&
                 plugRightIn();
    }
    ~TwoMonitors() {
        unplugRight();
        sh("xrandr --delmonitor orvel-left >/dev/null 2>&1");
    }
    bool split() const { return split_; }
    bool unplugRight() { return sh("xrandr --delmonitor orvel-right >/dev/null 2>&1") == 0; }
    bool plugRightIn() { return sh("xrandr --setmonitor orvel-right " + area(half()) + " none >/dev/null 2>&1") == 0; }
    int half() const { return width_ / 2; }
    bool onLeft(const Geometry& g) const { return g.x >= 0 && g.x + g.width <= half(); }
    bool onRight(const Geometry& g) const { return g.x >= half() && g.x + g.width <= width_; }

private:
    // Half the screen from `x`, in xrandr's width/mm x height/mm + x + y.
    std::string area(int x) const {
        return std::to_string(half()) + "/" + std::to_string(half() / 4) + "x" + std::to_string(height_) + "/" +
               std::to_string(height_ / 4) + "+" + std::to_string(x) + "+0";
    }
    int width_ = 0, height_ = 0;
    std::string output_;
    bool split_ = false;
};

long focusedWindow() { return std::atol(commandOutput("xdotool getwindowfocus 2>/dev/null").c_str()); }

// Top-level windows from the bottom of the stack to the top (xwininfo lists the top first).
std::vector<long> stackingOrder() {
    std::vector<long> order;
    std::istringstream lines(commandOutput("xwininfo -root -children"));
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("0x");
        if (at == std::string::npos || line.find("child") != std::string::npos) continue;
        order.push_back(std::strtol(line.c_str() + at, nullptr, 16));
    }
    std::reverse(order.begin(), order.end());
    return order;
}

// The root's child that holds `window`: the window itself, or the frame a window manager put it in.
long topLevelOf(long window) {
    for (int depth = 0; depth < 8; ++depth) {
        const std::string tree = commandOutput("xwininfo -tree -id " + std::to_string(window));
        const auto root = tree.find("Root window id: ");
        const auto parent = tree.find("Parent window id: ");
        if (root == std::string::npos || parent == std::string::npos) return window;
        const long rootID = std::strtol(tree.c_str() + root + 16, nullptr, 16);
        const long parentID = std::strtol(tree.c_str() + parent + 18, nullptr, 16);
        if (parentID == rootID || parentID == 0) return window;
        window = parentID;
    }
    return window;
}

void click(int x, int y) {
    sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.2 click 1");
}

// The application in a home of its own, as the real application runs (test marker removed), on
// the tone recogniser whose every transcription takes `delay` seconds, on the whole-file road (the
// pill's stages are the same on the streamed road, whose delivery has tests of its own).
class ShellProcess : public orvel::testsupport::ShellProgram {
public:
    ShellProcess(const fs::path& home, const std::string& delay, const std::string& mode = "hold",
                 const std::vector<std::string>& environment = {})
        : ShellProgram(home,
                       R"({"primaryRecordingShortcutMode": ")" + mode +
                           R"(", "InputMode": "wholeDictation", "shell.hasCompletedOnboarding": true, )"
                           R"("shell.onboarding.hasAnsweredUpdateConsent": true, "shell.updateConsentRevision": 2})",
                       withTones(delay, environment)) {}

private:
    static std::vector<std::string> withTones(const std::string& delay, std::vector<std::string> environment) {
        environment.insert(environment.begin(),
                           {"ORVEL_SPEECH_BACKEND=test-tones", "ORVEL_TONES_MODEL_DELAY_S=" + delay});
        return environment;
    }
};

using orvel::testsupport::AlertListener;
using orvel::testsupport::SoundServerWithoutAMicrophone;

class RecordingPillDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
        scratch_ = fs::temp_directory_path() / ("orvel-pill-e2e-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
        // Tone words the test recogniser reads back, with silence around them. The trailing silence
        // makes the recording long beside the recogniser's three-second hold, so a slow transcription
        // on a busy machine never reads as "much slower than usual" and raises a notice.
        const fs::path wav = scratch_ / "tones.wav";
        sh(std::string("'") + ORVEL_ENGINE_TONES + "' '" + wav.string() + "' hello world test >/dev/null");
        speech_ = scratch_ / "tones.raw";
        sh("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + speech_.string() +
           "' pad 0.6 11.0");
        silence_ = scratch_ / "zeros.raw";
        std::ofstream(silence_, std::ios::binary) << std::string(16000 * 2 * 2, '\0');
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    // Holds the recording key while the microphone hears all of `audio`; lets go a second after its
    // end when `release`.
    void speak(const fs::path& audio, bool release = true) {
        if (release) {
            ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(audio));
            return;
        }
        sh("xdotool keydown " + recordingKey());
        orvel::testsupport::PacedMicrophone microphone(audio);
        ASSERT_TRUE(microphone.playing());
        microphone.waitUntilDone();
        std::this_thread::sleep_for(1s);
    }

    fs::path scratch_, speech_, silence_;
};

TEST_F(RecordingPillDesktopTest, ThePillFollowsTheDictationAndItsControlsActWithoutTakingTheFocus) {
    ShellProcess shell(scratch_ / "home", "3");

    // The launch check: the pill is on screen while the engine starts, then leaves.
    ASSERT_TRUE(waitFor(
        [&] {
            return pillWindow().has_value() || shell.deliveryLogText().find("pill stage: idle") != std::string::npos;
        },
        60s))
        << shell.output();
    screenshot("pill-starting.png");
    ASSERT_TRUE(waitFor([&] { return shell.deliveryLogText().find("pill stage: idle") != std::string::npos; }, 60s))
        << shell.deliveryLogText();
    {
        const std::string log = shell.deliveryLogText();
        const auto shown = log.find("pill: on screen");
        ASSERT_NE(shown, std::string::npos) << log;
        EXPECT_LT(shown, log.find("pill stage: idle")) << "shown during the launch check";
    }
    EXPECT_TRUE(waitFor([] { return !pillWindow(); }, 5s)) << "the indicator leaves at idle";

    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    const long fieldFocus = focusedWindow();
    // The field's window stands at the bottom of the screen, where the pill shows: the pill covers its
    // lower half and must stay above it.
    const std::string fieldWindow = std::to_string(fieldFocus);
    sh("xdotool windowmove " + fieldWindow + " 400 690");
    // Its frame's title bar sits where it was asked to: the field itself a little lower.
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string geometry = commandOutput("xdotool getwindowgeometry " + fieldWindow);
            int x = 0, y = 0;
            const auto at = geometry.find("Position: ");
            return at != std::string::npos && std::sscanf(geometry.c_str() + at, "Position: %d,%d", &x, &y) == 2 &&
                   y >= 690;
        },
        5s))
        << commandOutput("xdotool getwindowgeometry " + fieldWindow);

    // Hold the key and speak: the pill is centred, 12 pixels above the bottom, above the field.
    std::jthread speaker([&] { speak(speech_); });
    ASSERT_TRUE(waitFor([&] { return count(shell.deliveryLogText(), "pill stage: listening") == 1; }, 10s))
        << shell.deliveryLogText();
    std::optional<Geometry> pill;
    ASSERT_TRUE(waitFor([&] { return (pill = pillWindow()) && pill->width == 220; }, 5s));
    std::this_thread::sleep_for(1000ms);  // into the tones, so the waveform moves
    screenshot("pill-listening.png");
    const auto [screenWidth, screenHeight] = screenSize();
    EXPECT_EQ(pill->height, 52);
    EXPECT_NEAR(pill->x + pill->width / 2.0, screenWidth / 2.0, 1.0);
    EXPECT_EQ(pill->y + pill->height, screenHeight - kGap);
    const auto order = stackingOrder();
    const auto pillAt = std::find(order.begin(), order.end(), topLevelOf(pill->window));
    const auto fieldAt = std::find(order.begin(), order.end(), topLevelOf(fieldFocus));
    ASSERT_NE(pillAt, order.end()) << "the indicator is not among the top-level windows";
    ASSERT_NE(fieldAt, order.end()) << "the field's window is not among the top-level windows";
    EXPECT_GT(pillAt, fieldAt) << "the indicator is above the field";
    speaker.join();

    // Transcribing: the recogniser holds for three seconds, the progress fill grows.
    ASSERT_TRUE(
        waitFor([&] { return shell.deliveryLogText().find("pill stage: transcribing") != std::string::npos; }, 10s));
    // The shape is checked as soon as the stage is on; the screenshot waits for the fill to grow.
    const auto transcribing = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return (pill = pillWindow()) && pill->width == 112; }, 10s));
    std::this_thread::sleep_until(transcribing + 1500ms);
    screenshot("pill-transcribing.png");
    std::string typed;
    ASSERT_TRUE(waitFor([&] { return !(typed = field.field()).empty(); }, 30s)) << shell.deliveryLogText();
    EXPECT_NE(typed.find("hello world test"), std::string::npos) << typed;
    EXPECT_EQ(focusedWindow(), fieldFocus);
    ASSERT_TRUE(waitFor([&] { return count(shell.deliveryLogText(), "pill stage: idle") == 2; }, 10s))
        << shell.deliveryLogText();

    // A click on the discard tile discards; the field keeps the focus.
    sh("xdotool keydown " + recordingKey());
    ASSERT_TRUE(waitFor([&] { return count(shell.deliveryLogText(), "pill stage: listening") == 2; }, 10s))
        << shell.deliveryLogText();
    ASSERT_TRUE(waitFor([&] { return (pill = pillWindow()) && pill->width == 220; }, 5s));
    const int tileY = pill->y + pill->height - 15;            // the pill's middle
    const int discardX = pill->x + (220 - 112) / 2 + 4 + 11;  // the left tile's middle
    const int confirmX = pill->x + (220 + 112) / 2 - 4 - 11;  // the right tile's middle
    click(discardX, tileY);
    EXPECT_TRUE(waitFor([&] { return shell.deliveryLogText().find("discard: reason=pill") != std::string::npos; }, 5s))
        << shell.deliveryLogText();
    EXPECT_EQ(focusedWindow(), fieldFocus) << "a tile click leaves the focus in the field";
    sh("xdotool keyup " + recordingKey());
    EXPECT_TRUE(waitFor([] { return !pillWindow(); }, 5s));

    // A click on the confirm tile finishes the dictation, and its text lands in the field.
    std::jthread confirmer([&] { speak(speech_, false); });
    ASSERT_TRUE(waitFor([&] { return count(shell.deliveryLogText(), "pill stage: listening") == 3; }, 10s))
        << shell.deliveryLogText();
    confirmer.join();
    click(confirmX, tileY);
    ASSERT_TRUE(waitFor([&] { return count(shell.deliveryLogText(), "pill stage: transcribing") == 2; }, 5s))
        << shell.deliveryLogText();
    sh("xdotool keyup " + recordingKey());
    ASSERT_TRUE(waitFor([&] { return count(field.field(), "hello world test") == 2; }, 30s)) << shell.deliveryLogText();
    EXPECT_EQ(focusedWindow(), fieldFocus);
    ASSERT_TRUE(waitFor([&] { return count(shell.deliveryLogText(), "pill stage: idle") == 4; }, 10s))
        << shell.deliveryLogText();
    ASSERT_TRUE(waitFor([] { return !pillWindow(); }, 5s));

    // Digital silence: the problem bubble; its close button hides the indicator.
    speak(silence_);
    ASSERT_TRUE(waitFor([&] { return (pill = pillWindow()) && pill->width == 280; }, 10s)) << shell.deliveryLogText();
    std::this_thread::sleep_for(300ms);
    screenshot("pill-problem.png");
    click(pill->x + 280 - 7 - 9, pill->y + 16 + 6 + 7 + 9);
    EXPECT_TRUE(waitFor([] { return !pillWindow(); }, 5s)) << "the close button hides the indicator";
}

// A dictation into a terminal, the README's picture of the indicator: xterm at the bottom of the
// screen, where the pill shows over it while Orvel listens, and the words land at its cursor (the
// terminal takes them from the primary selection, so what reaches the program in it is checked).
TEST_F(RecordingPillDesktopTest, OverATerminalThePillListensAndTheWordsLandAtItsCursor) {
    ShellProcess shell(scratch_ / "home", "1");
    ASSERT_TRUE(waitFor([&] { return shell.deliveryLogText().find("pill stage: idle") != std::string::npos; }, 60s))
        << shell.output();
    ASSERT_TRUE(waitFor([] { return !pillWindow(); }, 5s));

    // What the terminal's program reads, as the user would see it typed under their command.
    const fs::path notes = scratch_ / "notes.txt";
    orvel::testsupport::FieldWindow terminal(
        {"xterm", "-T", "xterm", "-geometry", "64x6", "-fa", "Monospace", "-fs", "11", "-e", "sh", "-c",
         "printf '~$ cat > notes.txt\\n'; stty -icanon; exec cat > '" + notes.string() + "'"});
    ASSERT_GT(terminal.pid(), 0);
    std::string window;
    ASSERT_TRUE(waitFor(
        [&] {
            const long id = std::atol(commandOutput("xdotool search --onlyvisible --pid " +
                                                    std::to_string(terminal.pid()) + " 2>/dev/null | head -1")
                                          .c_str());
            window = std::to_string(id);
            return id != 0 && id == focusedWindow();
        },
        10s))
        << "xterm never had the focus";
    sh("xdotool windowmove " + window + " 400 690");
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string geometry = commandOutput("xdotool getwindowgeometry " + window);
            int x = 0, y = 0;
            const auto at = geometry.find("Position: ");
            return at != std::string::npos && std::sscanf(geometry.c_str() + at, "Position: %d,%d", &x, &y) == 2 &&
                   y >= 690;
        },
        5s))
        << commandOutput("xdotool getwindowgeometry " + window);

    std::jthread speaker([&] { speak(speech_); });
    ASSERT_TRUE(waitFor([&] { return count(shell.deliveryLogText(), "pill stage: listening") == 1; }, 10s))
        << shell.deliveryLogText();
    std::optional<Geometry> pill;
    ASSERT_TRUE(waitFor([&] { return (pill = pillWindow()) && pill->width == 220; }, 5s));
    const auto order = stackingOrder();
    const auto pillAt = std::find(order.begin(), order.end(), topLevelOf(pill->window));
    const auto terminalAt = std::find(order.begin(), order.end(), topLevelOf(std::atol(window.c_str())));
    ASSERT_NE(terminalAt, order.end()) << "the terminal is not among the top-level windows";
    EXPECT_GT(pillAt, terminalAt) << "the indicator is above the terminal";
    std::this_thread::sleep_for(1000ms);  // into the tones, so the waveform moves
    screenshot("pill-over-terminal.png");
    speaker.join();

    const auto typed = [&] {
        std::ifstream in(notes);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_TRUE(waitFor([&] { return typed().find("hello world test") != std::string::npos; }, 30s))
        << "the terminal's program read: " << typed() << "\n"
        << shell.deliveryLogText();
    EXPECT_EQ(focusedWindow(), std::atol(window.c_str())) << "the terminal keeps the focus";
    terminal.stop();
}

// Escape once shows its hint above the pill, twice discards. A tap starts the recording (toggle
// mode): with the key held, Escape would be a second key that cancels the hold.
TEST_F(RecordingPillDesktopTest, EscapeOnceShowsTheHintAndTwiceDiscards) {
    ShellProcess shell(scratch_ / "home", "0", "toggle");
    ASSERT_TRUE(waitFor([&] { return shell.deliveryLogText().find("pill stage: idle") != std::string::npos; }, 60s))
        << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    sh("xdotool keydown " + recordingKey() + " sleep 0.15 keyup " + recordingKey());
    ASSERT_TRUE(
        waitFor([&] { return shell.deliveryLogText().find("pill stage: listening") != std::string::npos; }, 10s))
        << shell.deliveryLogText();
    sh("xdotool key Escape");
    std::this_thread::sleep_for(400ms);
    screenshot("pill-escape-armed.png");
    EXPECT_TRUE(pillWindow().has_value()) << "one Escape keeps the recording";
    EXPECT_EQ(shell.deliveryLogText().find("discard:"), std::string::npos) << shell.deliveryLogText();
    sh("xdotool key Escape");
    EXPECT_TRUE(
        waitFor([&] { return shell.deliveryLogText().find("discard: reason=escape") != std::string::npos; }, 5s))
        << shell.deliveryLogText();
    EXPECT_TRUE(waitFor([] { return !pillWindow(); }, 5s));
}

// The indicator open on the second of two monitors when that monitor is unplugged mid-dictation:
// it stayed where the monitor was, on no screen, until the stage changed. It goes at once to the
// monitor that is left, and back once the monitor is plugged in again.
TEST_F(RecordingPillDesktopTest, AMonitorUnpluggedOrPluggedInMidDictationTakesTheIndicatorToOneThatIsThere) {
    ShellProcess shell(scratch_ / "home", "0", "toggle");
    ASSERT_TRUE(waitFor([&] { return shell.deliveryLogText().find("pill stage: idle") != std::string::npos; }, 60s))
        << shell.output();
    TwoMonitors monitors;
    ASSERT_TRUE(monitors.split()) << commandOutput("xrandr --listmonitors");
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    const std::string fieldWindow = std::to_string(focusedWindow());
    sh("xdotool windowmove " + fieldWindow + " " + std::to_string(monitors.half() + 40) + " 100");

    sh("xdotool keydown " + recordingKey() + " sleep 0.15 keyup " + recordingKey());
    ASSERT_TRUE(
        waitFor([&] { return shell.deliveryLogText().find("pill stage: listening") != std::string::npos; }, 10s))
        << shell.deliveryLogText();
    std::optional<Geometry> pill;
    ASSERT_TRUE(waitFor([&] { return (pill = pillWindow()) && monitors.onRight(*pill); }, 10s))
        << "the indicator opens on the field's monitor, at " << (pill ? pill->x : -1);
    screenshot("pill-second-monitor.png");

    ASSERT_TRUE(monitors.unplugRight());
    EXPECT_TRUE(waitFor([&] { return (pill = pillWindow()) && monitors.onLeft(*pill); }, 500ms))
        << "the indicator stayed at " << (pill ? pill->x : -1) << " with the monitor gone";
    screenshot("pill-monitor-unplugged.png");
    ASSERT_TRUE(monitors.plugRightIn());
    EXPECT_TRUE(waitFor([&] { return (pill = pillWindow()) && monitors.onRight(*pill); }, 500ms))
        << "the indicator stayed at " << (pill ? pill->x : -1) << " with the field's monitor back";

    sh("xdotool key Escape sleep 0.3 key Escape");
    EXPECT_TRUE(
        waitFor([&] { return shell.deliveryLogText().find("discard: reason=escape") != std::string::npos; }, 5s))
        << shell.deliveryLogText();
    EXPECT_TRUE(waitFor([] { return !pillWindow(); }, 5s));
}

// Without an input source a key press records nothing: it shows the indicator's no-microphone
// bubble, which offers the sound settings. Once a microphone is plugged in, a press records again.
TEST_F(RecordingPillDesktopTest, WithoutAMicrophoneAPressShowsTheBubbleInsteadOfRecording) {
    SoundServerWithoutAMicrophone sound(scratch_ / "sound");
    ASSERT_TRUE(sound.answers()) << "pulseaudio did not start";
    ShellProcess shell(scratch_ / "home", "0", "hold", {sound.environment()});
    // The launch check already names the missing microphone.
    ASSERT_TRUE(waitFor([&] { return shell.deliveryLogText().find("pill stage: problem") != std::string::npos; }, 60s))
        << shell.deliveryLogText() << shell.output();
    // The button inside the indicator's window (the launch microphone window has one of its own).
    orvel::testsupport::AccessibilityTree tree;
    const auto inBubble = [&] {
        const auto pill = pillWindow();
        if (!pill) return false;
        for (const auto& button : tree.find(shell.pid(), "Open Sound Settings")) {
            if (button.width > 0 && button.centreX() > pill->x && button.centreX() < pill->x + pill->width &&
                button.centreY() > pill->y && button.centreY() < pill->y + pill->height)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor(inBubble, 20s)) << shell.deliveryLogText() << shell.output();
    // Closed, the bubble stays away until the next press brings it back.
    auto pill = pillWindow();
    ASSERT_TRUE(pill);
    click(pill->x + 280 - 7 - 9, pill->y + 16 + 6 + 7 + 9);
    ASSERT_TRUE(waitFor([] { return !pillWindow(); }, 5s)) << "the close button hides the indicator";

    sh("xdotool keydown " + recordingKey() + " sleep 1 keyup " + recordingKey());
    EXPECT_TRUE(waitFor(inBubble, 20s)) << shell.deliveryLogText() << shell.output();
    std::this_thread::sleep_for(300ms);
    screenshot("pill-no-microphone.png");
    EXPECT_EQ(shell.deliveryLogText().find("pill stage: listening"), std::string::npos)
        << "a recording started without a microphone:\n"
        << shell.deliveryLogText();

    ASSERT_TRUE(sound.plugIn());
    EXPECT_TRUE(waitFor(
        [&] {
            sh("xdotool keydown " + recordingKey() + " sleep 0.5 keyup " + recordingKey());
            return shell.deliveryLogText().find("pill stage: listening") != std::string::npos;
        },
        20s))
        << shell.deliveryLogText();
}

// A screen reader is told what a user must know without looking, wherever the focus is: the
// missing microphone's problem with its text, and, once one is plugged in, that the recording began.
TEST_F(RecordingPillDesktopTest, AScreenReaderHearsTheProblemAndTheRecordingBegin) {
    AlertListener listener;  // listening before the application starts, as a screen reader would be
    ASSERT_TRUE(listener.registered());
    SoundServerWithoutAMicrophone sound(scratch_ / "sound");
    ASSERT_TRUE(sound.answers()) << "pulseaudio did not start";
    ShellProcess shell(scratch_ / "home", "0", "toggle", {sound.environment()});
    ASSERT_TRUE(waitFor([&] { return shell.deliveryLogText().find("pill stage: problem") != std::string::npos; }, 60s))
        << shell.deliveryLogText() << shell.output();
    // The launch check's bubble closed, a press brings the problem again.
    orvel::testsupport::AccessibilityTree tree;
    ASSERT_TRUE(waitFor([&] { return tree.first(shell.pid(), "Open Sound Settings").has_value(); }, 20s));
    auto pill = pillWindow();
    ASSERT_TRUE(pill);
    click(pill->x + 280 - 7 - 9, pill->y + 16 + 6 + 7 + 9);
    ASSERT_TRUE(waitFor([] { return !pillWindow(); }, 5s)) << "the close button hides the indicator";
    sh("xdotool keydown " + recordingKey() + " sleep 0.15 keyup " + recordingKey());
    EXPECT_TRUE(waitFor([&] { return listener.heard(shell.pid(), "No microphone — connect one"); }, 20s))
        << listener.heardSoFar() << shell.deliveryLogText();
    EXPECT_FALSE(listener.heard(shell.pid(), "Listening"));

    ASSERT_TRUE(sound.plugIn());
    ASSERT_TRUE(waitFor(
        [&] {
            if (shell.deliveryLogText().find("pill stage: listening") != std::string::npos) return true;
            sh("xdotool keydown " + recordingKey() + " sleep 0.15 keyup " + recordingKey());
            return waitFor([&] { return shell.deliveryLogText().find("pill stage: listening") != std::string::npos; },
                           2s);
        },
        20s))
        << shell.deliveryLogText();
    EXPECT_TRUE(waitFor([&] { return listener.heard(shell.pid(), "Listening…"); }, 10s)) << listener.heardSoFar();
    sh("xdotool key Escape Escape");
}

// A screen reader heard "Listening…" and then nothing while the recording was transcribed, and
// nothing of the end: the indicator hid before an alert on it could be read. Each stage of a spoken
// dictation is now said once, as it begins, and the text's landing once, after the indicator left.
TEST_F(RecordingPillDesktopTest, AScreenReaderHearsEachStageOfADictationOnce) {
    AlertListener listener;
    ASSERT_TRUE(listener.registered());
    ShellProcess shell(scratch_ / "home", "3");
    ASSERT_TRUE(waitFor([&] { return shell.deliveryLogText().find("pill stage: idle") != std::string::npos; }, 60s))
        << shell.deliveryLogText() << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    std::jthread speaker([&] { speak(speech_); });
    // Heard while each stage lasts (a reader reads the alert's name as it shows).
    EXPECT_TRUE(waitFor([&] { return listener.heard(shell.pid(), "Listening…"); }, 20s)) << listener.heardSoFar();
    EXPECT_TRUE(waitFor([&] { return listener.heard(shell.pid(), "Transcribing…"); }, 30s))
        << listener.heardSoFar() << shell.deliveryLogText();
    speaker.join();
    std::string typed;
    ASSERT_TRUE(waitFor([&] { return !(typed = field.field()).empty(); }, 30s)) << shell.deliveryLogText();
    EXPECT_NE(typed.find("hello world test"), std::string::npos) << typed;
    const std::string landed = "The text is where your cursor was.";
    EXPECT_TRUE(waitFor([&] { return listener.heard(shell.pid(), landed); }, 10s))
        << listener.heardSoFar() << shell.deliveryLogText();
    EXPECT_TRUE(waitFor([] { return !pillWindow(); }, 10s)) << "the indicator stayed";
    orvel::testsupport::AccessibilityTree tree;
    EXPECT_TRUE(tree.named(shell.pid(), landed, "alert")) << "gone before a reader could read it";
    for (const char* stage : {"Listening…", "Transcribing…", landed.c_str()})
        EXPECT_EQ(listener.times(shell.pid(), stage), 1) << stage << "\n" << listener.heardSoFar();
}

// A sound server that stops answering (SIGSTOP) costs a press one bounded wait: the interface keeps
// answering, the press shows the missing microphone's notice instead of a recording that would hear
// nothing, and once the server goes on a press records again.
// What a listener heard of a real dictation whose transcription takes milliseconds and whose
// polish is skipped as too short: "Transcribing…" never, "Polishing…" twice. It hears each stage
// the dictation passed through once, in order, and no polishing that did not happen.
TEST_F(RecordingPillDesktopTest, AListenerHearsEachStageOfAQuickDictationOnceAndNoSkippedPolish) {
    AlertListener listener;
    ASSERT_TRUE(listener.registered());
    ShellProcess shell(scratch_ / "home", "0");
    ASSERT_TRUE(waitFor([&] { return shell.deliveryLogText().find("pill stage: idle") != std::string::npos; }, 60s))
        << shell.deliveryLogText() << shell.output();
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");
    // The listener reads each alert as its event comes, while the dictation goes on.
    std::jthread speaker([&] { speak(speech_); });
    const std::string landed = "The text is where your cursor was.";
    ASSERT_TRUE(waitFor([&] { return listener.heard(shell.pid(), landed); }, 60s))
        << listener.heardSoFar() << shell.deliveryLogText();
    speaker.join();
    EXPECT_NE(field.field().find("hello world test"), std::string::npos) << field.field();
    ASSERT_TRUE(shell.deliveryLogHas("polish skipped (short)")) << shell.deliveryLogText();
    EXPECT_TRUE(waitFor([] { return !pillWindow(); }, 10s)) << "the indicator stayed";
    const std::string said = listener.heardSoFar();
    const std::string pid = std::to_string(shell.pid()) + ": ";
    EXPECT_EQ(said, pid + "Listening…\n" + pid + "Transcribing…\n" + pid + landed + "\n") << shell.deliveryLogText();
}

TEST_F(RecordingPillDesktopTest, AStoppedSoundServerNeverFreezesTheInterfaceAndThePressGetsANotice) {
    SoundServerWithoutAMicrophone sound(scratch_ / "sound");
    ASSERT_TRUE(sound.answers()) << "pulseaudio did not start";
    ASSERT_TRUE(sound.plugIn());
    ShellProcess shell(scratch_ / "home", "0", "hold", {sound.environment()});
    ASSERT_TRUE(waitFor([&] { return shell.deliveryLogText().find("pill stage: idle") != std::string::npos; }, 60s))
        << shell.deliveryLogText() << shell.output();
    orvel::testsupport::AccessibilityTree tree;
    ASSERT_TRUE(waitFor([&] { return !tree.find(shell.pid(), "").empty(); }, 20s)) << "the application is not seen";

    sound.pause();
    const std::size_t before = shell.deliveryLogText().size();
    sh("xdotool keydown " + recordingKey());
    // While the press is handled, reads of the interface answer at once or after the one wait.
    std::chrono::steady_clock::duration slowest{};
    for (int i = 0; i < 12; ++i) {
        const auto began = std::chrono::steady_clock::now();
        (void)tree.find(shell.pid(), "");
        slowest = std::max(slowest, std::chrono::steady_clock::now() - began);
        std::this_thread::sleep_for(200ms);
    }
    sh("xdotool keyup " + recordingKey());
    EXPECT_LT(slowest, 2s) << "an interface read waited "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
    EXPECT_TRUE(
        waitFor([&] { return shell.deliveryLogText().find("pill stage: problem", before) != std::string::npos; }, 10s))
        << shell.deliveryLogText();
    EXPECT_TRUE(waitFor([&] { return tree.first(shell.pid(), "No microphone").has_value(); }, 10s))
        << "the notice names the missing microphone";
    screenshot("pill-sound-server-stopped.png");
    EXPECT_EQ(shell.deliveryLogText().find("pill stage: listening", before), std::string::npos)
        << shell.deliveryLogText();

    sound.resume();
    EXPECT_TRUE(waitFor(
        [&] {
            sh("xdotool keydown " + recordingKey() + " sleep 0.5 keyup " + recordingKey());
            return shell.deliveryLogText().find("pill stage: listening", before) != std::string::npos;
        },
        20s))
        << shell.deliveryLogText();
}

}  // namespace

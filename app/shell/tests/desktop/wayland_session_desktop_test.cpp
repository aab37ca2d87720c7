// Where the keys reach and where they do not. The application started in a Wayland session
// (XDG_SESSION_TYPE=wayland, a Wayland display beside the X display, Qt's Wayland plugin installed)
// stays an X11 client, its recording indicator is an X11 window above the field that never takes
// the keyboard focus, and the dictation lands in the field; the Wayland display is a headless
// weston with a runtime folder of its own. With no window in front that X11 sees, the dictation is
// not typed into nothing: the user is told it was not seen, and pastes it from the clipboard. Under
// sway and KWin, a native window takes the dictation by the road its field allows, and where none
// reaches it, the user pastes it from the Wayland clipboard.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dictation/linux/kwin_legacy_x11_keys.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/settings_store.h"
#include "app/shell/wiring/wire_onboarding.h"
#include "testsupport/field_window.h"
#include "orvel_build_paths.h"
#include "testsupport/shell_command.h"
#include "testsupport/shell_program.h"
#include "testsupport/wayland_desktop.h"

// Last: X11 defines macros that other headers use as names.
#include "app/shell/tests/desktop/wayland_fields.h"
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using orvel::testsupport::ChromiumField;
using orvel::testsupport::commandDictation;
using orvel::testsupport::commandOutput;
using orvel::testsupport::copyOnWayland;
using orvel::testsupport::eventually;
using orvel::testsupport::FieldProgram;
using orvel::testsupport::NativeField;
using orvel::testsupport::sh;
using orvel::testsupport::swayFocusedName;
using orvel::testsupport::waylandClipboard;
using namespace std::chrono_literals;

// A headless Wayland compositor, its socket an absolute path that clients find through WAYLAND_DISPLAY.
class HeadlessWeston {
public:
    explicit HeadlessWeston(const fs::path& folder) : runtime_(folder) {
        fs::create_directories(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("DISPLAY");
            const std::string log = (runtime_ / "weston.log").string();
            std::freopen(log.c_str(), "w", stdout);
            std::freopen(log.c_str(), "a", stderr);
            ::execlp("weston", "weston", "--backend=headless-backend.so", "--socket=orvel-wayland", "--idle-time=0",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~HeadlessWeston() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    fs::path socket() const { return runtime_ / "orvel-wayland"; }
    bool ready() const {
        return pid_ > 0 && eventually([&] { return fs::exists(socket()); }, 20s);
    }
    std::string log() const { return orvel::testsupport::readWholeFile(runtime_ / "weston.log"); }

private:
    fs::path runtime_;
    pid_t pid_ = -1;
};

constexpr const char* kPillTitle = "Orvel recording indicator";

// The indicator's X11 window while it is mapped; 0 when X11 has none.
long pillWindow() {
    return std::atol(
        commandOutput(std::string("xdotool search --onlyvisible --name '") + kPillTitle + "' 2>/dev/null | head -1")
            .c_str());
}

long focusedWindow() { return std::atol(commandOutput("xdotool getwindowfocus 2>/dev/null").c_str()); }

TEST(WaylandSessionDesktopTest, TheShellStaysAnX11ClientAndItsIndicatorNeverTakesTheFocus) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-wayland-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    {
        HeadlessWeston weston(scratch / "wayland");
        ASSERT_TRUE(weston.ready()) << weston.log();
        orvel::testsupport::ShellProgram shell(
            scratch / "home",
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland",
             "WAYLAND_DISPLAY=" + weston.socket().string(), "QT_QPA_PLATFORM"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();

        orvel::testsupport::QtFieldWindow field;
        ASSERT_EQ(field.line(), "ready");
        const long fieldFocus = focusedWindow();
        ASSERT_NE(fieldFocus, 0);

        std::jthread speaker([&] { EXPECT_TRUE(orvel::testsupport::speakHoldingTheKey(speech)); });
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: listening"); }, 10s))
            << shell.deliveryLogText();
        // The indicator is on the X display, where the field is; while it shows, the field keeps the keyboard.
        EXPECT_TRUE(eventually([] { return pillWindow() != 0; }, 5s)) << "no indicator on the X display\n"
                                                                      << shell.output();
        std::vector<long> focusWhileShown;
        eventually(
            [&] {
                focusWhileShown.push_back(focusedWindow());
                return shell.deliveryLogHas("pill stage: transcribing");
            },
            30s, 100ms);
        for (const long focus : focusWhileShown) EXPECT_EQ(focus, fieldFocus) << "the focus left the field";
        speaker.join();

        std::string typed;
        EXPECT_TRUE(
            eventually([&] { return (typed = field.field()).find("hello world test") != std::string::npos; }, 30s))
            << typed << "\n"
            << shell.deliveryLogText();
        EXPECT_EQ(focusedWindow(), fieldFocus);
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

TEST(WaylandSessionDesktopTest, WithNoWindowInFrontTheUserIsToldAndTheTextIsOnTheClipboard) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-no-window-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    // Both input modes: a dictation that would stream goes by the whole-file road here.
    for (const std::string mode : {"wholeDictation", "streaming"}) {
        SCOPED_TRACE(mode);
        orvel::testsupport::ShellProgram shell(
            scratch / ("home-" + mode),
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": ")" + mode + R"("})"),
            {"ORVEL_SPEECH_BACKEND=test-tones"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        orvel::testsupport::QtFieldWindow field;
        ASSERT_EQ(field.line(), "ready");
        const long window = focusedWindow();
        ASSERT_NE(window, 0);
        // The user minimises the window, and the application's own window behind it: nothing is in front.
        sh("xdotool search --onlyvisible --pid " + std::to_string(shell.pid()) +
           " --name '^Orvel$' windowminimize %@ 2>/dev/null");
        sh("xdotool windowminimize " + std::to_string(window));
        ASSERT_TRUE(eventually(
            [&] {
                return !orvel::testsupport::x11WindowInFront() &&
                       commandOutput("xwininfo -id " + std::to_string(window)).find("IsViewable") == std::string::npos;
            },
            10s))
            << commandOutput("xprop -root _NET_ACTIVE_WINDOW");

        ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(speech));
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("final delivery: whole-file"); }, 30s))
            << shell.deliveryLogText();
        EXPECT_TRUE(shell.deliveryLogHas("posted=no landed=no")) << shell.deliveryLogText();
        EXPECT_TRUE(eventually(
            [&] {
                return shell.output().find("problem shown: Orvel couldn't see the text arrive in the window") !=
                       std::string::npos;
            },
            10s))
            << shell.output();

        // Back in the field, the user pastes what the clipboard holds: the dictation.
        sh("xdotool windowactivate --sync " + std::to_string(window));
        ASSERT_TRUE(eventually([&] { return focusedWindow() == window; }, 10s));
        EXPECT_EQ(field.field(), "");
        sh("xdotool key --clearmodifiers ctrl+v");
        std::string typed;
        EXPECT_TRUE(eventually([&] { return (typed = field.field()) == "hello world test"; }, 10s)) << typed;
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// In a headless sway with XWayland (ORVEL_TEST_DESKTOP_SESSION=sway scripts/test-desktop), whose
// seat has a keyboard as a user's has: a dictation started and ended by the command lands once, and
// separated from the text before it, in an XWayland field as in a native one of each kind: Qt 6 and
// GTK 4 through accessibility at the caret, Chromium (no accessible insert) and foot (no
// accessibility) typed by the virtual keyboard. No road touches the user's Wayland clipboard.
TEST(WaylandSessionDesktopTest, UnderSwayACommandDictationLandsInEveryKindOfField) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "sway")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=sway scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    // Whatever an earlier test typed with a virtual keyboard, the seat has a keyboard and the XWayland
    // field the usual keys.
    const orvel::testsupport::SeatKeyboard keyboard;
    orvel::testsupport::giveXWaylandTheUsualKeymap();
    const fs::path scratch = fs::temp_directory_path() / ("orvel-sway-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    const fs::path page = scratch / "field.html";
    {
        std::ofstream out(page);
        out << "<html><head><title>field:Hello.</title></head><body><input id=f value='Hello.' autofocus "
               "onfocus='this.setSelectionRange(this.value.length, this.value.length)' "
               "oninput=\"document.title='field:'+this.value\"></body></html>";
    }
    // Both input modes: a dictation that would stream goes by the whole-dictation road over a
    // native window, and so by the road its field takes (one field of each road is enough there).
    for (const std::string mode : {"wholeDictation", "streaming"}) {
        SCOPED_TRACE(mode);
        const bool streamed = mode == "streaming";
        const fs::path home = scratch / ("home-" + mode);
        const fs::path typedIntoFoot = scratch / ("foot-" + mode + ".txt");
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": ")" + mode + R"("})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        struct Field {
            std::string name;
            std::vector<std::string> command;
            std::vector<std::pair<const char*, const char*>> environment;
            bool speaksTheFieldProtocol;  // answers "ready" and "field?"
            std::string focusedName;      // else: sway's name for it once it has the focus
            std::string expected;
            std::function<std::string(orvel::testsupport::FieldWindow&)> read;
            std::string road;  // the delivery log's word for the road the text took
        };
        auto asked = [](orvel::testsupport::FieldWindow& window) { return window.field(); };
        auto titled = [](orvel::testsupport::FieldWindow&) {
            const std::string name = swayFocusedName();
            const auto at = name.find("field:");
            const auto end = name.rfind(" - Chromium");
            return at == std::string::npos ? std::string()
                                           : name.substr(at + 6, end == std::string::npos ? end : end - at - 6);
        };
        auto typedFile = [&](orvel::testsupport::FieldWindow&) {
            return orvel::testsupport::readWholeFile(typedIntoFoot);
        };
        const std::vector<Field> fields = {
            {"XWayland Qt",
             {ORVEL_TEST_FIELD_PROGRAM, "", "field", ""},
             {{"QT_QPA_PLATFORM", "xcb"}},
             true,
             "",
             "hello world test",
             asked,
             "paste: focus app="},
            {"native Qt",
             {ORVEL_TEST_FIELD_PROGRAM, "", "field", "Hello."},
             {{"QT_QPA_PLATFORM", "wayland"}},
             true,
             "",
             "Hello. hello world test",
             asked,
             "inserted at the caret"},
            {"GTK 4",
             {"/usr/bin/python3", ORVEL_SHELL_GTK4_FIELD, "Hello."},
             {{"GDK_BACKEND", "wayland"}},
             true,
             "",
             "Hello. hello world test",
             asked,
             "inserted at the caret"},
            // With its page's accessibility on, as a screen reader or other assistive tool has it:
            // the field is read for the separator and the landing, though it takes no insert.
            {"Chromium",
             {"chromium", "--force-renderer-accessibility", "--ozone-platform=wayland", "--no-sandbox",
              "--no-first-run", "--disable-gpu", "--user-data-dir=" + (scratch / "chromium").string(),
              "file://" + page.string()},
             {},
             false,
             "field:Hello.",
             "Hello. hello world test",
             titled,
             "typed by the virtual keyboard"},
            {"foot",
             {"foot", "--title=orvel foot field", "sh", "-c",
              "stty -icanon -echo; exec cat >" + typedIntoFoot.string()},
             {},
             false,
             "orvel foot field",
             "hello world test",
             typedFile,
             "typed by the virtual keyboard"},
        };
        std::size_t finished = 0;
        for (const auto& kind : fields) {
            if (streamed && kind.name != "GTK 4" && kind.name != "foot") continue;
            SCOPED_TRACE(kind.name);
            const bool x11 = kind.name == "XWayland Qt";
            for (const auto& [name, value] : kind.environment) ::setenv(name, value, 1);
            orvel::testsupport::FieldWindow field(kind.command);
            for (const auto& [name, value] : kind.environment) ::unsetenv(name);
            if (kind.speaksTheFieldProtocol)
                ASSERT_EQ(field.line(60s), "ready");
            else
                ASSERT_TRUE(eventually([&] { return swayFocusedName().find(kind.focusedName) == 0; }, 60s))
                    << swayFocusedName();
            // sway gives the new window the focus: X11 sees it in front, or (native) nothing.
            ASSERT_TRUE(eventually([&] { return orvel::testsupport::x11WindowInFront() == x11; }, 10s));
            copyOnWayland("my own copy");
            ASSERT_EQ(waylandClipboard(), "my own copy");
            // This round's lines only: the log goes on from the round before.
            const std::size_t logFrom = shell.deliveryLogText().size();
            auto roundLog = [&] { return shell.deliveryLogText().substr(logFrom); };
            const std::size_t problemsFrom = shell.output().size();
            ASSERT_TRUE(commandDictation(shell, home, speech, finished)) << shell.deliveryLogText();
            std::string typed;
            EXPECT_TRUE(eventually([&] { return (typed = kind.read(field)) == kind.expected; }, 10s)) << typed << "\n"
                                                                                                      << roundLog();
            EXPECT_TRUE(eventually([&] { return roundLog().find("posted=yes landed=") != std::string::npos; }, 10s))
                << roundLog();
            EXPECT_EQ(roundLog().find("landed=no"), std::string::npos) << roundLog();
            EXPECT_NE(roundLog().find(kind.road), std::string::npos) << roundLog();
            EXPECT_EQ(roundLog().find("on the clipboard"), std::string::npos) << roundLog();
            ASSERT_TRUE(eventually(
                [&] {
                    const std::string log = shell.deliveryLogText();
                    return log.rfind("pill stage: idle") > log.rfind("final delivery:");
                },
                30s));
            // foot, the first window that cannot be read, says once how to paste it again; nothing else
            // does. The notice follows the landing check, and on a busy machine the dictation's end.
            if (kind.name == "foot")
                EXPECT_TRUE(eventually(
                    [&] {
                        return shell.output().find("problem shown: Orvel can't read this window", problemsFrom) !=
                               std::string::npos;
                    },
                    10s))
                    << shell.output();
            else
                EXPECT_EQ(shell.output().find("problem shown:", problemsFrom), std::string::npos) << shell.output();
            // Once: nothing more arrives after the landing.
            EXPECT_EQ(kind.read(field), kind.expected);
            EXPECT_TRUE(eventually([] { return waylandClipboard() == "my own copy"; }, 5s)) << waylandClipboard();
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// Under sway, two dictations into foot, which accessibility cannot read: the second is separated from
// the first as on X11 (the last character delivered to the same window stands in for the field), and
// since no one can see whether a dictation arrived there, the first says once how to paste it again.
TEST(WaylandSessionDesktopTest, UnderSwayASecondDictationIntoATerminalIsSeparatedFromTheFirstAndTheUserToldOnce) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "sway")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=sway scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const orvel::testsupport::SeatKeyboard keyboard;
    const fs::path scratch = fs::temp_directory_path() / ("orvel-sway-twice-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    const fs::path typedIntoFoot = scratch / "foot.txt";
    {
        const fs::path home = scratch / "home";
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        orvel::testsupport::FieldWindow foot({"foot", "--title=orvel foot field", "sh", "-c",
                                              "stty -icanon -echo; exec cat >" + typedIntoFoot.string()});
        ASSERT_TRUE(eventually([&] { return swayFocusedName().find("orvel foot field") == 0; }, 60s))
            << swayFocusedName();
        // foot cannot be read: the first dictation says once how to paste it again.
        const std::string told =
            "problem shown: Orvel can't read this window, so it can't see whether a dictation "
            "arrives there. If one is missing, press Super+Alt+V to paste it again";
        const std::size_t problemsFrom = shell.output().size();
        std::size_t finished = 0;
        std::string typed;
        for (const std::string expected : {"hello world test", "hello world test hello world test"}) {
            ASSERT_TRUE(commandDictation(shell, home, speech, finished)) << shell.deliveryLogText();
            EXPECT_TRUE(
                eventually([&] { return (typed = orvel::testsupport::readWholeFile(typedIntoFoot)) == expected; }, 20s))
                << typed << "\n"
                << shell.deliveryLogText();
            ASSERT_TRUE(eventually(
                [&] {
                    const std::string log = shell.deliveryLogText();
                    return log.rfind("pill stage: idle") > log.rfind("final delivery:");
                },
                30s));
        }
        const std::string output = shell.output();
        const auto first = output.find(told, problemsFrom);
        EXPECT_NE(first, std::string::npos) << output;
        EXPECT_EQ(output.find(told, first + 1), std::string::npos) << "told twice";
        const std::string log = shell.deliveryLogText();
        EXPECT_NE(log.find("landed=unknown"), log.rfind("landed=unknown")) << log;
        EXPECT_EQ(log.find("landed=no"), std::string::npos) << log;
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// Under sway, two dictations and then a key typed by the user into a native field that takes the
// accessibility insert: each goes after the last, separated, in a GTK 4 entry (whose caret stays
// where it was unless told) as in a GTK 4 text view and a Qt field.
TEST(WaylandSessionDesktopTest, UnderSwayTwoDictationsAndAKeyComeOutInOrderInANativeField) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "sway")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=sway scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const orvel::testsupport::SeatKeyboard keyboard;
    const fs::path scratch = fs::temp_directory_path() / ("orvel-sway-order-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    {
        struct Kind {
            std::string name;
            std::vector<std::string> command;
            std::pair<const char*, const char*> environment;
        };
        const std::vector<Kind> kinds = {
            {"GTK 4 entry", {"/usr/bin/python3", ORVEL_SHELL_GTK4_FIELD, ""}, {"GDK_BACKEND", "wayland"}},
            {"GTK 4 text view", {"/usr/bin/python3", ORVEL_SHELL_GTK4_TEXT_VIEW, ""}, {"GDK_BACKEND", "wayland"}},
            {"Qt field", {ORVEL_TEST_FIELD_PROGRAM, "", "field", ""}, {"QT_QPA_PLATFORM", "wayland"}},
        };
        for (const auto& kind : kinds) {
            SCOPED_TRACE(kind.name);
            // An Orvel of its own for each field: the key typed after the dictations is an edit the
            // next dictation would learn from, whose banner is no part of this.
            const fs::path home = scratch / ("home-" + std::to_string(&kind - kinds.data()));
            orvel::testsupport::ShellProgram shell(
                home,
                orvel::testsupport::ShellProgram::pastTheSetupGuide(
                    R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
                {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
            ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
                << shell.deliveryLogText() << shell.output();
            std::size_t finished = 0;
            ::setenv(kind.environment.first, kind.environment.second, 1);
            orvel::testsupport::FieldWindow field(kind.command);
            ::unsetenv(kind.environment.first);
            ASSERT_EQ(field.line(60s), "ready");
            std::string typed;
            for (const std::string expected : {"hello world test", "hello world test hello world test"}) {
                ASSERT_TRUE(commandDictation(shell, home, speech, finished)) << shell.deliveryLogText();
                EXPECT_TRUE(eventually([&] { return (typed = field.field()) == expected; }, 10s))
                    << typed << "\n"
                    << shell.deliveryLogText();
                ASSERT_TRUE(eventually(
                    [&] {
                        const std::string log = shell.deliveryLogText();
                        return log.rfind("pill stage: idle") > log.rfind("final delivery:");
                    },
                    30s));
            }
            EXPECT_NE(shell.deliveryLogText().find("inserted at the caret"), std::string::npos)
                << shell.deliveryLogText();
            EXPECT_EQ(shell.deliveryLogText().find("landed=no"), std::string::npos) << shell.deliveryLogText();
            // The user's next key goes where the caret stands: after the last dictation.
            sh("wtype .");
            EXPECT_TRUE(
                eventually([&] { return (typed = field.field()) == "hello world test hello world test."; }, 10s))
                << typed;
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// Under sway, the keys of a long dictation into foot stop once another window takes the keyboard:
// that window gets no more than the word being typed when it took it, the rest from that word on is
// on the clipboard, and the notice counts what the first window got before it.
TEST(WaylandSessionDesktopTest, UnderSwayTypingStopsWhenAnotherWindowTakesTheKeyboard) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "sway")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=sway scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const orvel::testsupport::SeatKeyboard keyboard;
    const fs::path scratch = fs::temp_directory_path() / ("orvel-sway-moved-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const std::string said =
        "hello world the quick brown fox we need orvel dictation test the quick brown fox hello world we need "
        "dictation test orvel";
    const fs::path speech = orvel::testsupport::tonesFor(scratch, said, "0.6", "1.0");
    const fs::path intoFirst = scratch / "first.txt";
    const fs::path intoSecond = scratch / "second.txt";
    {
        const fs::path home = scratch / "home";
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        auto terminal = [](const std::string& title, const fs::path& file) {
            return std::make_unique<orvel::testsupport::FieldWindow>(std::vector<std::string>{
                "foot", "--title=" + title, "sh", "-c", "stty -icanon -echo; exec cat >" + file.string()});
        };
        const auto second = terminal("orvel second foot", intoSecond);
        ASSERT_TRUE(eventually([&] { return swayFocusedName().find("orvel second foot") == 0; }, 60s));
        const auto first = terminal("orvel first foot", intoFirst);
        ASSERT_TRUE(eventually([&] { return swayFocusedName().find("orvel first foot") == 0; }, 60s));
        copyOnWayland("my own copy");
        const std::size_t problemsFrom = shell.output().size();
        std::size_t finished = 0;
        // The user moves to the other window as the first keys arrive.
        std::jthread mover([&] {
            if (eventually([&] { return !orvel::testsupport::readWholeFile(intoFirst).empty(); }, 90s, 5ms))
                sh("swaymsg '[title=\"orvel second foot\"] focus' >/dev/null 2>&1");
        });
        ASSERT_TRUE(commandDictation(shell, home, speech, finished)) << shell.deliveryLogText();
        mover.join();
        std::string notice;
        ASSERT_TRUE(eventually(
            [&] {
                // Beside any other notice of the dictation, on the one line.
                const auto at = shell.output().find("Another window took the keyboard", problemsFrom);
                if (at == std::string::npos) return false;
                notice = shell.output().substr(at, shell.output().find('\n', at) - at);
                return true;
            },
            20s))
            << shell.output() << shell.deliveryLogText();
        const std::string typedFirst = orvel::testsupport::readWholeFile(intoFirst);
        const std::string typedSecond = orvel::testsupport::readWholeFile(intoSecond);
        const std::string rest = waylandClipboard();
        EXPECT_FALSE(rest.empty());
        EXPECT_NE(rest, "my own copy");
        // The count is what the first window got before the word in flight, which starts the rest; of
        // that word, the other window got at most what the first did not, and nothing after it.
        std::smatch counts;
        ASSERT_TRUE(std::regex_search(notice, counts, std::regex("typed ([0-9]+) of ([0-9]+) characters"))) << notice;
        const std::size_t typedCount = std::stoul(counts[1].str());
        EXPECT_EQ(std::stoul(counts[2].str()), said.size()) << notice;
        ASSERT_LT(typedCount, said.size()) << notice;
        EXPECT_EQ(rest, said.substr(typedCount)) << notice;
        EXPECT_EQ(typedFirst.substr(0, typedCount), said.substr(0, typedCount)) << typedFirst;
        const std::string word = rest.substr(0, rest.find(' ') + 1);
        EXPECT_LE(typedFirst.size() - std::min(typedCount, typedFirst.size()) + typedSecond.size(), word.size())
            << typedFirst << "|" << typedSecond << "|" << notice;
        EXPECT_TRUE(shell.deliveryLogHas("another window took the keyboard after")) << shell.deliveryLogText();
        // Nothing more arrives in either window.
        EXPECT_FALSE(eventually([&] { return orvel::testsupport::readWholeFile(intoSecond) != typedSecond; }, 2s));
        EXPECT_EQ(orvel::testsupport::readWholeFile(intoFirst), typedFirst);
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// With no road to the window in front, the dictation is not typed into nothing: the user is told it
// was not seen, and it waits on the Wayland clipboard, which a native window pastes from. Two real
// cases: foot (no accessibility) on a desktop where the virtual keyboard's typist is not installed,
// and an empty workspace, where keys would reach no window.
TEST(WaylandSessionDesktopTest, UnderSwayWithNoRoadToTheWindowTheTextIsOnTheWaylandClipboard) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "sway")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=sway scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-sway-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    // The system's programs without wtype: its folder (merged into /bin too) replaced by one of links.
    const fs::path bin = scratch / "bin";
    fs::create_directories(bin);
    for (const auto& entry : fs::directory_iterator("/usr/bin"))
        if (entry.path().filename() != "wtype") fs::create_symlink(entry.path(), bin / entry.path().filename());
    std::string withoutTypist;
    for (const auto& folder : {std::string(bin), std::string("/usr/local/sbin"), std::string("/usr/local/bin"),
                               std::string("/usr/sbin"), std::string("/sbin")})
        withoutTypist += (withoutTypist.empty() ? "" : ":") + folder;
    for (const bool emptyWorkspace : {false, true}) {
        SCOPED_TRACE(emptyWorkspace ? "an empty workspace" : "foot without the typist");
        const fs::path home = scratch / (emptyWorkspace ? "home-empty" : "home-foot");
        std::vector<std::string> environment = {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"};
        if (!emptyWorkspace) environment.push_back("PATH=" + withoutTypist);
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            environment);
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        std::optional<orvel::testsupport::FieldWindow> foot;
        if (emptyWorkspace) {
            sh("swaymsg workspace orvel-empty >/dev/null 2>&1");
            ASSERT_TRUE(eventually([&] { return swayFocusedName() == "orvel-empty"; }, 10s)) << swayFocusedName();
        } else {
            foot.emplace(
                std::vector<std::string>{"foot", "--title=orvel foot field", "sh", "-c", "exec cat >/dev/null"});
            ASSERT_TRUE(eventually([&] { return swayFocusedName() == "orvel foot field"; }, 60s)) << swayFocusedName();
        }
        copyOnWayland("my own copy");
        ASSERT_EQ(waylandClipboard(), "my own copy");
        std::size_t finished = 0;
        ASSERT_TRUE(commandDictation(shell, home, speech, finished)) << shell.deliveryLogText();
        EXPECT_TRUE(shell.deliveryLogHas("posted=no landed=no")) << shell.deliveryLogText();
        // The notice names the keys a native window pastes with, not the re-paste key it never hears.
        EXPECT_TRUE(eventually(
            [&] {
                return shell.output().find(
                           "problem shown: Orvel couldn't see the text arrive in the window, so it stays on your "
                           "clipboard: paste it with Ctrl+V (Ctrl+Shift+V in a terminal), or copy it from "
                           "History.") != std::string::npos;
            },
            10s))
            << shell.output();
        EXPECT_EQ(shell.output().find("Right Shift"), std::string::npos) << shell.output();
        EXPECT_EQ(waylandClipboard(), "hello world test") << shell.deliveryLogText();
        if (emptyWorkspace) sh("swaymsg workspace 1 >/dev/null 2>&1");
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// In a headless KWin with XWayland and KDE's desktop portal (ORVEL_TEST_DESKTOP_SESSION=kwin
// scripts/test-desktop), a dictation started and ended by the command lands once, separated from the
// text before it, in an XWayland field, a native Qt 6 field and a native GTK 4 field (accessibility
// at the caret) and a native Chromium field (no accessibility insert there: the Wayland clipboard and
// the remote desktop portal's Ctrl+V), with the user's Wayland clipboard the same after as before.
TEST(WaylandSessionDesktopTest, UnderKWinACommandDictationLandsInEveryKindOfField) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "kwin")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=kwin scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-kwin-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    {
        const fs::path home = scratch / "home";
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        struct Case {
            const char* kind;
            bool x11;
            std::string road;  // the delivery-log line of the road the field takes
        };
        const Case cases[] = {
            {"XWayland Qt", true, "paste: focus app="},
            {"native Qt", false, "inserted at the caret"},
            {"native GTK 4", false, "inserted at the caret"},
            {"native Chromium", false, "the Wayland clipboard and the remote desktop portal's paste chord"},
        };
        std::size_t finished = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.kind);
            const std::string kind = c.kind;
            const std::string initial = c.x11 ? "" : "Hello.";
            copyOnWayland("my own copy");
            ASSERT_TRUE(eventually([] { return waylandClipboard() == "my own copy"; }, 10s));
            std::unique_ptr<NativeField> field;
            if (kind == "XWayland Qt" || kind == "native Qt") {
                ::setenv("QT_QPA_PLATFORM", c.x11 ? "xcb" : "wayland", 1);
                field = std::make_unique<FieldProgram>(
                    std::make_unique<orvel::testsupport::QtFieldWindow>("", "field", initial));
                ::unsetenv("QT_QPA_PLATFORM");
            } else if (kind == "native GTK 4") {
                ::setenv("GDK_BACKEND", "wayland", 1);
                field = std::make_unique<FieldProgram>(std::make_unique<orvel::testsupport::FieldWindow>(
                    std::vector<std::string>{"/usr/bin/python3", ORVEL_SHELL_GTK4_FIELD, initial}));
                ::unsetenv("GDK_BACKEND");
            } else {
                field = std::make_unique<ChromiumField>(scratch / "chromium", initial);
            }
            ASSERT_TRUE(field->ready());
            // KWin gives the new window the focus: X11 sees it in front, or (native) nothing.
            ASSERT_TRUE(eventually([&] { return orvel::testsupport::x11WindowInFront() == c.x11; }, 10s));
            const std::size_t logFrom = shell.deliveryLogText().size();
            auto roundLog = [&] { return shell.deliveryLogText().substr(logFrom); };
            const std::size_t problemsFrom = shell.output().size();
            ASSERT_EQ(orvel::testsupport::dictationCommandLaunch(home, "start"), 0);
            ASSERT_TRUE(eventually([&] { return roundLog().find("pill stage: listening") != std::string::npos; }, 20s));
            // Qt's Wayland plugin is installed and the session is Wayland: the shell is still an X11
            // client, its indicator on the X display.
            EXPECT_TRUE(eventually([] { return pillWindow() != 0; }, 5s)) << "no indicator on the X display";
            {
                orvel::testsupport::PacedMicrophone microphone(speech);
                ASSERT_TRUE(microphone.playing());
                microphone.waitUntilDone();
            }
            ASSERT_EQ(orvel::testsupport::dictationCommandLaunch(home, "stop"), 0);
            ++finished;
            ASSERT_TRUE(eventually(
                [&] {
                    const std::string log = shell.deliveryLogText();
                    std::size_t n = 0;
                    for (auto at = log.find("final delivery:"); at != std::string::npos;
                         at = log.find("final delivery:", at + 1))
                        ++n;
                    return n == finished;
                },
                30s))
                << shell.deliveryLogText();
            const std::string expected = c.x11 ? "hello world test" : "Hello. hello world test";
            std::string typed;
            EXPECT_TRUE(eventually([&] { return (typed = field->text()) == expected; }, 10s)) << typed << "\n"
                                                                                              << roundLog();
            EXPECT_TRUE(eventually([&] { return roundLog().find("posted=yes landed=yes") != std::string::npos; }, 10s))
                << roundLog();
            EXPECT_NE(roundLog().find(c.road), std::string::npos) << roundLog();
            // An XWayland field takes the X11 road as on any X11 desktop, with its X11 clipboard. The
            // user's copy comes back a restore delay after the paste landed.
            if (!c.x11) {
                std::string clipboard;
                EXPECT_TRUE(eventually([&] { return (clipboard = waylandClipboard()) == "my own copy"; }, 10s))
                    << clipboard << "\n"
                    << roundLog();
            }
            EXPECT_EQ(shell.output().find("problem shown:", problemsFrom), std::string::npos) << shell.output();
            ASSERT_TRUE(eventually(
                [&] {
                    const std::string log = shell.deliveryLogText();
                    return log.rfind("pill stage: idle") > log.rfind("final delivery:");
                },
                30s));
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// Under headless KWin, KDE's road into Chromium (the Wayland clipboard and the portal's Ctrl+V) leaves
// what the user copied as it was, byte for byte with its type: a picture, rich text. Chromium without
// accessibility (its default, and Electron's) cannot be read after the chord: the dictation lands
// once, counts as unknown and the copy comes back; where the desktop bound the re-paste chord
// (Plasma 6) the user is told once that it pastes the dictation again, and pressed, it does, the
// copy coming back again; elsewhere no notice is shown. A copy too large to keep is never pasted
// over: the portal's keys type the dictation and the copy stays untouched.
TEST(WaylandSessionDesktopTest, UnderKWinTheUsersCopyOfAnyTypeOutlivesADictationIntoChromium) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "kwin")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=kwin scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-kwin-copy-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    const fs::path picture = scratch / "picture.png";
    const fs::path hugePicture = scratch / "huge.png";
    const fs::path richText = scratch / "rich.html";
    {
        std::ofstream(picture, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\0binary\0tail", 29);
        std::ofstream(richText, std::ios::binary) << "<b>bold</b> words";
        std::ofstream huge(hugePicture, std::ios::binary);
        std::mt19937 bytes(7);
        for (int i = 0; i < 20 * 1024 * 1024; ++i) huge.put(static_cast<char>(bytes()));
    }
    {
        const fs::path home = scratch / "home";
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        // The launch opens the keyboard session: the first chord meets a keyboard the desktop made
        // long before, where a session opened for it lost it on Plasma 6.
        ASSERT_TRUE(
            eventually([&] { return shell.deliveryLogHas("remote desktop portal: keyboard session started"); }, 20s))
            << shell.deliveryLogText();
        struct Case {
            const char* what;
            bool accessible;
            fs::path copy;
            std::string type;
            std::string landed;  // the delivery line's verdict
            std::string road;    // the delivery-log line of the road taken
        };
        const Case cases[] = {
            {"a picture, Chromium without accessibility", false, picture, "image/png", "landed=unknown",
             "the user's Wayland clipboard handed back"},
            {"rich text, Chromium with accessibility", true, richText, "text/html", "landed=yes",
             "the user's Wayland clipboard handed back"},
            {"a picture too large to keep", true, hugePicture, "image/png", "landed=yes",
             "typed by the remote desktop portal"},
        };
        std::size_t finished = 0;
        int profile = 0;
        const char* debian = std::getenv("ORVEL_TEST_DESKTOP_DEBIAN");
        const bool rePasteChord = debian && std::string(debian) == "13";
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            orvel::testsupport::copyFileOnWayland(c.copy.string(), c.type);
            const std::string sum = commandOutput("sha256sum < " + orvel::testsupport::shellQuoted(c.copy.string()));
            ASSERT_TRUE(eventually([&] { return orvel::testsupport::waylandClipboardSum(c.type) == sum; }, 10s));
            const std::string types = orvel::testsupport::waylandClipboardTypes();
            ChromiumField field(scratch / ("chromium-" + std::to_string(++profile)), "", c.accessible);
            ASSERT_TRUE(field.ready());
            ASSERT_TRUE(eventually([&] { return !orvel::testsupport::x11WindowInFront(); }, 10s));
            const std::size_t logFrom = shell.deliveryLogText().size();
            auto roundLog = [&] { return shell.deliveryLogText().substr(logFrom); };
            const std::size_t problemsFrom = shell.output().size();
            ASSERT_TRUE(commandDictation(shell, home, speech, finished)) << roundLog();
            std::string typed;
            EXPECT_TRUE(eventually([&] { return (typed = field.text()) == "hello world test"; }, 10s)) << typed << "\n"
                                                                                                       << roundLog();
            EXPECT_TRUE(eventually([&] { return roundLog().find("posted=yes " + c.landed) != std::string::npos; }, 10s))
                << roundLog();
            EXPECT_NE(roundLog().find(c.road), std::string::npos) << roundLog();
            EXPECT_EQ(orvel::testsupport::waylandClipboardSum(c.type), sum) << roundLog();
            EXPECT_EQ(orvel::testsupport::waylandClipboardTypes(), types);
            const bool told = rePasteChord && c.landed == "landed=unknown";
            if (told) {
                const std::string notice =
                    "problem shown: Orvel can't read this window, so it can't see whether a dictation arrives there. "
                    "If one is missing, press Ctrl+Alt+V to paste it again, or copy it from History.";
                EXPECT_TRUE(
                    eventually([&] { return shell.output().find(notice, problemsFrom) != std::string::npos; }, 10s))
                    << shell.output();
                EXPECT_EQ(orvel::testsupport::occurrences(shell.output().substr(problemsFrom), "problem shown:"), 1u)
                    << shell.output();
                // The chord pressed as the user does: Ctrl, Alt and V on the desktop's keyboard.
                const std::size_t againFrom = shell.deliveryLogText().size();
                orvel::testsupport::FieldWindow chord(
                    std::vector<std::string>{"/usr/bin/python3", ORVEL_PORTAL_KEY_SCRIPT, "0xffe3+0xffe9+0x76"});
                ASSERT_EQ(chord.line(30s), "pressed");
                chord.send("release");
                ASSERT_EQ(chord.line(10s), "released");
                EXPECT_TRUE(
                    eventually([&] { return (typed = field.text()) == "hello world test hello world test"; }, 20s))
                    << typed << "\n"
                    << shell.deliveryLogText().substr(againFrom);
                EXPECT_TRUE(eventually(
                    [&] {
                        return shell.deliveryLogText().find("re-paste: chars=", againFrom) != std::string::npos &&
                               orvel::testsupport::waylandClipboardSum(c.type) == sum;
                    },
                    10s))
                    << shell.deliveryLogText().substr(againFrom);
                EXPECT_EQ(orvel::testsupport::occurrences(shell.output().substr(problemsFrom), "problem shown:"), 1u)
                    << "told twice";
            } else {
                EXPECT_EQ(shell.output().find("problem shown:", problemsFrom), std::string::npos) << shell.output();
            }
            // Nothing pasted a second time but by the re-paste chord.
            EXPECT_EQ(field.text(), told ? "hello world test hello world test" : "hello world test");
            ASSERT_TRUE(eventually(
                [&] {
                    const std::string log = shell.deliveryLogText();
                    return log.rfind("pill stage: idle") > log.rfind("final delivery:");
                },
                30s));
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// Under headless KWin, a dictation into Chromium's password input is typed by the portal's keys, never
// pasted over the Wayland clipboard: the input gets it once, the user's copy stays as it was, no
// notice, no log line holds a word of it, and History's row holds no text and no recording.
TEST(WaylandSessionDesktopTest, UnderKWinADictationIntoAPasswordInputIsKeptNowhere) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "kwin")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=kwin scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const fs::path scratch =
        fs::temp_directory_path() / ("orvel-kwin-secret-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    const fs::path copy = scratch / "copy.txt";
    std::ofstream(copy, std::ios::binary) << "the user's own copy";
    {
        const fs::path home = scratch / "home";
        orvel::testsupport::ShellProgram shell(
            home, orvel::testsupport::ShellProgram::pastTheSetupGuide(R"({"primaryRecordingShortcutMode": "hold"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        orvel::testsupport::copyFileOnWayland(copy.string(), "text/plain");
        const std::string sum = commandOutput("sha256sum < " + orvel::testsupport::shellQuoted(copy.string()));
        ASSERT_TRUE(eventually([&] { return orvel::testsupport::waylandClipboardSum("text/plain") == sum; }, 10s));
        ChromiumField field(scratch / "chromium", "", true, "", true);
        ASSERT_TRUE(field.ready());
        ASSERT_TRUE(eventually([&] { return !orvel::testsupport::x11WindowInFront(); }, 10s));
        std::size_t finished = 0;
        ASSERT_TRUE(commandDictation(shell, home, speech, finished)) << shell.deliveryLogText();
        std::string typed;
        EXPECT_TRUE(eventually([&] { return (typed = field.text()) == "hello world test"; }, 10s))
            << typed << "\n"
            << shell.deliveryLogText();
        EXPECT_TRUE(eventually([&] { return shell.deliveryLogHas("posted=yes landed=unknown field=password"); }, 10s))
            << shell.deliveryLogText();
        EXPECT_TRUE(shell.deliveryLogHas("(a password field) — typed by the remote desktop portal"))
            << shell.deliveryLogText();
        EXPECT_EQ(orvel::testsupport::waylandClipboardSum("text/plain"), sum) << shell.deliveryLogText();
        EXPECT_EQ(shell.output().find("problem shown:"), std::string::npos) << shell.output();
        EXPECT_EQ(commandOutput("sqlite3 " + orvel::testsupport::shellQuoted(shell.historyStore().string()) +
                                " \"SELECT quote(ZTEXT) || ZTRANSCRIPTIONSTATUS || quote(ZAUDIOFILEURL) FROM "
                                "ZTRANSCRIPTION\""),
                  "''passwordFieldNULL\n");
        for (const std::string& log : {shell.output(), shell.deliveryLogText()})
            EXPECT_EQ(log.find("world test"), std::string::npos) << log;
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// Under headless KWin, the keyboard window typing checks between pieces is the window KWin has
// active, not its program: a second window of the same process (a second konsole, a browser's second
// window) taking the keyboard is a move, where keys would run on into it, a Return included.
TEST(WaylandSessionDesktopTest, UnderKWinASecondWindowOfTheSameProgramIsAnotherKeyboardWindow) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "kwin")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=kwin scripts/test-desktop";
    auto keyboardWindow = [] {
        const std::string out =
            commandOutput("XDG_SESSION_TYPE=wayland '" + std::string(ORVEL_DELIVER_PROGRAM) + "' probe 2>/dev/null");
        const std::string marker = "keyboard window: ";
        const auto at = out.find(marker);
        return at == std::string::npos ? std::string()
                                       : out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
    };
    ::setenv("GDK_BACKEND", "wayland", 1);
    orvel::testsupport::FieldWindow windows({"/usr/bin/python3", ORVEL_SHELL_GTK4_TWO_WINDOWS});
    ::unsetenv("GDK_BACKEND");
    ASSERT_EQ(windows.line(60s), "ready first");
    std::string first;
    ASSERT_TRUE(
        eventually([&] { return (first = keyboardWindow()).rfind("kwin:", 0) == 0 && first != "kwin:none"; }, 10s))
        << first;
    windows.send("second");
    ASSERT_EQ(windows.line(60s), "ready second");
    std::string second;
    EXPECT_TRUE(eventually([&] { return (second = keyboardWindow()) != first && second != "kwin:none"; }, 10s))
        << first << " | " << second;
}

// Puts the window of `pid` in front through a KWin script, as the user's click does.
void kwinActivate(pid_t pid, const fs::path& folder) {
    const fs::path script = folder / "activate.js";
    // Plasma 6 lists windows with windowList and names the one in front activeWindow; Plasma 5
    // with clientList, activeClient.
    std::ofstream(script) << "var all = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
                             "for (var i = 0; i < all.length; ++i) if (all[i].pid == "
                          << pid
                          << ") { if (workspace.windowList) workspace.activeWindow = all[i]; "
                             "else workspace.activeClient = all[i]; }\n";
    const std::string call =
        "gdbus call --session --dest org.kde.KWin --object-path /Scripting --method "
        "org.kde.kwin.Scripting.";
    sh(call + "unloadScript orvel_test_activate >/dev/null 2>&1");
    sh(call + "loadScript " + orvel::testsupport::shellQuoted(script.string()) +
       " orvel_test_activate >/dev/null 2>&1");
    sh(call + "start >/dev/null 2>&1");
    sh(call + "unloadScript orvel_test_activate >/dev/null 2>&1");
}

// Under headless KWin, a long dictation typed by the portal's keys (the user's copy too large to
// keep, so not pasted over) into one Chromium window, the user moving to a second one as the first
// keys arrive: the second gets at most the word in flight, the rest from that word on is on the
// clipboard, and the notice counts what the first window got before it.
TEST(WaylandSessionDesktopTest, UnderKWinTypingStopsWithinAWordWhenASecondBrowserWindowTakesTheKeyboard) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "kwin")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=kwin scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-kwin-moved-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const std::string sentence =
        "hello world the quick brown fox we need orvel dictation test the quick brown fox hello world we need "
        "dictation test orvel";
    const std::string said = sentence + " " + sentence;
    const fs::path speech = orvel::testsupport::tonesFor(scratch, said, "0.6", "1.0");
    const fs::path hugePicture = scratch / "huge.png";
    {
        std::ofstream huge(hugePicture, std::ios::binary);
        std::mt19937 bytes(7);
        for (int i = 0; i < 20 * 1024 * 1024; ++i) huge.put(static_cast<char>(bytes()));
    }
    {
        const fs::path home = scratch / "home";
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        ASSERT_TRUE(
            eventually([&] { return shell.deliveryLogHas("remote desktop portal: keyboard session started"); }, 20s))
            << shell.deliveryLogText();
        orvel::testsupport::copyFileOnWayland(hugePicture.string(), "image/png");
        ChromiumField second(scratch / "chromium-second", "");
        ASSERT_TRUE(second.ready());
        ChromiumField first(scratch / "chromium-first", "");
        ASSERT_TRUE(first.ready());
        ASSERT_TRUE(eventually([&] { return !orvel::testsupport::x11WindowInFront(); }, 10s));
        // The newest window is in front unless KWin held it back: the user clicks it.
        kwinActivate(first.pid(), scratch);
        const std::size_t logFrom = shell.deliveryLogText().size();
        auto roundLog = [&] { return shell.deliveryLogText().substr(logFrom); };
        const std::size_t problemsFrom = shell.output().size();
        std::size_t finished = 0;
        // The user moves to the second window as the first keys arrive.
        std::jthread mover([&] {
            if (eventually([&] { return !first.text().empty(); }, 90s, 5ms)) kwinActivate(second.pid(), scratch);
        });
        ASSERT_TRUE(commandDictation(shell, home, speech, finished)) << roundLog();
        mover.join();
        std::string notice;
        ASSERT_TRUE(eventually(
            [&] {
                const auto at = shell.output().find("Another window took the keyboard", problemsFrom);
                if (at == std::string::npos) return false;
                notice = shell.output().substr(at, shell.output().find('\n', at) - at);
                return true;
            },
            30s))
            << shell.output().substr(problemsFrom) << roundLog();
        EXPECT_NE(roundLog().find("typed by the remote desktop portal"), std::string::npos) << roundLog();
        std::smatch counts;
        ASSERT_TRUE(std::regex_search(notice, counts, std::regex("typed ([0-9]+) of ([0-9]+) characters"))) << notice;
        const std::size_t typedCount = std::stoul(counts[1].str());
        EXPECT_EQ(std::stoul(counts[2].str()), said.size()) << notice;
        ASSERT_LT(typedCount, said.size()) << notice;
        std::string rest;
        EXPECT_TRUE(eventually([&] { return (rest = waylandClipboard()) == said.substr(typedCount); }, 10s))
            << rest << "|" << notice;
        // Keys already sent may still be on their way through a busy compositor and browser: the windows
        // are read once neither has changed for two seconds.
        std::string typedFirst = first.text();
        std::string typedSecond = second.text();
        auto steadySince = std::chrono::steady_clock::now();
        const bool steady = eventually(
            [&] {
                const std::string nowFirst = first.text();
                const std::string nowSecond = second.text();
                if (nowFirst != typedFirst || nowSecond != typedSecond) {
                    typedFirst = nowFirst;
                    typedSecond = nowSecond;
                    steadySince = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - steadySince >= 2s;
            },
            30s, 100ms);
        ASSERT_TRUE(steady) << typedFirst << "|" << typedSecond;
        EXPECT_EQ(typedFirst.substr(0, typedCount), said.substr(0, typedCount)) << typedFirst;
        const std::string word = said.substr(typedCount, said.find(' ', typedCount) + 1 - typedCount);
        EXPECT_LE(typedFirst.size() - std::min(typedCount, typedFirst.size()) + typedSecond.size(), word.size())
            << typedFirst << "|" << typedSecond << "|" << notice;
        ASSERT_TRUE(eventually(
            [&] {
                const std::string log = shell.deliveryLogText();
                return log.rfind("pill stage: idle") > log.rfind("final delivery:");
            },
            30s));
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// Under headless KWin, a terminal's window (foot, konsole, kitty) pastes with Ctrl+Shift+V, where
// Ctrl+V is a control character: KDE's road sends that chord to a window KWin names a terminal's,
// and Ctrl+V to any other. (foot itself does not start under headless KWin; Chromium poses as it.)
TEST(WaylandSessionDesktopTest, UnderKWinATerminalGetsTheTerminalsPasteChord) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "kwin")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=kwin scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const fs::path scratch =
        fs::temp_directory_path() / ("orvel-kwin-terminal-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    {
        const fs::path home = scratch / "home";
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        struct Case {
            const char* windowClass;
            const char* chord;
        };
        std::size_t finished = 0;
        for (const Case& c : {Case{"foot", "ctrl+shift+v"}, Case{"", "ctrl+v"}}) {
            SCOPED_TRACE(*c.windowClass ? c.windowClass : "a browser");
            // A copy of each round's own, on the clipboard before the dictation: the last round's
            // hand-back of the same text could still be taking the selection over from it.
            const std::string own = std::string("my own copy before ") + (*c.windowClass ? c.windowClass : "a browser");
            copyOnWayland(own);
            ASSERT_TRUE(eventually([&] { return waylandClipboard() == own; }, 10s)) << waylandClipboard();
            ChromiumField field(scratch / ("chromium-" + std::string(c.windowClass)), "", true, c.windowClass);
            ASSERT_TRUE(field.ready());
            ASSERT_TRUE(eventually([&] { return !orvel::testsupport::x11WindowInFront(); }, 10s));
            const std::size_t logFrom = shell.deliveryLogText().size();
            auto roundLog = [&] { return shell.deliveryLogText().substr(logFrom); };
            ASSERT_TRUE(commandDictation(shell, home, speech, finished)) << roundLog();
            std::string typed;
            EXPECT_TRUE(eventually([&] { return (typed = field.text()) == "hello world test"; }, 10s)) << typed << "\n"
                                                                                                       << roundLog();
            EXPECT_EQ(field.chord(), c.chord) << roundLog();
            EXPECT_TRUE(eventually([&] { return waylandClipboard() == own; }, 10s)) << roundLog();
            ASSERT_TRUE(eventually(
                [&] {
                    const std::string log = shell.deliveryLogText();
                    return log.rfind("pill stage: idle") > log.rfind("final delivery:");
                },
                30s));
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// Under headless KWin with Russian active beside US (kxkbrc, as KDE's settings write it), the key
// symbol `v` has no key: a paste chord sent by symbol pasted nothing, and into a terminal's window
// counted as landed. By the keys' places, the dictation lands whole in a terminal's window and in
// Chromium, with the user's copy back. (Chromium poses as foot, which does not start here.)
TEST(WaylandSessionDesktopTest, UnderKWinWithARussianLayoutTheDictationLandsWholeInATerminalAndChromium) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "kwin")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=kwin scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const fs::path scratch =
        fs::temp_directory_path() / ("orvel-kwin-russian-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    const fs::path home = scratch / "home";
    const fs::path hugePicture = scratch / "huge.png";
    {
        std::ofstream huge(hugePicture, std::ios::binary);
        std::mt19937 bytes(7);
        for (int i = 0; i < 20 * 1024 * 1024; ++i) huge.put(static_cast<char>(bytes()));
    }
    const fs::path kwinLayouts = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "kwin-config" / "kxkbrc";
    auto reload = [] {
        return std::system("dbus-send --session --type=signal /Layouts org.kde.keyboard.reloadConfig") == 0;
    };
    auto layouts = [](const std::string& method) {
        return commandOutput(
            "gdbus call --session --dest org.kde.keyboard --object-path /Layouts --method "
            "org.kde.KeyboardLayouts." +
            method + " 2>/dev/null");
    };
    struct Restore {
        fs::path file;
        std::function<bool()> reload;
        ~Restore() {
            std::error_code ignored;
            fs::remove(file, ignored);
            reload();
        }
    } restore{kwinLayouts, reload};
    {
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        struct Case {
            const char* windowClass;
            const char* chord;  // "": typed by keys, no chord
        };
        std::size_t finished = 0;
        // Russian alone (KWin then offers no layout switching, and XWayland's keymap shows it), then
        // beside US with the user switched to it.
        for (const std::string keyboard : {"ru", "us,ru"}) {
            SCOPED_TRACE(keyboard);
            // KWin's layouts and the user's settings are one file in a session; here KWin keeps its own.
            for (const fs::path& file : {kwinLayouts, home / ".config" / "kxkbrc"}) {
                fs::create_directories(file.parent_path());
                std::ofstream(file) << "[Layout]\nLayoutList=" << keyboard << "\nUse=true\n";
            }
            ASSERT_TRUE(reload());
            if (keyboard == "ru") {
                ASSERT_TRUE(eventually(
                    [] {
                        return commandOutput("xkbcomp -w0 -xkb \"$DISPLAY\" - 2>/dev/null | grep -c Cyrillic_a") !=
                               "0\n";
                    },
                    10s));
            } else {
                ASSERT_TRUE(
                    eventually([&] { return layouts("getLayoutsList").find("'ru'") != std::string::npos; }, 10s))
                    << layouts("getLayoutsList");
                // The user switches to Russian, as KDE's layout indicator does.
                ASSERT_TRUE(eventually([&] { return layouts("setLayout 1").find("true") != std::string::npos; }, 10s));
                ASSERT_TRUE(
                    eventually([&] { return layouts("getLayout").find("(uint32 1,)") != std::string::npos; }, 10s))
                    << layouts("getLayout");
            }
            int profile = 0;
            for (const Case& c : {Case{"foot", "ctrl+shift+v"}, Case{"", "ctrl+v"}, Case{"typed", ""}}) {
                SCOPED_TRACE(*c.windowClass ? c.windowClass : "a browser");
                const bool typedRoad = !*c.chord;
                // A copy too large to keep is never pasted over: the road is the portal's keys, which
                // under Russian would type the letters' places ("руддщ"), so the text must wait instead.
                // The copy is on the clipboard before the dictation: the round before may have left a
                // picture that a dictation made at once would still find there.
                if (typedRoad) {
                    orvel::testsupport::copyFileOnWayland(hugePicture.string(), "image/png");
                    ASSERT_TRUE(eventually(
                        [] { return orvel::testsupport::waylandClipboardTypes().find("image/png") == 0; }, 10s));
                } else {
                    copyOnWayland("my own copy");
                    ASSERT_TRUE(eventually([] { return waylandClipboard() == "my own copy"; }, 10s))
                        << waylandClipboard();
                }
                ChromiumField field(scratch / ("chromium-" + keyboard + "-" + std::to_string(++profile)), "", true,
                                    typedRoad ? "" : c.windowClass);
                ASSERT_TRUE(field.ready());
                ASSERT_TRUE(eventually([&] { return !orvel::testsupport::x11WindowInFront(); }, 10s));
                const std::size_t logFrom = shell.deliveryLogText().size();
                const std::size_t problemsFrom = shell.output().size();
                auto roundLog = [&] { return shell.deliveryLogText().substr(logFrom); };
                ASSERT_TRUE(commandDictation(shell, home, speech, finished)) << roundLog();
                if (typedRoad) {
                    // Nothing was sent: the notice says why, and where the text is.
                    EXPECT_TRUE(eventually(
                        [&] {
                            return shell.output().find(
                                       "problem shown: The keyboard layout in front has no keys for "
                                       "this text, so it is on your clipboard",
                                       problemsFrom) != std::string::npos;
                        },
                        10s))
                        << shell.output() << roundLog();
                    EXPECT_NE(roundLog().find("not typed: the active layout ru has no key"), std::string::npos)
                        << roundLog();
                    EXPECT_NE(roundLog().find("the dictation stays on the clipboard"), std::string::npos) << roundLog();
                } else {
                    std::string typed;
                    EXPECT_TRUE(eventually([&] { return (typed = field.text()) == "hello world test"; }, 10s))
                        << typed << "\n"
                        << roundLog();
                    EXPECT_EQ(field.chord(), c.chord) << roundLog();
                    EXPECT_TRUE(eventually([&] { return waylandClipboard() == "my own copy"; }, 10s)) << roundLog();
                }
                ASSERT_TRUE(eventually(
                    [&] {
                        const std::string log = shell.deliveryLogText();
                        return log.rfind("pill stage: idle") > log.rfind("final delivery:");
                    },
                    30s));
                if (typedRoad)
                    EXPECT_EQ(field.text(), "") << roundLog();  // not one key of it typed
                else
                    EXPECT_EQ(shell.output().find("problem shown:", problemsFrom), std::string::npos) << shell.output();
            }
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// Under headless KWin 5.27 the recording key, Right Alt, is not heard while a native window is in
// front; once KDE's "Legacy X11 App Support" lets XWayland have the modifier keys (written with the
// user's consent by the platform adapter, KWin reloaded), holding it starts a dictation that lands
// in the native field, and letting go ends it. KWin 6 hands XWayland the modifier keys with nothing
// written, and Orvel reads its default so: the key is heard at once, and no setting is asked for.
TEST(WaylandSessionDesktopTest, UnderKWinRightAltIsHeardOverANativeWindowOnceLegacyX11SupportAllowsModifiers) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "kwin")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=kwin scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-kwin-key-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    {
        const fs::path home = scratch / "home";
        // The application reads the settings this KWin reads, as in a session where both keep them in one home.
        const fs::path kwinrc = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "kwin-config" / "kwinrc";
        fs::create_directories(home / ".config");
        fs::create_symlink(kwinrc, home / ".config/kwinrc");
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        ::setenv("GDK_BACKEND", "wayland", 1);
        orvel::testsupport::FieldWindow field({"/usr/bin/python3", ORVEL_SHELL_GTK4_FIELD, "Hello."});
        ::unsetenv("GDK_BACKEND");
        ASSERT_EQ(field.line(60s), "ready");
        orvel::dictation::KwinLegacyX11Keys legacy(kwinrc);
        const char* debian = std::getenv("ORVEL_TEST_DESKTOP_DEBIAN");
        const bool heardByDefault = debian && std::string(debian) == "13";
        ASSERT_EQ(legacy.modifierKeysHeard(), heardByDefault) << "the desktop's own default";
        for (const bool allowed : heardByDefault ? std::vector<bool>{false} : std::vector<bool>{false, true}) {
            SCOPED_TRACE(allowed ? "modifier keys allowed" : "the desktop's default");
            if (allowed) {
                ASSERT_TRUE(legacy.allowModifierKeys());
                EXPECT_EQ(legacy.eavesdrops(), "Modifiers");
            }
            const std::size_t logFrom = shell.deliveryLogText().size();
            auto roundLog = [&] { return shell.deliveryLogText().substr(logFrom); };
            auto listening = [&] { return roundLog().find("pill stage: listening") != std::string::npos; };
            std::unique_ptr<orvel::testsupport::FieldWindow> rightAlt;
            auto press = [&] {
                rightAlt = std::make_unique<orvel::testsupport::FieldWindow>(
                    std::vector<std::string>{"/usr/bin/python3", ORVEL_PORTAL_KEY_SCRIPT, "0xffea"});
                return rightAlt->line(30s) == "pressed";
            };
            auto release = [&] {
                rightAlt->send("release");
                return rightAlt->line(10s) == "released";
            };
            if (!allowed && !heardByDefault) {
                ASSERT_TRUE(press());
                EXPECT_FALSE(eventually(listening, 3s)) << roundLog();
                EXPECT_TRUE(release());
                continue;
            }
            // KWin applies its reloaded settings a moment after it answers: the key is pressed again
            // until it is heard.
            bool heard = false;
            for (int attempt = 0; attempt < 10 && !heard; ++attempt) {
                ASSERT_TRUE(press());
                heard = eventually(listening, 1s);
                if (!heard) {
                    ASSERT_TRUE(release());
                }
            }
            ASSERT_TRUE(heard) << roundLog();
            {
                orvel::testsupport::PacedMicrophone microphone(speech);
                ASSERT_TRUE(microphone.playing());
                microphone.waitUntilDone();
            }
            EXPECT_TRUE(release());
            std::string typed;
            EXPECT_TRUE(eventually([&] { return (typed = field.field()) == "Hello. hello world test"; }, 30s))
                << typed << "\n"
                << roundLog();
        }

        // With the modifier keys passed on, the re-paste key is heard too: a dictation into a window
        // Orvel cannot read (Chromium without accessibility) says once that Right Shift twice pastes
        // it again, and Right Shift tapped twice as the user does lands it there once more.
        const std::size_t logFrom = shell.deliveryLogText().size();
        const std::size_t problemsFrom = shell.output().size();
        auto roundLog = [&] { return shell.deliveryLogText().substr(logFrom); };
        ChromiumField browser(scratch / "chromium", "", false);
        ASSERT_TRUE(browser.ready());
        ASSERT_TRUE(eventually([&] { return !orvel::testsupport::x11WindowInFront(); }, 10s));
        std::size_t finished = 0;
        const std::string before = shell.deliveryLogText();
        for (auto at = before.find("final delivery:"); at != std::string::npos;
             at = before.find("final delivery:", at + 1))
            ++finished;
        ASSERT_TRUE(commandDictation(shell, home, speech, finished)) << roundLog();
        std::string typed;
        ASSERT_TRUE(eventually([&] { return (typed = browser.text()) == "hello world test"; }, 10s)) << typed << "\n"
                                                                                                     << roundLog();
        // Plasma 6 names the chord its shortcuts portal bound, which comes first; the double tap works there too.
        const std::string rePasteKey = debian && std::string(debian) == "13" ? "Ctrl+Alt+V" : "Right Shift twice";
        EXPECT_TRUE(eventually(
            [&] {
                return shell.output().find(
                           "problem shown: Orvel can't read this window, so it can't see whether a "
                           "dictation arrives there. If one is missing, press " +
                               rePasteKey + " to paste it again, or copy it from History.",
                           problemsFrom) != std::string::npos;
            },
            10s))
            << shell.output().substr(problemsFrom);
        ASSERT_TRUE(eventually(
            [&] {
                const std::string log = roundLog();
                return log.rfind("pill stage: idle") != std::string::npos &&
                       log.rfind("pill stage: idle") > log.rfind("final delivery:");
            },
            30s));
        // The keyboard's session opened by Left Control, then Right Shift tapped twice in it.
        orvel::testsupport::FieldWindow keys({"/usr/bin/python3", ORVEL_PORTAL_KEY_SCRIPT, "0xffe3"});
        ASSERT_EQ(keys.line(30s), "pressed");
        keys.send("release");
        ASSERT_EQ(keys.line(10s), "released");
        for (int tap = 0; tap < 2; ++tap) {
            keys.send("tap 0xffe2");
            ASSERT_EQ(keys.line(10s), "tapped");
        }
        EXPECT_TRUE(eventually([&] { return (typed = browser.text()) == "hello world test hello world test"; }, 20s))
            << typed << "\n"
            << roundLog() << shell.output();
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

// The setup guide's "Allow typing" under KWin, as the root builds it for this session: KDE 5.27
// grants a keyboard-only remote desktop session without a dialog, so typing counts as allowed before
// any ask, and asking opens the portal's session at once.
TEST(WaylandSessionDesktopTest, UnderKWinTheGuidesAllowTypingOpensThePortalsKeyboardSession) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "kwin")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=kwin scripts/test-desktop";
    std::map<std::string, std::string> environment;
    for (const char* name : {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"})
        if (const char* value = std::getenv(name)) environment[name] = value;
    orvel::runtime::InMemorySettingsStore defaults;
    const auto setup = orvel::shell::WaylandSetup::forSession(
        environment, "OrvelShell", orvel::runtime::AppSupportLocation::containerURL(), defaults);
    ASSERT_TRUE(setup);
    ASSERT_TRUE(setup->typing);
    EXPECT_EQ(setup->desktop, "KDE Plasma");
    EXPECT_TRUE(setup->typing->granted());
    EXPECT_EQ(setup->typing->request(), std::nullopt);
    EXPECT_TRUE(setup->typing->granted());
}

}  // namespace

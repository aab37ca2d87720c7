// Windows a user can always reach, in the running application on the test desktop: the main window
// closed to the taskbar comes back un-minimised by each of the application's own roads (the tray
// menu, a click on the tray icon, a second launch), paired launches leave one copy running, and at
// twice the scale the main window opens whole on a 1080-line monitor.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "orvel_build_paths.h"
#include "testsupport/shell_program.h"

namespace orvel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orvel::testsupport;

void screenshot(const std::string& name) { screenshotTo(ORVEL_SHELL_SCREENSHOT_DIR, name); }

std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        ::pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

class WindowReachDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-window-reach-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    // The main window of `pid` ("Orvel"), as the window manager knows it.
    static std::string mainWindowOf(pid_t pid) {
        return output("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                      " --name '^Orvel$' 2>/dev/null | head -1");
    }
    static std::string wmState(const std::string& window) { return output("xprop -id " + window + " WM_STATE"); }
    static bool iconic(const std::string& window) { return wmState(window).find("Iconic") != std::string::npos; }
    // Mapped and shown: the window manager's state is Normal and the window is viewable.
    static bool shown(const std::string& window) {
        return wmState(window).find("Normal") != std::string::npos &&
               output("xwininfo -id " + window + " | grep 'Map State'").find("IsViewable") != std::string::npos;
    }
    // The window manager's close (alt+F4 on the focused window): with "Show in taskbar" on, a minimise.
    static bool closeToTaskbar(const std::string& window) {
        sh("xdotool windowactivate --sync " + window + " 2>/dev/null");
        if (!eventually([&] { return output("xdotool getactivewindow") == window; }, 5s)) return false;
        sh("xdotool key alt+F4");
        return eventually([&] { return iconic(window); }, 10s);
    }

    // Whether `pid` has `file` open (a shell waiting to read it).
    static bool waitsOn(pid_t pid, const fs::path& file) {
        std::error_code error;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
            if (fs::read_symlink(fd.path(), error) == file) return true;
        return false;
    }

    fs::path scratch_;
    AccessibilityTree tree_;
};

TEST_F(WindowReachDesktopTest, AMainWindowClosedToTheTaskbarComesBackByEveryRoadOfTheApplication) {
    const fs::path home = scratch_ / "home";
    ShellProgram shell(home, ShellProgram::pastTheSetupGuide(R"({"ShellIsMenuBarOnly": false})"));
    std::string window;
    ASSERT_TRUE(eventually([&] { return !(window = mainWindowOf(shell.pid())).empty() && shown(window); }, 60s))
        << shell.output();

    const std::vector<std::pair<std::string, std::function<void()>>> roads = {
        {"tray-menu",
         [] {
             ASSERT_TRUE(openTrayMenu()) << "no tray host window";
             sh("xdotool key Down Return");  // "Open Main Window", the first item
         }},
        {"tray-click", [] { ASSERT_TRUE(clickTrayIcon(1)); }},
        {"second-launch",
         [&] {
             DesktopProgram second(ORVEL_SHELL_PROGRAM, home);
             EXPECT_TRUE(second.waitForExit(15s)) << "a second copy kept running";
         }},
    };
    for (const auto& [name, road] : roads) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(closeToTaskbar(window)) << wmState(window);
        screenshot("window-reach-closed-before-" + name + ".png");
        road();
        EXPECT_TRUE(eventually([&] { return shown(window); }, 10s)) << wmState(window) << shell.output();
        // Drawn again: its sidebar is on screen for the user.
        EXPECT_TRUE(eventually([&] { return tree_.named(shell.pid(), "History").has_value(); }, 10s));
        screenshot("window-reach-back-by-" + name + ".png");
    }
    EXPECT_FALSE(shell.ended());
}

// What a screen reader hears as the keyboard moves through a menu: each entry that takes the focus,
// by its process, name and role. A popup menu is no child of the application in the tree; a reader
// meets it through these events. Events arrive through GLib's default main context, run while a
// test asks.
class FocusListener {
public:
    FocusListener() {
        atspi_init();
        listener_ = atspi_event_listener_new(&FocusListener::received, this, nullptr);
        registered_ = atspi_event_listener_register(listener_, kEvent, nullptr);
    }
    ~FocusListener() {
        atspi_event_listener_deregister(listener_, kEvent, nullptr);
        g_object_unref(listener_);
    }
    FocusListener(const FocusListener&) = delete;
    FocusListener& operator=(const FocusListener&) = delete;

    bool registered() const { return registered_; }
    bool heard(pid_t pid, const std::string& name, const std::string& role) {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        for (const auto& [from, said, as] : heard_)
            if (from == pid && said == name && as == role) return true;
        return false;
    }
    std::string heardSoFar() const {
        std::string all;
        for (const auto& [from, said, as] : heard_) all += std::to_string(from) + ": " + said + " (" + as + ")\n";
        return all;
    }

private:
    static constexpr const char* kEvent = "object:state-changed:focused";

    static void received(AtspiEvent* event, void* self) {
        if (event->source && event->detail1 == 1) {
            gchar* name = atspi_accessible_get_name(event->source, nullptr);
            gchar* role = atspi_accessible_get_role_name(event->source, nullptr);
            const auto pid = static_cast<pid_t>(atspi_accessible_get_process_id(event->source, nullptr));
            static_cast<FocusListener*>(self)->heard_.emplace_back(pid, name ? name : "", role ? role : "");
            g_free(name);
            g_free(role);
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    AtspiEventListener* listener_ = nullptr;
    bool registered_ = false;
    std::vector<std::tuple<pid_t, std::string, std::string>> heard_;
};

// The tray menu without the pointer past its opening: the arrows walk its entries with a screen
// reader told each by name and role, and Return runs the one that holds the focus.
TEST_F(WindowReachDesktopTest, TheTrayMenuIsWalkedByKeysAndHeardOverAtSpi) {
    FocusListener listener;
    ASSERT_TRUE(listener.registered());
    const fs::path home = scratch_ / "home";
    ShellProgram shell(home, ShellProgram::pastTheSetupGuide(R"({"ShellIsMenuBarOnly": true})"));
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogText().find("pill stage: idle") != std::string::npos; }, 60s))
        << shell.output();
    ASSERT_TRUE(openTrayMenu()) << "no tray host window";
    sh("xdotool key Down");
    EXPECT_TRUE(eventually([&] { return listener.heard(shell.pid(), "Open Main Window", "menu item"); }, 10s))
        << listener.heardSoFar();
    sh("xdotool key Down");
    EXPECT_TRUE(eventually([&] { return listener.heard(shell.pid(), "Check for Updates…", "menu item"); }, 10s))
        << listener.heardSoFar();
    sh("xdotool key Up Return");
    EXPECT_TRUE(eventually([&] { return tree_.named(shell.pid(), "History").has_value(); }, 10s))
        << "Return on Open Main Window did not open the main window";
}

// A second launch while a launch-time question is open (here the recordings backlog, with the main
// window closed at launch) is not lost: once the question is answered the main window comes up, and
// it carries the startup id the second launch's launcher gave it, with which the window manager lets
// it take the focus.
TEST_F(WindowReachDesktopTest, ASecondLaunchDuringALaunchQuestionShowsTheWindowWithItsStartupIdOnceAnswered) {
    const fs::path home = scratch_ / "home";
    const fs::path recordings = home / ".local/share/com.orvelapp.orvel/Recordings";
    fs::create_directories(recordings);
    std::ofstream(recordings / "kept.wav") << std::string(4096, '\0');
    ShellProgram shell(home, ShellProgram::pastTheSetupGuide(R"({"ShellIsMenuBarOnly": true})"));
    std::optional<Element> keepAll;
    ASSERT_TRUE(eventually([&] { return (keepAll = tree_.named(shell.pid(), "Keep all of them")).has_value(); }, 60s))
        << "the backlog question\n"
        << shell.output();

    const std::string startupId = "orvel-window-reach-" + std::to_string(::getpid()) + "_TIME4242";
    DesktopProgram second(ORVEL_SHELL_PROGRAM, home, {"DESKTOP_STARTUP_ID=" + startupId});
    ASSERT_TRUE(second.waitForExit(15s)) << "a second copy kept running";
    EXPECT_FALSE(tree_.named(shell.pid(), "History").has_value()) << "the main window waits for the answer";

    click(*keepAll);
    EXPECT_TRUE(eventually([&] { return tree_.named(shell.pid(), "History").has_value(); }, 15s))
        << "the main window came up once the question was answered\n"
        << shell.output();
    screenshot("window-reach-after-launch-question.png");
    // The main window (the only window of the application left titled "Orvel") carries the id.
    EXPECT_TRUE(eventually(
        [&] {
            const std::string windows = output("xdotool search --onlyvisible --pid " + std::to_string(shell.pid()) +
                                               " --name '^Orvel$' 2>/dev/null");
            std::istringstream lines(windows);
            for (std::string window; std::getline(lines, window);)
                if (output("xprop -id " + window + " _NET_STARTUP_ID").find(startupId) != std::string::npos)
                    return true;
            return false;
        },
        10s));
}

// A bundle in a folder of its own, on a desktop whose menu does not list Orvel: past the setup
// guide the application offers once to add itself to the applications menu, and the entry starts
// this bundle and shows its icon (that it is asked only once is tested on the entry's own files).
TEST_F(WindowReachDesktopTest, TheApplicationOffersOnceToAddItselfToTheApplicationsMenu) {
    const fs::path home = scratch_ / "home";
    // The system's own data folders, without the test desktop's entry for Orvel.
    const std::vector<std::string> menuWithoutOrvel = {"XDG_DATA_DIRS=/usr/local/share:/usr/share"};
    const fs::path entry = home / ".local/share/applications/com.orvelapp.orvel.desktop";
    ShellProgram shell(home, ShellProgram::pastTheSetupGuide(R"({"ShellIsMenuBarOnly": true})"), menuWithoutOrvel);
    std::optional<Element> add;
    ASSERT_TRUE(eventually([&] { return (add = tree_.named(shell.pid(), "Add to Menu")).has_value(); }, 60s))
        << shell.output();
    screenshot("applications-menu-question.png");
    click(*add);
    ASSERT_TRUE(eventually([&] { return fs::exists(entry); }, 10s));
    const std::string text = readWholeFile(entry);
    const fs::path bundle = fs::path(ORVEL_SHELL_BUNDLE);
    EXPECT_NE(text.find("Exec=\"" + (bundle / "Contents/MacOS/OrvelShell").string() + "\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Icon=" + (bundle / "Contents/Resources/orvel.svg").string() + "\n"), std::string::npos)
        << text;
    EXPECT_TRUE(fs::exists(bundle / "Contents/Resources/orvel.svg"));
}

// Two launches at the same moment: one copy keeps running and the other ends, every time. Both wait
// on one pipe and are let go by a single write, so neither is a step ahead of the other.
// An X server of its own, 1920x1080 like a common laptop's monitor, with the test desktop's window
// manager on it (a title bar over each window, and its own placement); ended with the test.
class OwnScreen {
public:
    OwnScreen(const fs::path& folder, int width, int height) {
        const fs::path displayFile = folder / "display";
        const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
        x_ = spawn({"/bin/sh", "-c",
                    "exec Xvfb -displayfd 3 -screen 0 " + size + " -nolisten tcp 3>'" + displayFile.string() +
                        "' 2>/dev/null"},
                   {});
        eventually([&] { return fs::exists(displayFile) && fs::file_size(displayFile) > 0; }, 10s);
        std::ifstream in(displayFile);
        int number = -1;
        if (in >> number) display_ = ":" + std::to_string(number);
        if (display_.empty()) return;
        wm_ = spawn({"/usr/bin/openbox", "--sm-disable"}, {"DISPLAY=" + display_});
        managed_ = eventually(
            [&] { return output(on("xprop -root _NET_SUPPORTING_WM_CHECK")).find("window id") != std::string::npos; },
            10s);
    }
    ~OwnScreen() {
        for (const pid_t pid : {wm_, x_}) {
            if (pid <= 0) continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    bool ready() const { return !display_.empty() && managed_; }
    const std::string& display() const { return display_; }
    // `command` run against this screen.
    std::string on(const std::string& command) const { return "DISPLAY=" + display_ + " " + command; }

private:
    static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        for (const auto& entry : environment) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        ::execv(args[0], args.data());
        ::_exit(127);
    }

    pid_t x_ = -1, wm_ = -1;
    std::string display_;
    bool managed_ = false;
};

// At twice the scale on a 1080-line monitor the main window opens whole on it, its title bar
// included: 900x600 points would be 1800x1200 pixels, its bottom (and the Settings row) off screen.
TEST_F(WindowReachDesktopTest, AtTwiceTheScaleTheMainWindowOpensWholeOnA1080LineMonitor) {
    const OwnScreen screen(scratch_, 1920, 1080);
    ASSERT_TRUE(screen.ready()) << "Xvfb and openbox on a screen of the test's own";
    ShellProgram shell(scratch_ / "home", ShellProgram::pastTheSetupGuide(R"({"ShellIsMenuBarOnly": false})"),
                       {"DISPLAY=" + screen.display(), "QT_SCALE_FACTOR=2"});
    const std::string find =
        screen.on("xdotool search --onlyvisible --pid " + std::to_string(shell.pid()) + " --name '^Orvel$'");
    // The one the manager frames (the recording indicator and other helpers are override-redirect).
    std::string window;
    ASSERT_TRUE(eventually(
        [&] {
            std::istringstream ids(output(find + " 2>/dev/null"));
            for (std::string id; ids >> id;)
                if (output(screen.on("xprop -id " + id + " WM_STATE")).find("Normal") != std::string::npos) {
                    window = id;
                    return true;
                }
            return false;
        },
        60s))
        << shell.output();
    // The window's place and size with the manager's frame around it, once the manager has framed it.
    int x = 0, y = 0, width = 0, height = 0, left = 0, right = 0, top = 0, bottom = 0;
    ASSERT_TRUE(eventually(
        [&] {
            const std::string info = output(screen.on("xwininfo -id " + window));
            const std::string extents = output(screen.on("xprop -id " + window + " _NET_FRAME_EXTENTS"));
            const auto field = [&](const std::string& name) {
                const auto at = info.find(name);
                return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + name.size());
            };
            x = field("Absolute upper-left X:");
            y = field("Absolute upper-left Y:");
            width = field("Width:");
            height = field("Height:");
            const auto equals = extents.find("= ");
            return equals != std::string::npos &&
                   std::sscanf(extents.c_str() + equals + 2, "%d, %d, %d, %d", &left, &right, &top, &bottom) == 4 &&
                   info.find("IsViewable") != std::string::npos && width > 0;
        },
        20s))
        << output(screen.on("xwininfo -id " + window));
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(x) + "," +
                 std::to_string(y) + ", frame " + std::to_string(left) + " " + std::to_string(right) + " " +
                 std::to_string(top) + " " + std::to_string(bottom));
    EXPECT_GE(x - left, 0);
    EXPECT_GE(y - top, 0);
    EXPECT_LE(x + width + right, 1920);
    EXPECT_LE(y + height + bottom, 1080);
    // Drawn at twice the scale: the sidebar's Settings row is there to reach.
    EXPECT_TRUE(eventually([&] { return tree_.named(shell.pid(), "Settings").has_value(); }, 20s));
}

TEST_F(WindowReachDesktopTest, TwoLaunchesAtTheSameMomentLeaveOneCopyRunning) {
    const fs::path home = scratch_ / "home";
    fs::create_directories(home / ".config/orvel");
    std::ofstream(home / ".config/orvel/com.orvelapp.orvel.shell.json")
        << ShellProgram::pastTheSetupGuide(R"({"ShellIsMenuBarOnly": true})");
    const fs::path gate = scratch_ / "gate";
    const fs::path launcher = scratch_ / "launch";
    std::ofstream(launcher) << "#!/bin/sh\nread go < '" << gate.string() << "'\nexec '" << ORVEL_SHELL_PROGRAM << "'\n";
    fs::permissions(launcher, fs::perms::owner_all);
    const std::vector<std::string> environment = {"ORVEL_SPEECH_BACKEND", "ORVEL_POLISH_SERVER_URL", "HF_ENDPOINT"};
    for (int pair = 0; pair < 20; ++pair) {
        SCOPED_TRACE(pair);
        fs::remove(gate);
        ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
        // Held open here, so neither shell's open waits and the line left for the other is kept.
        const int held = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(held, 0);
        DesktopProgram first(launcher.string(), home, environment);
        DesktopProgram second(launcher.string(), home, environment);
        ASSERT_TRUE(eventually([&] { return waitsOn(first.pid(), gate) && waitsOn(second.pid(), gate); }, 10s));
        ASSERT_EQ(::write(held, "go\ngo\n", 6), 6);  // each shell reads one line
        ASSERT_TRUE(eventually([&] { return first.ended() || second.ended(); }, 30s, 10ms))
            << "both copies kept running\n"
            << first.log() << second.log();
        DesktopProgram& ended = first.ended() ? first : second;
        DesktopProgram& running = first.ended() ? second : first;
        EXPECT_TRUE(ended.exitStatus() && WIFEXITED(*ended.exitStatus()) && WEXITSTATUS(*ended.exitStatus()) == 0)
            << ended.log();
        EXPECT_FALSE(running.ended()) << "no copy kept running\n" << running.log();
        ::close(held);
    }
}

}  // namespace
}  // namespace orvel::shell

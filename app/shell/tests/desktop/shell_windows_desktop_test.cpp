// The main window as a user meets it on the test desktop: the History page catching up on rows
// filed while it was away, closing the window with "Show in taskbar" on, and a second launch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvel_build_paths.h"
#include "testsupport/desktop_driver.h"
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

class ShellWindowsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-main-window-" + std::to_string(std::random_device{}()));
        home_ = scratch_ / "home";
        fs::create_directories(home_ / ".config/orvel");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    // A user past the setup guide.
    void writeProfile(bool trayOnly) {
        const nlohmann::json profile = {{"shell.hasCompletedOnboarding", true},
                                        {"shell.onboarding.hasAnsweredUpdateConsent", true},
                                        {"shell.updateConsentRevision", 2},
                                        {"ShellIsMenuBarOnly", trayOnly}};
        std::ofstream(home_ / ".config/orvel/com.orvelapp.orvel.shell.json") << profile.dump();
    }
    fs::path dataFolder() const { return home_ / ".local/share/com.orvelapp.orvel"; }

    // Rows "row FROM" … "row FROM+COUNT-1", each newer than the one before.
    void file(int count, int from) {
        std::string sql = "BEGIN;";
        for (int i = from; i < from + count; ++i)
            sql += "INSERT INTO ZTRANSCRIPTION (ZTEXT, ZTIMESTAMP) VALUES ('row " + std::to_string(i) + "', " +
                   std::to_string(700000000 + i * 60) + ");";
        ASSERT_EQ(sh("sqlite3 '" + (dataFolder() / "default.store").string() + "' \"" + sql + "COMMIT;\""), 0);
    }

    std::optional<Element> waitFor(DesktopProgram& shell, const std::string& name, std::chrono::seconds limit = 20s) {
        std::optional<Element> found;
        eventually([&] { return (found = tree_.named(shell.pid(), name)).has_value(); }, limit);
        return found;
    }

    // The rows on screen, by name.
    std::set<std::string> rowsOnScreen(DesktopProgram& shell) {
        std::set<std::string> names;
        for (const auto& element : tree_.find(shell.pid(), "row "))
            if (element.onScreen()) names.insert(element.name);
        return names;
    }

    // Wheels the History list down (or up) until `name` shows. Each turn's wheel is let to land
    // (the rows on screen change) before the next look, so no turn runs into the next and skips
    // rows; at either end of the list nothing changes, and the turn ends after the limit.
    bool scrolledDownTo(DesktopProgram& shell, const std::string& name, bool up = false) {
        const auto list = tree_.named(shell.pid(), "Transcriptions");
        if (!list) return false;
        auto rows = rowsOnScreen(shell);
        for (int turn = 0; turn < 80; ++turn) {
            if (rows.count(name)) return true;
            moveTo(*list);
            sh(std::string("xdotool click --repeat 6 --delay 20 ") + (up ? "4" : "5"));
            const auto before = rows;
            eventually([&] { return (rows = rowsOnScreen(shell)) != before; }, 2s);
        }
        return rows.count(name) > 0;
    }

    fs::path scratch_, home_;
    AccessibilityTree tree_;
};

// More rows filed while History was away than one catch-up reads: every one of them is listed.
TEST_F(ShellWindowsDesktopTest, HistoryListsEveryRowFiledWhileItWasAway) {
    writeProfile(false);
    DesktopProgram shell(ORVEL_SHELL_PROGRAM, home_);
    auto history = waitFor(shell, "History", 60s);
    ASSERT_TRUE(history) << shell.log();
    ASSERT_TRUE(eventually([&] { return fs::exists(dataFolder() / "default.store"); }));
    file(100, 1);
    click(*history);
    // The page, then its first read of the store: on a starved machine three desktops share two
    // cores, and the failure says which of the two never came.
    ASSERT_TRUE(waitFor(shell, "Transcriptions", 60s)) << "the History page never opened\n" << shell.log();
    ASSERT_TRUE(waitFor(shell, "row 100", 60s)) << "the first page shows\n" << shell.log();
    ASSERT_TRUE(scrolledDownTo(shell, "row 1")) << "paging reaches the oldest row";

    auto home = waitFor(shell, "Home");
    ASSERT_TRUE(home);
    click(*home);
    // History is off screen while the rows are filed.
    ASSERT_TRUE(eventually([&] { return !tree_.named(shell.pid(), "Transcriptions"); }, 20s));
    file(60, 101);
    history = waitFor(shell, "History");
    ASSERT_TRUE(history);
    click(*history);
    ASSERT_TRUE(waitFor(shell, "Transcriptions"));
    ASSERT_TRUE(scrolledDownTo(shell, "row 160", true)) << "the newest row is on top";
    screenshot("history-after-catch-up.png");
    EXPECT_TRUE(scrolledDownTo(shell, "row 105")) << "the rows between the newest page and the earlier list";
    screenshot("history-row-105.png");
}

// "Show in taskbar" on: closing the main window leaves it minimised on the taskbar, and the entry
// brings it back.
TEST_F(ShellWindowsDesktopTest, ClosingTheMainWindowKeepsItsTaskbarEntry) {
    writeProfile(false);
    DesktopProgram shell(ORVEL_SHELL_PROGRAM, home_);
    ASSERT_TRUE(waitFor(shell, "History", 60s)) << shell.log();
    const std::string window = output("xdotool search --onlyvisible --name '^Orvel$' | head -1");
    ASSERT_FALSE(window.empty());
    sh("xdotool windowactivate --sync " + window + " 2>/dev/null");
    std::this_thread::sleep_for(300ms);
    sh("xdotool key alt+F4");
    EXPECT_TRUE(eventually(
        [&] { return output("xprop -id " + window + " WM_STATE").find("Iconic") != std::string::npos; }, 10s))
        << output("xprop -id " + window + " WM_STATE _NET_WM_STATE");
    EXPECT_EQ(output("xprop -id " + window + " _NET_WM_STATE").find("SKIP_TASKBAR"), std::string::npos);
    screenshot("main-window-closed-to-taskbar.png");

    sh("xdotool windowactivate " + window + " 2>/dev/null");  // what a taskbar does on a click
    EXPECT_TRUE(eventually([] { return visibleWindowTitled("Orvel"); }, 10s));
    EXPECT_TRUE(waitFor(shell, "History"));
    screenshot("main-window-back-from-taskbar.png");
}

// A second launch ends at once and brings the running application's main window forward.
TEST_F(ShellWindowsDesktopTest, ASecondLaunchShowsTheRunningApplication) {
    writeProfile(true);  // lives in the tray: no window at launch
    DesktopProgram first(ORVEL_SHELL_PROGRAM, home_);
    const std::string digest = output("printf '%s' '" + dataFolder().string() + "' | sha256sum | cut -c1-16");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(runtime);
    const fs::path socket = fs::path(runtime) / ("orvel-" + digest + ".sock");
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); }, 60s)) << first.log();

    DesktopProgram second(ORVEL_SHELL_PROGRAM, home_);
    EXPECT_TRUE(eventually([&] { return second.ended(); }, 15s)) << "no second copy runs";
    EXPECT_TRUE(waitFor(first, "History")) << "the running application's main window shows";
    EXPECT_TRUE(visibleWindowTitled("Orvel"));
    screenshot("second-launch-shows-main-window.png");
    EXPECT_FALSE(first.ended());
}

// Without a runtime folder the gate lives in the state folder; with a home so long that a socket
// path there would not fit, a second launch still ends and shows the running application.
TEST_F(ShellWindowsDesktopTest, WithALongHomeAndNoRuntimeFolderASecondLaunchStillEnds) {
    home_ = scratch_ / std::string(80, 'h') / "home";
    const std::string settings = ShellProgram::pastTheSetupGuide(R"({"ShellIsMenuBarOnly": true})");
    const std::vector<std::string> noRuntimeFolder = {"XDG_RUNTIME_DIR", "ORVEL_SPEECH_BACKEND=test-tones"};
    ShellProgram first(home_, settings, noRuntimeFolder);
    // Its engine is started after the gate is claimed: the first launch is listening by then.
    ASSERT_TRUE(first.waitForEngine()) << first.log();

    ShellProgram second(home_, settings, noRuntimeFolder);
    const auto status = second.waitForExit(15s);
    ASSERT_TRUE(status) << "a second copy runs\n" << second.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(waitFor(first, "History")) << "the running application's main window shows";
    EXPECT_FALSE(first.ended());
}

// Another account that took the gate's abstract name before the owner's first launch (abstract
// names have no owner) switches nothing off: the launch listens under a fresh name, and a second
// launch still ends and shows the running application.
TEST_F(ShellWindowsDesktopTest, WithTheGatesNameHeldByAnotherAccountASecondLaunchStillEnds) {
    if (::geteuid() != 0) GTEST_SKIP() << "a process of another account needs root";
    home_ = scratch_ / std::string(80, 'h') / "home";
    const fs::path instance = home_ / ".local/state/orvel/instance";
    fs::create_directories(instance);
    fs::permissions(instance, fs::perms::owner_all);
    const std::string key = "0123456789abcdef0123456789abcdef";
    std::ofstream(instance / "orvel-gate.key") << key;
    fs::permissions(instance / "orvel-gate.key", fs::perms::owner_read | fs::perms::owner_write);
    const std::string name =
        "orvel-" + output("printf '%s\\n%s' '" + key + "' '" + dataFolder().string() + "' | sha256sum | cut -c1-16");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(listener, 4) != 0)
            ::_exit(3);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(4);
        while (true) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool holds = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    struct Ended {
        pid_t pid;
        ~Ended() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } endSquatter{squatter};
    ASSERT_TRUE(holds) << "the other account could not take the name";

    const std::string settings = ShellProgram::pastTheSetupGuide(R"({"ShellIsMenuBarOnly": true})");
    const std::vector<std::string> noRuntimeFolder = {"XDG_RUNTIME_DIR", "ORVEL_SPEECH_BACKEND=test-tones"};
    ShellProgram first(home_, settings, noRuntimeFolder);
    ASSERT_TRUE(first.waitForEngine()) << first.log();
    // Read before the second launch, which writes its own lines in the same home.
    EXPECT_NE(first.log().find("is held by another account"), std::string::npos) << first.log();
    EXPECT_EQ(first.log().find("could not listen"), std::string::npos) << first.log();
    ShellProgram second(home_, settings, noRuntimeFolder);
    const auto status = second.waitForExit(15s);
    ASSERT_TRUE(status) << "a second copy runs\n" << second.log();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(waitFor(first, "History")) << "the running application's main window shows";
    EXPECT_FALSE(first.ended());
    // The launch took a fresh key, which later launches read.
    std::string fresh;
    std::ifstream(instance / "orvel-gate.key") >> fresh;
    EXPECT_NE(fresh, key);
}

// What a user may remove while the application runs, the key its abstract name is made from (a
// long home without a runtime folder) or its socket file, never lets a later launch start a second
// copy: the later launch ends and shows the running application.
TEST_F(ShellWindowsDesktopTest, ARemovedKeyOrSocketFileStillLeavesOneCopy) {
    struct Case {
        const char* removed;
        bool longHome;
    };
    for (const Case c : {Case{"key file", true}, Case{"socket file", false}}) {
        SCOPED_TRACE(c.removed);
        home_ = scratch_ / (c.longHome ? std::string(80, 'k') : std::string("s")) / "home";
        const std::string settings = ShellProgram::pastTheSetupGuide(R"({"ShellIsMenuBarOnly": true})");
        std::vector<std::string> environment = {"ORVEL_SPEECH_BACKEND=test-tones"};
        if (c.longHome) environment.push_back("XDG_RUNTIME_DIR");
        ShellProgram first(home_, settings, environment);
        ASSERT_TRUE(first.waitForEngine()) << first.log();
        fs::path removed;
        if (c.longHome) {
            removed = home_ / ".local/state/orvel/instance/orvel-gate.key";
        } else {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            ASSERT_TRUE(runtime);
            const std::string digest = output("printf '%s' '" + dataFolder().string() + "' | sha256sum | cut -c1-16");
            removed = fs::path(runtime) / ("orvel-" + digest + ".sock");
        }
        ASSERT_TRUE(fs::remove(removed)) << removed;

        ShellProgram second(home_, settings, environment);
        const auto status = second.waitForExit(15s);
        ASSERT_TRUE(status) << "a second copy runs\n" << second.log();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << second.log();
        EXPECT_TRUE(waitFor(first, "History")) << "the running application's main window shows";
        EXPECT_FALSE(first.ended());
    }
}

}  // namespace
}  // namespace orvel::shell

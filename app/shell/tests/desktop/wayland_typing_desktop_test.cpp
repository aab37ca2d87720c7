// Typing into native windows under headless sway and GNOME (ORVEL_TEST_DESKTOP_SESSION=sway|gnome
// scripts/test-desktop). A dictation into Chromium's password input (its page's accessibility on) and
// GTK 4's password entry gets the words in, and nothing keeps them: the user's copy stays on the X11
// and the Wayland clipboard, no "not seen" notice, no word in the logs or the data folder, and
// History's row says only that a dictation went to a password field. Under GNOME, a long dictation
// into foot goes in one paste, never into a second foot the user moves to. On GNOME the user has allowed typing
// first (the portal's keys are the road to Chromium and foot there).
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvel_build_paths.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "testsupport/shell_command.h"
#include "testsupport/gnome_remote_desktop.h"
#include "testsupport/shell_program.h"
#include "testsupport/wayland_desktop.h"

// Last: X11 defines macros that other headers use as names.
#include "app/shell/tests/desktop/wayland_fields.h"
#include "testsupport/desktop_dictation.h"

// Named: the unity build puts this file beside the GNOME session tests, whose helpers share names.
namespace wayland_typing {

namespace fs = std::filesystem;
using orvel::testsupport::commandOutput;
using orvel::testsupport::eventually;
using orvel::testsupport::gnomeShellEval;
using orvel::testsupport::readWholeFile;
using namespace std::chrono_literals;

constexpr const char* kUsersCopy = "the user's own copy";

// The process whose window has the keyboard focus; 0 for none.
long focusedPid(const std::string& session) {
    if (session == "gnome") {
        const std::string answer =
            gnomeShellEval("global.display.focus_window ? String(global.display.focus_window.get_pid()) : '0'");
        const auto at = answer.find("'\"");
        return at == std::string::npos ? 0 : std::atol(answer.c_str() + at + 2);
    }
    const auto tree = nlohmann::json::parse(commandOutput("swaymsg -t get_tree 2>/dev/null"), nullptr, false);
    std::function<long(const nlohmann::json&)> find = [&](const nlohmann::json& node) -> long {
        if (node.value("focused", false)) return node.value("pid", 0L);
        for (const char* list : {"nodes", "floating_nodes"})
            if (node.contains(list))
                for (const auto& child : node[list])
                    if (const long pid = find(child)) return pid;
        return 0;
    };
    return tree.is_discarded() ? 0 : find(tree);
}

// Puts the window of `pid` in front, as the user's click does: mutter may leave a new window behind
// the one in front (no activation token).
void bringToFront(const std::string& session, pid_t pid) {
    if (session == "gnome")
        gnomeShellEval("global.get_window_actors().map(a => a.meta_window).filter(w => w.get_pid() == " +
                       std::to_string(pid) + ").forEach(w => w.activate(global.get_current_time()))");
    else
        orvel::testsupport::sh("swaymsg '[pid=" + std::to_string(pid) + "] focus' >/dev/null 2>&1");
}

// A test's own folder, gone with it.
struct Scratch {
    explicit Scratch(const std::string& name)
        : path(fs::temp_directory_path() / ("orvel-" + name + "-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(path);
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

// The application past the setup guide; on GNOME the guide opens at "Allow typing", which the user
// takes (GNOME's own dialog answered): the portal's keys are the road to Chromium and foot there.
void startShell(const fs::path& home, const std::string& session,
                std::unique_ptr<orvel::testsupport::ShellProgram>& shell) {
    const std::string settings = R"("primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation")";
    const bool gnome = session == "gnome";
    shell = std::make_unique<orvel::testsupport::ShellProgram>(
        home,
        gnome ? orvel::testsupport::atTheAllowTypingStep(settings)
              : orvel::testsupport::ShellProgram::pastTheSetupGuide("{" + settings + "}"),
        std::vector<std::string>{"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
    ASSERT_TRUE(eventually([&] { return shell->deliveryLogHas("pill stage: idle"); }, 60s))
        << shell->deliveryLogText() << shell->output();
    if (!gnome) return;
    orvel::testsupport::closeRemoteDesktopDialogs();
    orvel::testsupport::AccessibilityTree tree;
    ASSERT_TRUE(orvel::testsupport::allowTypingInTheGuide(*shell, tree));
}

// Brings the window of `pid` to the front until the desktop says it has the focus.
bool inFront(const std::string& session, pid_t pid) {
    return eventually(
        [&] {
            if (focusedPid(session) == pid) return true;
            bringToFront(session, pid);
            return false;
        },
        60s, 500ms);
}

void dictateIntoPasswordFieldsKeepingNothing(const std::string& session) {
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    // sway's seat has a keyboard, as a user's has, whatever an earlier test typed.
    std::optional<orvel::testsupport::SeatKeyboard> keyboard;
    if (session == "sway") keyboard.emplace();
    const Scratch folder("password");
    const fs::path& scratch = folder.path;
    const fs::path speech = orvel::testsupport::tonesFor(scratch, "hello world test", "0.6", "1.0");
    {
        const fs::path home = scratch / "home";
        const bool gnome = session == "gnome";
        std::unique_ptr<orvel::testsupport::ShellProgram> started;
        startShell(home, session, started);
        if (::testing::Test::HasFatalFailure()) return;
        orvel::testsupport::ShellProgram& shell = *started;

        // The user's copy, made in an XWayland window that reads the X11 clipboard back after each
        // dictation; sway's Wayland clipboard gets one of its own (mutter shares one between both).
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        orvel::testsupport::QtFieldWindow copier(kUsersCopy);
        ::unsetenv("QT_QPA_PLATFORM");
        ASSERT_EQ(copier.line(60s), "ready");
        if (!gnome) orvel::testsupport::copyOnWayland(kUsersCopy);
        ASSERT_TRUE(eventually([&] { return copier.clipboard() == kUsersCopy; }, 10s)) << copier.clipboard();
        if (!gnome) {
            ASSERT_EQ(orvel::testsupport::waylandClipboard(), kUsersCopy);
        }

        struct Field {
            const char* name;
            std::function<std::unique_ptr<orvel::testsupport::NativeField>()> open;
        };
        const std::vector<Field> fields = {
            {"Chromium",
             [&] {
                 return std::make_unique<orvel::testsupport::ChromiumField>(scratch / "chromium", "", true, "", true);
             }},
            {"GTK 4",
             [&] {
                 ::setenv("GDK_BACKEND", "wayland", 1);
                 auto window = std::make_unique<orvel::testsupport::FieldWindow>(
                     std::vector<std::string>{"/usr/bin/python3", ORVEL_SHELL_GTK4_FIELD, "", "password"});
                 ::unsetenv("GDK_BACKEND");
                 return std::make_unique<orvel::testsupport::FieldProgram>(std::move(window));
             }},
        };
        std::size_t finished = 0;
        for (const auto& kind : fields) {
            SCOPED_TRACE(kind.name);
            const auto field = kind.open();
            ASSERT_TRUE(inFront(session, field->pid())) << focusedPid(session) << " " << field->pid();
            ASSERT_TRUE(field->ready());
            ASSERT_TRUE(eventually([&] { return !orvel::testsupport::x11WindowInFront(); }, 10s));
            const std::size_t logFrom = shell.deliveryLogText().size();
            auto roundLog = [&] { return shell.deliveryLogText().substr(logFrom); };
            const std::size_t problemsFrom = shell.output().size();
            ASSERT_TRUE(commandDictation(shell, home, speech, finished)) << shell.deliveryLogText();
            std::string typed;
            EXPECT_TRUE(eventually([&] { return (typed = field->text()) == "hello world test"; }, 15s)) << typed << "\n"
                                                                                                        << roundLog();
            EXPECT_TRUE(eventually([&] { return roundLog().find("field=password") != std::string::npos; }, 10s))
                << roundLog();
            ASSERT_TRUE(eventually(
                [&] {
                    const std::string log = shell.deliveryLogText();
                    return log.rfind("pill stage: idle") > log.rfind("final delivery:");
                },
                30s));
            // Once: nothing more arrives after the landing, and nothing waits on a clipboard.
            EXPECT_EQ(field->text(), "hello world test");
            EXPECT_EQ(roundLog().find("on the clipboard"), std::string::npos) << roundLog();
            EXPECT_EQ(shell.output().find("problem shown:", problemsFrom), std::string::npos) << shell.output();
            // sway hands the X11 clipboard over only to an X11 window in front: the user goes there to paste.
            if (!gnome) {
                EXPECT_TRUE(inFront(session, copier.pid()));
            }
            std::string copied;
            EXPECT_TRUE(eventually([&] { return (copied = copier.clipboard()) == kUsersCopy; }, 10s)) << copied << "\n"
                                                                                                      << roundLog();
            if (!gnome) {
                EXPECT_TRUE(eventually([] { return orvel::testsupport::waylandClipboard() == kUsersCopy; }, 10s))
                    << orvel::testsupport::waylandClipboard();
            }
        }

        EXPECT_EQ(commandOutput("sqlite3 " + orvel::testsupport::shellQuoted(shell.historyStore().string()) +
                                " \"SELECT quote(ZTEXT) || ZTRANSCRIPTIONSTATUS || quote(ZAUDIOFILEURL) || "
                                "quote(ZFINALDELIVEREDTEXT) FROM ZTRANSCRIPTION\""),
                  "''passwordFieldNULLNULL\n''passwordFieldNULLNULL\n");
        for (const auto& entry : fs::recursive_directory_iterator(shell.dataFolder())) {
            if (!entry.is_regular_file()) continue;
            EXPECT_NE(entry.path().extension(), ".wav") << entry.path();
            EXPECT_EQ(readWholeFile(entry.path()).find("world test"), std::string::npos) << entry.path();
        }
        for (const std::string& log : {shell.output(), shell.deliveryLogText(), readWholeFile(shell.engineLog())})
            EXPECT_EQ(log.find("world test"), std::string::npos) << log;
    }
}

TEST(WaylandTypingDesktopTest, UnderSwayADictationIntoAPasswordFieldIsKeptNowhere) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "sway")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=sway scripts/test-desktop";
    dictateIntoPasswordFieldsKeepingNothing("sway");
}

TEST(WaylandTypingDesktopTest, UnderGnomeADictationIntoAPasswordFieldIsKeptNowhere) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "gnome")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=gnome scripts/test-desktop";
    dictateIntoPasswordFieldsKeepingNothing("gnome");
}

// Under GNOME, foot is not seen over accessibility, so every foot window looks the same to the look
// between words: a long dictation into one is never typed, where its keys would run on into another
// foot the user moved to, a Return among them. It goes in one paste into the window the user was in,
// and the user moving to the second foot as it arrives sends that one nothing; the user's copy
// comes back, nothing is said, and History holds the dictation.
TEST(WaylandTypingDesktopTest, UnderGnomeASecondFootGetsNoKeyOfADictationIntoTheFirst) {
    const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
    if (!session || std::string(session) != "gnome")
        GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=gnome scripts/test-desktop";
    ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
    const Scratch folder("gnome-two-foot");
    const fs::path& scratch = folder.path;
    const std::string sentence =
        "hello world the quick brown fox we need orvel dictation test the quick brown fox hello world we need "
        "dictation test orvel";
    const std::string whole = sentence + " " + sentence;
    const fs::path speech = orvel::testsupport::tonesFor(scratch, whole, "0.6", "1.0");
    const fs::path intoFirst = scratch / "first.txt";
    const fs::path intoSecond = scratch / "second.txt";
    const fs::path home = scratch / "home";
    std::unique_ptr<orvel::testsupport::ShellProgram> started;
    startShell(home, "gnome", started);
    if (::testing::Test::HasFatalFailure()) return;
    orvel::testsupport::ShellProgram& shell = *started;

    // The user's copy, read back from the X11 clipboard mutter shares with native windows.
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    orvel::testsupport::QtFieldWindow copier(kUsersCopy);
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_EQ(copier.line(60s), "ready");
    ASSERT_TRUE(eventually([&] { return copier.clipboard() == kUsersCopy; }, 10s)) << copier.clipboard();
    auto terminal = [](const std::string& title, const fs::path& file) {
        return std::make_unique<orvel::testsupport::FieldWindow>(std::vector<std::string>{
            "foot", "--title=" + title, "sh", "-c", "stty -icanon -echo; exec cat >" + file.string()});
    };
    const auto second = terminal("orvel second foot", intoSecond);
    ASSERT_TRUE(inFront("gnome", second->pid()));
    const auto first = terminal("orvel first foot", intoFirst);
    ASSERT_TRUE(inFront("gnome", first->pid()));

    const std::size_t logFrom = shell.deliveryLogText().size();
    const std::size_t problemsFrom = shell.output().size();
    std::size_t finished = 0;
    // The user moves to the second foot as the first of the dictation arrives.
    std::jthread mover([&] {
        if (eventually([&] { return !readWholeFile(intoFirst).empty(); }, 120s, 5ms))
            bringToFront("gnome", second->pid());
    });
    ASSERT_TRUE(orvel::testsupport::commandDictation(shell, home, speech, finished)) << shell.deliveryLogText();
    mover.join();
    std::string typedFirst;
    EXPECT_TRUE(eventually([&] { return (typedFirst = readWholeFile(intoFirst)) == whole; }, 20s))
        << typedFirst << "\n"
        << shell.deliveryLogText().substr(logFrom);
    EXPECT_TRUE(eventually([&] { return focusedPid("gnome") == second->pid(); }, 10s));
    EXPECT_NE(shell.deliveryLogText().find("paste: not typed: the window in front is told from no other", logFrom),
              std::string::npos)
        << shell.deliveryLogText().substr(logFrom);
    ASSERT_TRUE(eventually(
        [&] {
            const std::string log = shell.deliveryLogText();
            return log.rfind("pill stage: idle") > log.rfind("final delivery:");
        },
        30s));
    std::string copied;
    EXPECT_TRUE(eventually([&] { return (copied = copier.clipboard()) == kUsersCopy; }, 15s)) << copied;
    // Not a key, not a Return, in the second foot; nothing more in the first.
    EXPECT_FALSE(eventually([&] { return !readWholeFile(intoSecond).empty(); }, 3s)) << readWholeFile(intoSecond);
    EXPECT_EQ(readWholeFile(intoFirst), whole);
    // Landed as far as anyone can tell: no notice of a text kept on the clipboard, or of a stop.
    for (const char* notice : {"on your clipboard", "Another window took the keyboard"})
        EXPECT_EQ(shell.output().find(notice, problemsFrom), std::string::npos) << shell.output().substr(problemsFrom);
    EXPECT_EQ(commandOutput("sqlite3 " + orvel::testsupport::shellQuoted(shell.historyStore().string()) +
                            " \"SELECT ZTEXT FROM ZTRANSCRIPTION\""),
              whole + "\n");
}

}  // namespace wayland_typing

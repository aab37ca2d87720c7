// Under a headless GNOME Shell with XWayland (ORVEL_TEST_DESKTOP_SESSION=gnome scripts/test-desktop),
// as a GNOME user meets it: a dictation started and ended by the command lands in an XWayland field
// as on X11, and in native Qt 6 and GTK 4 fields through accessibility at the caret, once, separated;
// the application started in a Wayland session with Qt's Wayland plugin installed stays an X11
// client whose indicator never takes the focus; with a native window in front that no road reaches
// (Chromium: no editable text over accessibility, and mutter offers no virtual keyboard), the user is
// told it was not seen and a native window can paste it; once the user allows typing from the setup
// guide (GNOME's own dialog, answered), a dictation lands in that Chromium field through the remote
// desktop portal's keys; the custom keyboard shortcuts written in the desktop's settings start
// and end a dictation and paste the last one again; under a Russian input source a dictation into
// foot or Chromium is never half-typed, it waits on the clipboard with the notice; and Home reminds
// of typing until the user allows it from there, a later launch asking GNOME again; the setup guide
// is walked by keyboard alone. Keys are pressed through mutter's RemoteDesktop, the focus moved
// through the Shell's Eval.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/dictation/linux/gnome_custom_shortcut_binding.h"
#include "app/dictionary/dictionary_store.h"
#include "orvel_build_paths.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/chromium_window.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "testsupport/gnome_remote_desktop.h"
#include "testsupport/shell_command.h"
#include "testsupport/shell_program.h"
#include "testsupport/wayland_desktop.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using orvel::testsupport::commandOutput;
using orvel::testsupport::eventually;
using orvel::testsupport::gnomeShellEval;
using orvel::testsupport::homeRow;
using orvel::testsupport::occurrences;
using namespace std::chrono_literals;

// The process whose window has the keyboard focus, as the Shell sees it; 0 for none.
long focusedPid() {
    const std::string answer =
        gnomeShellEval("global.display.focus_window ? String(global.display.focus_window.get_pid()) : '0'");
    const auto at = answer.find("'\"");
    return at == std::string::npos ? 0 : std::atol(answer.c_str() + at + 2);
}

void activate(pid_t pid) {
    gnomeShellEval("global.get_window_actors().map(a => a.meta_window).filter(w => w.get_pid() == " +
                   std::to_string(pid) + ").forEach(w => w.activate(global.get_current_time()))");
}

// Presses each chord ("super+alt+d") on the desktop's keyboard.
bool pressKeys(const std::string& chords) {
    return std::system(("/usr/bin/python3 " + std::string(ORVEL_GNOME_REMOTE_KEYS) + " " + chords).c_str()) == 0;
}

// Waits for the field's "ready" (its window active, the field focused). mutter may leave a new
// window behind the one in front (no activation token): the user then clicks it, here the Shell.
bool ready(orvel::testsupport::FieldWindow& field) {
    for (int attempt = 0; attempt < 30; ++attempt) {
        if (field.line(std::chrono::seconds(1)) == "ready") return true;
        activate(field.pid());
    }
    return false;
}

using orvel::testsupport::startChromium;

std::string focusedTitle() { return orvel::testsupport::gnomeFocusedTitle(); }

constexpr const char* kPillTitle = "Orvel recording indicator";

bool pillShownOnX11() {
    return !commandOutput(std::string("xdotool search --onlyvisible --name '") + kPillTitle + "' 2>/dev/null").empty();
}

// A text the portal's keys cannot type is pasted from the clipboard of the portal's session where it
// offers one (GNOME 48), else from the X11 one mutter shares (GNOME 43).
bool pastedFromAClipboard(const std::string& log) {
    return log.find("pasted from the session's clipboard instead") != std::string::npos ||
           log.find("pasted from the X11 clipboard instead") != std::string::npos;
}

class GnomeSessionDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
        if (!session || std::string(session) != "gnome")
            GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=gnome scripts/test-desktop";
        ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
        scratch_ = fs::temp_directory_path() / ("orvel-gnome-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
        speech_ = orvel::testsupport::tonesFor(scratch_, "hello world test", "0.6", "1.0");
    }
    void TearDown() override {
        std::error_code ignored;
        if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
    }

    // The application as a GNOME session starts it; `home` defaults to one of the test's own.
    std::unique_ptr<orvel::testsupport::ShellProgram> startShell(const fs::path& home) {
        // The session's home may hold the log of a program started there before: this one's lines follow.
        const std::size_t logFrom =
            orvel::testsupport::readWholeFile(home / ".local/state/orvel/logs/orvel-delivery.log").size();
        auto shell = std::make_unique<orvel::testsupport::ShellProgram>(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            std::vector<std::string>{"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
        EXPECT_TRUE(eventually(
            [&] { return shell->deliveryLogText().find("pill stage: idle", logFrom) != std::string::npos; }, 60s))
            << shell->deliveryLogText() << shell->output();
        return shell;
    }

    // Speaks at speaking pace between `start` and `stop` (each run as the user's key would), then
    // waits for the dictation's delivery; `whileListening` runs while the indicator shows.
    void dictate(orvel::testsupport::ShellProgram& shell, const std::function<void()>& start,
                 const std::function<void()>& stop,
                 const std::function<void(const orvel::testsupport::PacedMicrophone&)>& whileListening = {}) {
        const std::size_t before = occurrences(shell.deliveryLogText(), "final delivery:");
        const std::size_t listenedBefore = occurrences(shell.deliveryLogText(), "pill stage: listening");
        start();
        ASSERT_TRUE(eventually(
            [&] { return occurrences(shell.deliveryLogText(), "pill stage: listening") > listenedBefore; }, 20s))
            << shell.deliveryLogText() << shell.output();
        {
            orvel::testsupport::PacedMicrophone microphone(speech_);
            ASSERT_TRUE(microphone.playing());
            if (whileListening) whileListening(microphone);
            microphone.waitUntilDone();
        }
        stop();
        ASSERT_TRUE(eventually([&] { return occurrences(shell.deliveryLogText(), "final delivery:") > before; }, 30s))
            << shell.deliveryLogText();
    }
    void dictateByCommand(orvel::testsupport::ShellProgram& shell, const fs::path& home,
                          const std::function<void(const orvel::testsupport::PacedMicrophone&)>& whileListening = {}) {
        dictate(
            shell, [&] { ASSERT_EQ(orvel::testsupport::dictationCommandLaunch(home, "start"), 0); },
            [&] { ASSERT_EQ(orvel::testsupport::dictationCommandLaunch(home, "stop"), 0); }, whileListening);
    }
    static void waitUntilIdle(orvel::testsupport::ShellProgram& shell) {
        ASSERT_TRUE(eventually(
            [&] {
                const std::string log = shell.deliveryLogText();
                return log.rfind("pill stage: idle") > log.rfind("final delivery:");
            },
            30s));
    }

    fs::path scratch_;
    fs::path speech_;
};

TEST_F(GnomeSessionDesktopTest, ACommandDictationLandsInXWaylandQtAndNativeQtAndGtkFields) {
    const fs::path home = scratch_ / "home";
    auto shell = startShell(home);
    struct Round {
        const char* name;
        bool native;
        bool gtk;
    };
    // The native fields first: the clipboard they find is the desktop's, which they must find unchanged.
    for (const Round round :
         {Round{"native Qt 6", true, false}, Round{"native GTK 4", true, true}, Round{"XWayland Qt", false, false}}) {
        SCOPED_TRACE(round.name);
        std::unique_ptr<orvel::testsupport::FieldWindow> field;
        if (round.gtk) {
            ::setenv("GDK_BACKEND", "wayland", 1);
            field = std::make_unique<orvel::testsupport::FieldWindow>(
                std::vector<std::string>{"/usr/bin/python3", ORVEL_SHELL_GTK4_TEXT_VIEW, "Hello."});
            ::unsetenv("GDK_BACKEND");
        } else {
            ::setenv("QT_QPA_PLATFORM", round.native ? "wayland" : "xcb", 1);
            field = std::make_unique<orvel::testsupport::QtFieldWindow>("", "field", round.native ? "Hello." : "");
            ::unsetenv("QT_QPA_PLATFORM");
        }
        ASSERT_TRUE(ready(*field));
        ASSERT_TRUE(eventually([&] { return focusedPid() == field->pid(); }, 10s))
            << gnomeShellEval("global.display.focus_window");
        // X11 sees the XWayland window in front, and nothing in front of a native one.
        ASSERT_TRUE(eventually([&] { return orvel::testsupport::x11WindowInFront() != round.native; }, 10s));
        const std::size_t logFrom = shell->deliveryLogText().size();
        const std::size_t problemsFrom = shell->output().size();
        const std::string clipboardBefore = field->ask("clipboard?", "clipboard:").value_or("");

        std::vector<long> focusWhileShown;
        dictateByCommand(*shell, home, [&](const orvel::testsupport::PacedMicrophone& microphone) {
            // The indicator is an X11 window (the application stays an X11 client with Qt's Wayland
            // plugin installed), and the field keeps the keyboard while it shows: looked at until the
            // speech has all been fed.
            EXPECT_TRUE(eventually(pillShownOnX11, 5s)) << "no indicator on the X display\n" << shell->output();
            eventually([&] {
                focusWhileShown.push_back(focusedPid());
                return microphone.done();
            });
        });
        EXPECT_FALSE(focusWhileShown.empty());
        for (const long focus : focusWhileShown) EXPECT_EQ(focus, field->pid()) << "the focus left the field";

        const std::string expected = round.native ? "Hello. hello world test" : "hello world test";
        std::string typed;
        EXPECT_TRUE(eventually([&] { return (typed = field->ask("field?", "field:").value_or("")) == expected; }, 10s))
            << typed << "\n"
            << shell->deliveryLogText().substr(logFrom);
        if (round.native) {
            const auto roundLog = [&] { return shell->deliveryLogText().substr(logFrom); };
            EXPECT_TRUE(eventually([&] { return roundLog().find("posted=yes landed=yes") != std::string::npos; }, 10s))
                << roundLog();
            EXPECT_EQ(roundLog().find("on the clipboard"), std::string::npos) << roundLog();
            EXPECT_EQ(field->ask("clipboard?", "clipboard:").value_or(""), clipboardBefore);
        }
        EXPECT_EQ(shell->output().find("problem shown:", problemsFrom), std::string::npos) << shell->output();
        waitUntilIdle(*shell);
    }
}

// Chromium on Wayland has no editable text over accessibility, and mutter gives an X11 client no
// keyboard into a native window: no road reaches it before the user allows typing. The notice names
// only what works there: the clipboard, the paste keys of a native window and a terminal, and Home's
// step that lets Orvel type; not the re-paste key, which no native window hears.
TEST_F(GnomeSessionDesktopTest, WithChromiumInFrontTheUserIsToldAndANativeWindowCanPasteTheText) {
    const fs::path home = scratch_ / "home";
    auto shell = startShell(home);
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    orvel::testsupport::QtFieldWindow field("my own copy");
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(ready(field));

    const auto chromium =
        startChromium(scratch_,
                      "<title>Chromium</title><textarea "
                      "autofocus></textarea><script>document.title=['field','ready'].join(' ')</script>");
    ASSERT_GT(chromium->group, 0);
    ASSERT_TRUE(eventually([&] { return focusedTitle().find("'\"field ready\"'") != std::string::npos; }, 60s))
        << orvel::testsupport::readWholeFile(scratch_ / "chromium.log");

    dictateByCommand(*shell, home);
    EXPECT_TRUE(eventually(
        [&] {
            return shell->output().find(
                       "problem shown: Orvel can't type into this window until the desktop allows it, so the text is "
                       "on your clipboard: paste it with Ctrl+V (Ctrl+Shift+V in a terminal), or copy it from "
                       "History. Turn On Typing on Home lets Orvel type it for you.") != std::string::npos;
        },
        10s))
        << shell->output() << shell->deliveryLogText();
    EXPECT_EQ(shell->output().find("Right Shift"), std::string::npos) << shell->output();
    EXPECT_EQ(occurrences(shell->deliveryLogText(), "landed=yes"), 0u) << shell->deliveryLogText();

    // Where the user goes to paste it, a native window reads the dictation from the clipboard.
    activate(field.pid());
    ASSERT_TRUE(eventually([&] { return focusedPid() == field.pid(); }, 10s));
    std::string clipboard;
    EXPECT_TRUE(eventually([&] { return (clipboard = field.clipboard()) == "hello world test"; }, 10s)) << clipboard;
}

// GNOME asks with a dialog of its own before an application types keys: a user in the setup guide
// reaches its "Allow typing" step, allows typing, answers the desktop's dialog as they would (the interaction
// allowed, then Share), and the step says so; a dictation then lands in Chromium, which only keys
// reach, once and separated.
TEST_F(GnomeSessionDesktopTest, AfterTheUserAllowsTypingADictationLandsInChromium) {
    const fs::path home = scratch_ / "home";
    // Past the guide's welcome, screen reading and recording key steps: it opens at "Allow typing".
    orvel::testsupport::ShellProgram shell(
        home,
        orvel::testsupport::atTheAllowTypingStep(
            R"("primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation")"),
        std::vector<std::string>{"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
        << shell.deliveryLogText() << shell.output();
    orvel::testsupport::AccessibilityTree tree;
    ASSERT_TRUE(orvel::testsupport::allowTypingInTheGuide(shell, tree));

    // The page's title follows the text area, which starts with a sentence and the caret after it.
    // Until the page is loaded the window is titled with its address, which holds the page's text:
    // the page names itself ready in words the address does not hold, or keys sent before land nowhere.
    const auto chromium = startChromium(
        scratch_,
        "<title>Chromium</title><textarea id=t>Hello.</textarea><script>t.focus();t.setSelectionRange(6,6);"
        "t.oninput=()=>document.title='field:'+t.value;document.title=['field','ready'].join(' ')</script>");
    ASSERT_GT(chromium->group, 0);
    ASSERT_TRUE(eventually([&] { return focusedTitle().find("'\"field ready\"'") != std::string::npos; }, 60s))
        << orvel::testsupport::readWholeFile(scratch_ / "chromium.log");
    const std::size_t logFrom = shell.deliveryLogText().size();
    const std::size_t problemsFrom = shell.output().size();
    dictateByCommand(shell, home);
    std::string title;
    EXPECT_TRUE(eventually(
        [&] { return (title = focusedTitle()).find("field:Hello. hello world test\"") != std::string::npos; }, 15s))
        << title << "\n"
        << shell.deliveryLogText().substr(logFrom);
    waitUntilIdle(shell);
    EXPECT_NE(focusedTitle().find("field:Hello. hello world test\""), std::string::npos) << focusedTitle();
    EXPECT_EQ(shell.output().find("problem shown:", problemsFrom), std::string::npos) << shell.output();
    // Keys, not the clipboard: the road the user allowed.
    EXPECT_NE(shell.deliveryLogText().find("typed by the remote desktop portal", logFrom), std::string::npos)
        << shell.deliveryLogText().substr(logFrom);
}

// The portal's keys type ASCII only. A user who allowed typing and copied a text in a native window
// dictates German (a rule of the user's own turns the words into "Grüße aus Köln") and Chinese (你好)
// into Chromium and into foot: each lands whole, by the X11 clipboard, which mutter shares with
// native windows, and the portal's paste chord (Ctrl+Shift+V into foot, where Ctrl+V is a control
// character), and the user's copy is back on the clipboard after each, no notice.
TEST_F(GnomeSessionDesktopTest, AfterTheUserAllowsTypingGermanAndChineseDictationsLandInChromiumAndFoot) {
    const fs::path home = scratch_ / "home";
    {
        const fs::path data = home / ".local/share/com.orvelapp.orvel";
        fs::create_directories(data);
        auto store = orvel::dictionary::DictionaryStore::open(data / "dictionary.store");
        ASSERT_TRUE(store);
        orvel::dictionary::WordReplacement rule("hello world", "Grüße aus Köln", std::chrono::system_clock::now());
        ASSERT_TRUE(store.value()->insert(rule));
    }
    orvel::testsupport::closeRemoteDesktopDialogs();
    orvel::testsupport::ShellProgram shell(
        home,
        orvel::testsupport::atTheAllowTypingStep(
            R"("primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation")"),
        std::vector<std::string>{"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
        << shell.deliveryLogText() << shell.output();
    orvel::testsupport::AccessibilityTree tree;
    ASSERT_TRUE(orvel::testsupport::allowTypingInTheGuide(shell, tree));

    // The user's copy, made by a Wayland client (wl-copy, which takes the focus for a moment to be
    // let set it) and read back by a native window after each dictation.
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    orvel::testsupport::QtFieldWindow copier;
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(ready(copier));
    ASSERT_EQ(std::system("wl-copy 'my own copy'"), 0);
    activate(copier.pid());
    std::string copied;
    ASSERT_TRUE(eventually([&] { return (copied = copier.clipboard()) == "my own copy"; }, 10s)) << copied;

    struct Round {
        const char* words;
        const char* expected;
        bool intoFoot;
    };
    int number = 0;
    for (const Round round : {Round{"hello world", "Grüße aus Köln", false}, Round{"你好", "你好", false},
                              Round{"hello world", "Grüße aus Köln", true}, Round{"你好", "你好", true}}) {
        SCOPED_TRACE(std::string(round.expected) + (round.intoFoot ? " into foot" : " into Chromium"));
        const fs::path folder = scratch_ / ("round-" + std::to_string(++number));
        fs::create_directories(folder);
        speech_ = orvel::testsupport::tonesFor(folder, round.words, "0.6", "1.0");
        const fs::path typedIntoFoot = folder / "foot.txt";
        std::unique_ptr<orvel::testsupport::FieldWindow> foot;
        std::unique_ptr<orvel::testsupport::ChromiumWindow> chromium;
        if (round.intoFoot) {
            foot = std::make_unique<orvel::testsupport::FieldWindow>(
                std::vector<std::string>{"foot", "--title=orvel foot field", "sh", "-c",
                                         "stty -icanon -echo; exec cat >" + typedIntoFoot.string()});
            ASSERT_TRUE(eventually([&] { return focusedTitle().find("orvel foot field") != std::string::npos; }, 60s))
                << focusedTitle();
        } else {
            chromium = startChromium(
                folder,
                "<title>Chromium</title><textarea id=t></textarea><script>t.focus();"
                "t.oninput=()=>document.title='field:'+t.value;document.title=['field','ready'].join(' ')</script>");
            ASSERT_GT(chromium->group, 0);
            ASSERT_TRUE(eventually([&] { return focusedTitle().find("'\"field ready\"'") != std::string::npos; }, 60s))
                << orvel::testsupport::readWholeFile(folder / "chromium.log");
        }
        const std::size_t logFrom = shell.deliveryLogText().size();
        const std::size_t outputFrom = shell.output().size();
        dictateByCommand(shell, home);
        std::string landed;
        EXPECT_TRUE(eventually(
            [&] {
                landed = round.intoFoot ? orvel::testsupport::readWholeFile(typedIntoFoot) : focusedTitle();
                return round.intoFoot ? landed == round.expected
                                      : landed.find(std::string("field:") + round.expected + "\"") != std::string::npos;
            },
            15s))
            << landed << "\n"
            << shell.deliveryLogText().substr(logFrom);
        waitUntilIdle(shell);
        const std::string log = shell.deliveryLogText().substr(logFrom);
        EXPECT_TRUE(pastedFromAClipboard(log)) << log;
        // The user's copy was read before the paste, to be handed back.
        EXPECT_EQ(log.find("restore SKIPPED"), std::string::npos) << log;
        EXPECT_EQ(log.find("landed=no"), std::string::npos) << log;
        EXPECT_EQ(log.find("a terminal in front: the paste chord is Ctrl+Shift+V") != std::string::npos, round.intoFoot)
            << log;
        EXPECT_EQ(shell.output().find("problem shown:", outputFrom), std::string::npos) << shell.output();

        // Where the user goes to paste what they copied, it is there again.
        activate(copier.pid());
        ASSERT_TRUE(eventually([&] { return focusedPid() == copier.pid(); }, 10s));
        std::string clipboard;
        EXPECT_TRUE(eventually([&] { return (clipboard = copier.clipboard()) == "my own copy"; }, 15s))
            << clipboard << "\n"
            << log;
    }
}

// With a Russian input source active, the portal's keys would type an English dictation's spaces and
// lose its letters, which the desktop drops unseen; into foot, which accessibility cannot read, that
// would count as landed. A user who allowed typing dictates into foot and into Chromium: not one key
// of the text is typed. Chromium gets the dictation whole by the clipboard and the paste chord, which
// goes by the keys' places (the Russian layout has no v); foot, which takes no chord without a Latin
// V and cannot be read to show it, gets nothing, and the whole dictation waits on the clipboard with
// the notice that the layout in front has no keys for it (nothing was sent, so none was unseen).
TEST_F(GnomeSessionDesktopTest, UnderARussianLayoutADictationIsNeverHalfTypedIntoFootOrChromium) {
    const char* desktopHome = std::getenv("ORVEL_TEST_DESKTOP_HOME");
    ASSERT_NE(desktopHome, nullptr);
    const fs::path home = desktopHome;
    // The application reads the desktop's input sources as the session's programs do, from its home.
    for (const char* folder :
         {".config/orvel", ".local/share/com.orvelapp.orvel", ".local/state/orvel", ".cache/orvel"})
        fs::remove_all(home / folder);
    const std::string sourcesBefore = commandOutput("gsettings get org.gnome.desktop.input-sources sources");
    struct Restore {
        std::string sources;
        ~Restore() {
            std::system(("gsettings set org.gnome.desktop.input-sources sources \"" + sources + "\"").c_str());
        }
    } restore{sourcesBefore.substr(0, sourcesBefore.find_last_not_of("\n") + 1)};
    orvel::testsupport::closeRemoteDesktopDialogs();
    orvel::testsupport::ShellProgram shell(
        home,
        orvel::testsupport::atTheAllowTypingStep(
            R"("primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation")"),
        std::vector<std::string>{"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
        << shell.deliveryLogText() << shell.output();
    orvel::testsupport::AccessibilityTree tree;
    ASSERT_TRUE(orvel::testsupport::allowTypingInTheGuide(shell, tree));

    // Russian alone, then beside US with the user switched to it.
    auto currentSource = [] {
        return gnomeShellEval("Main.panel.statusArea.keyboard._inputSourceManager.currentSource.id");
    };
    for (const std::string sources : {"[('xkb', 'ru')]", "[('xkb', 'us'), ('xkb', 'ru')]"}) {
        SCOPED_TRACE(sources);
        ASSERT_EQ(std::system(("gsettings set org.gnome.desktop.input-sources sources \"" + sources + "\"").c_str()),
                  0);
        ASSERT_TRUE(eventually(
            [&] {
                if (currentSource().find("'\"ru\"'") != std::string::npos) return true;
                gnomeShellEval(
                    "Object.values(Main.panel.statusArea.keyboard._inputSourceManager.inputSources)"
                    ".filter(s => s.id == 'ru').forEach(s => s.activate(true))");
                return false;
            },
            10s))
            << currentSource();
        for (const bool intoFoot : {true, false}) {
            SCOPED_TRACE(intoFoot ? "foot" : "Chromium");
            const fs::path typedIntoFoot = scratch_ / ("foot-" + std::to_string(sources.size()) + ".txt");
            std::unique_ptr<orvel::testsupport::FieldWindow> foot;
            std::unique_ptr<orvel::testsupport::ChromiumWindow> chromium;
            if (intoFoot) {
                foot = std::make_unique<orvel::testsupport::FieldWindow>(
                    std::vector<std::string>{"foot", "--title=orvel foot field", "sh", "-c",
                                             "stty -icanon -echo; exec cat >" + typedIntoFoot.string()});
                ASSERT_TRUE(
                    eventually([&] { return focusedTitle().find("orvel foot field") != std::string::npos; }, 60s))
                    << focusedTitle();
            } else {
                chromium = startChromium(scratch_,
                                         "<title>Chromium</title><textarea id=t></textarea><script>t.focus();"
                                         "t.oninput=()=>document.title='field:'+t.value;document.title=['field','ready'"
                                         "].join(' ')</script>");
                ASSERT_GT(chromium->group, 0);
                ASSERT_TRUE(
                    eventually([&] { return focusedTitle().find("'\"field ready\"'") != std::string::npos; }, 60s))
                    << orvel::testsupport::readWholeFile(scratch_ / "chromium.log");
            }
            const std::size_t logFrom = shell.deliveryLogText().size();
            const std::size_t outputFrom = shell.output().size();
            dictateByCommand(shell, home);
            if (intoFoot) {
                EXPECT_TRUE(eventually(
                    [&] {
                        return shell.output().find(
                                   "problem shown: The keyboard layout in front has no keys for "
                                   "this text, so it is on your clipboard",
                                   outputFrom) != std::string::npos;
                    },
                    15s))
                    << shell.output().substr(outputFrom) << shell.deliveryLogText().substr(logFrom);
            } else {
                // The whole text, once: no spaces and commas typed without their letters before it.
                std::string title;
                EXPECT_TRUE(eventually(
                    [&] { return (title = focusedTitle()).find("field:hello world test\"") != std::string::npos; },
                    15s))
                    << title << "\n"
                    << shell.deliveryLogText().substr(logFrom);
            }
            waitUntilIdle(shell);
            const std::string round = shell.deliveryLogText().substr(logFrom);
            EXPECT_NE(round.find("not typed: the active layout ru has no key"), std::string::npos) << round;
            EXPECT_EQ(round.find("landed=unknown"), std::string::npos) << round;
            if (intoFoot) {
                EXPECT_NE(round.find("the dictation stays on the clipboard"), std::string::npos) << round;
                // Not one key reached the window.
                EXPECT_EQ(orvel::testsupport::readWholeFile(typedIntoFoot), "");
            } else {
                EXPECT_TRUE(pastedFromAClipboard(round)) << round;
                EXPECT_EQ(shell.output().find("problem shown:", outputFrom), std::string::npos)
                    << shell.output().substr(outputFrom);
            }
        }
    }
}

// "Switch input sources individually for each window": the Shell changes the source as the focus
// moves and writes none of it to "mru-sources", which names the source of the window the user
// switched in last. Window A switched to Russian, window B to US, A given the focus again: Russian
// is in front while the recent sources say US. A dictation into A is not typed by the keys (which
// Russian would drop but for its spaces), and waits whole on the clipboard with the notice.
TEST_F(GnomeSessionDesktopTest, WithASourcePerWindowADictationIntoTheRussianWindowIsNeverHalfTyped) {
    const char* desktopHome = std::getenv("ORVEL_TEST_DESKTOP_HOME");
    ASSERT_NE(desktopHome, nullptr);
    const fs::path home = desktopHome;
    for (const char* folder :
         {".config/orvel", ".local/share/com.orvelapp.orvel", ".local/state/orvel", ".cache/orvel"})
        fs::remove_all(home / folder);
    // Read from the desktop's own settings, which its home holds (a write goes to its settings service).
    const auto setting = [&](const std::string& key) {
        const std::string value = commandOutput("env -u XDG_CONFIG_HOME HOME=" + home.string() +
                                                " gsettings get org.gnome.desktop.input-sources " + key);
        return value.substr(0, value.find_last_not_of("\n") + 1);
    };
    struct Restore {
        std::string sources, perWindow;
        ~Restore() {
            std::system(("gsettings set org.gnome.desktop.input-sources sources \"" + sources + "\"").c_str());
            std::system(("gsettings set org.gnome.desktop.input-sources per-window " + perWindow).c_str());
            std::system("gsettings reset org.gnome.desktop.input-sources mru-sources");
        }
    } restore{setting("sources"), setting("per-window")};
    ASSERT_EQ(std::system("gsettings set org.gnome.desktop.input-sources per-window true"), 0);
    ASSERT_EQ(std::system("gsettings set org.gnome.desktop.input-sources sources \"[('xkb', 'us'), ('xkb', 'ru')]\""),
              0);
    orvel::testsupport::closeRemoteDesktopDialogs();
    orvel::testsupport::ShellProgram shell(
        home,
        orvel::testsupport::atTheAllowTypingStep(
            R"("primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation")"),
        std::vector<std::string>{"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
        << shell.deliveryLogText() << shell.output();
    orvel::testsupport::AccessibilityTree tree;
    ASSERT_TRUE(orvel::testsupport::allowTypingInTheGuide(shell, tree));

    const auto currentSource = [] {
        return gnomeShellEval("Main.panel.statusArea.keyboard._inputSourceManager.currentSource.id");
    };
    // The user's own switch in the window in front, which the Shell writes to the recent sources.
    const auto switchTo = [&](const std::string& id) {
        return eventually(
            [&] {
                if (currentSource().find("'\"" + id + "\"'") != std::string::npos) return true;
                gnomeShellEval(
                    "Object.values(Main.panel.statusArea.keyboard._inputSourceManager.inputSources)"
                    ".filter(s => s.id == '" +
                    id + "').forEach(s => s.activate(true))");
                return false;
            },
            10s);
    };
    const auto footField = [&](const std::string& title, const fs::path& typed) {
        auto foot = std::make_unique<orvel::testsupport::FieldWindow>(std::vector<std::string>{
            "foot", "--title=" + title, "sh", "-c", "stty -icanon -echo; exec cat >" + typed.string()});
        EXPECT_TRUE(eventually([&] { return focusedTitle().find(title) != std::string::npos; }, 60s)) << focusedTitle();
        return foot;
    };
    const fs::path typedIntoRussian = scratch_ / "russian-window.txt";
    auto russianWindow = footField("orvel foot russian", typedIntoRussian);
    ASSERT_TRUE(switchTo("ru")) << currentSource();
    // A new window may start on either: the user switches it to Russian and back to US.
    auto usWindow = footField("orvel foot us", scratch_ / "us-window.txt");
    ASSERT_TRUE(switchTo("ru")) << currentSource();
    ASSERT_TRUE(switchTo("us")) << currentSource();
    // Back to the Russian window by the focus alone: the Shell puts its source back, the recent
    // sources still name US first.
    ASSERT_TRUE(eventually(
        [&] {
            if (focusedTitle().find("orvel foot russian") == std::string::npos) activate(russianWindow->pid());
            return focusedTitle().find("orvel foot russian") != std::string::npos &&
                   currentSource().find("'\"ru\"'") != std::string::npos;
        },
        20s))
        << focusedTitle() << currentSource();
    // The Shell writes the recent sources only once IBus is up, which it is not on this desktop:
    // here they are written as a user's desktop holds them after the switches.
    if (setting("mru-sources").find("[]") != std::string::npos) {
        ASSERT_EQ(
            std::system("gsettings set org.gnome.desktop.input-sources mru-sources \"[('xkb', 'us'), ('xkb', 'ru')]\""),
            0);
    }
    ASSERT_EQ(setting("mru-sources").rfind("[('xkb', 'us')", 0), 0u) << setting("mru-sources");
    ASSERT_NE(currentSource().find("'\"ru\"'"), std::string::npos) << currentSource();

    const std::size_t logFrom = shell.deliveryLogText().size();
    const std::size_t outputFrom = shell.output().size();
    dictateByCommand(shell, home);
    EXPECT_TRUE(eventually(
        [&] {
            const std::string shown = shell.output().substr(outputFrom);
            return shown.find(
                       "problem shown: The keyboard layout in front has no keys for this text, so it is on "
                       "your clipboard") != std::string::npos;
        },
        15s))
        << shell.output().substr(outputFrom) << shell.deliveryLogText().substr(logFrom);
    waitUntilIdle(shell);
    const std::string round = shell.deliveryLogText().substr(logFrom);
    EXPECT_NE(round.find("not typed: the active layout ru has no key"), std::string::npos) << round;
    EXPECT_EQ(round.find("landed=unknown"), std::string::npos) << round;
    EXPECT_NE(round.find("the dictation stays on the clipboard"), std::string::npos) << round;
    EXPECT_EQ(orvel::testsupport::waylandClipboard(), "hello world test");
    // Not one key reached the window: no spaces without their letters.
    EXPECT_EQ(orvel::testsupport::readWholeFile(typedIntoRussian), "");
}

// The recording key GNOME 43-47 gives: the custom keyboard shortcut written in the desktop's own
// settings, which the settings daemon runs through the Shell's key grab, and the re-paste key written
// beside it. The application runs in the desktop's home, as the desktop's command finds it, with
// typing allowed in the guide: a dictation by the key lands in a native Qt field, and one into
// foot, which Orvel cannot read, says once which key pastes it again; that key pastes it again.
TEST_F(GnomeSessionDesktopTest, TheCustomShortcutsWrittenDictateAndPasteTheLastDictationAgain) {
    if (const char* debian = std::getenv("ORVEL_TEST_DESKTOP_DEBIAN"); debian && std::string(debian) == "13")
        GTEST_SKIP() << "known to fail on GNOME 48: its settings daemon never runs a custom shortcut's command here; "
                        "the key goes by the shortcuts portal there (GnomePortalShortcutDesktopTest)";
    const char* desktopHome = std::getenv("ORVEL_TEST_DESKTOP_HOME");
    ASSERT_NE(desktopHome, nullptr);
    const fs::path home = desktopHome;
    orvel::testsupport::closeRemoteDesktopDialogs();
    // This process reads the desktop's settings as the session's programs do, from its home.
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    // A user new to Orvel in this session: what a program of an earlier test left in the home goes.
    for (const char* folder :
         {".config/orvel", ".local/share/com.orvelapp.orvel", ".local/state/orvel", ".cache/orvel"})
        fs::remove_all(home / folder);
    // The program as the running application names itself, which the shortcuts' commands are read against.
    orvel::dictation::GnomeCustomShortcutBinding binding(orvel::dictation::gsettingsGnomeKeybindings(),
                                                         fs::canonical(ORVEL_SHELL_PROGRAM).string());
    ASSERT_TRUE(binding.canWrite());
    // The road this session takes: GNOME on Wayland, whose portal binds no shortcuts for GNOME.
    const auto offer = orvel::runtime::portal::sessionShortcutsOffer();
    EXPECT_TRUE(orvel::dictation::gnomeCustomShortcutApplies(orvel::runtime::DesktopSession::current(), offer))
        << "GlobalShortcuts " << offer.globalShortcuts << ", host registry " << offer.hostRegistry;
    // Bound by an earlier run in this desktop, a key is grabbed already.
    const auto before = binding.state();
    const int newKeys = (before.bound ? 0 : 1) + (before.rePasteKey.empty() ? 1 : 0);
    // The settings daemon has the Shell grab each key it binds: one more grab for each key bound.
    const auto grabs = [] {
        const std::string answer = gnomeShellEval("String(Main.shellDBusService._grabbedAccelerators.size)");
        const auto at = answer.find("'\"");
        return at == std::string::npos ? -1 : std::atoi(answer.c_str() + at + 2);
    };
    int grabsBefore = -1;
    ASSERT_TRUE(eventually([&] { return (grabsBefore = grabs()) > 0; }, 10s));
    ASSERT_EQ(binding.write(), std::nullopt);
    const auto state = binding.state();
    ASSERT_TRUE(state.bound);
    EXPECT_FALSE(state.holdToTalk);
    ASSERT_FALSE(state.rePasteKey.empty());
    EXPECT_NE(
        commandOutput("gsettings get org.gnome.settings-daemon.plugins.media-keys custom-keybindings").find("custom"),
        std::string::npos);
    ASSERT_TRUE(eventually([&] { return grabs() >= grabsBefore + newKeys; }, 10s)) << grabs();
    const auto chordOf = [](std::string key) {
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return key;
    };
    const std::string chord = chordOf(state.keyDescription);

    // Past the guide's recording key step: it opens at "Allow typing", which the user allows.
    orvel::testsupport::ShellProgram shell(
        home,
        orvel::testsupport::atTheAllowTypingStep(
            R"("primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation")"),
        std::vector<std::string>{"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
    ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
        << shell.deliveryLogText() << shell.output();
    orvel::testsupport::AccessibilityTree tree;
    ASSERT_TRUE(orvel::testsupport::allowTypingInTheGuide(shell, tree));

    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    orvel::testsupport::QtFieldWindow field("", "field", "Hello.");
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_TRUE(ready(field));
    ASSERT_TRUE(eventually([&] { return focusedPid() == field.pid(); }, 10s));
    dictate(
        shell, [&] { ASSERT_TRUE(pressKeys(chord)); }, [&] { ASSERT_TRUE(pressKeys(chord)); });
    std::string typed;
    EXPECT_TRUE(eventually([&] { return (typed = field.field()) == "Hello. hello world test"; }, 10s))
        << typed << "\n"
        << shell.deliveryLogText();
    waitUntilIdle(shell);

    // foot, which accessibility cannot read, typed into by the portal's keys.
    const fs::path typedIntoFoot = scratch_ / "foot.txt";
    orvel::testsupport::FieldWindow foot(
        {"foot", "--title=orvel foot field", "sh", "-c", "stty -icanon -echo; exec cat >" + typedIntoFoot.string()});
    ASSERT_TRUE(eventually([&] { return focusedTitle().find("orvel foot field") != std::string::npos; }, 60s))
        << focusedTitle();
    const std::size_t logFrom = shell.deliveryLogText().size();
    const std::size_t problemsFrom = shell.output().size();
    dictate(
        shell, [&] { ASSERT_TRUE(pressKeys(chord)); }, [&] { ASSERT_TRUE(pressKeys(chord)); });
    EXPECT_TRUE(eventually(
        [&] { return (typed = orvel::testsupport::readWholeFile(typedIntoFoot)) == "hello world test"; }, 15s))
        << typed << "\n"
        << shell.deliveryLogText().substr(logFrom);
    const std::string told =
        "problem shown: Orvel can't read this window, so it can't see whether a dictation "
        "arrives there. If one is missing, press " +
        state.rePasteKey + " to paste it again, or copy it from History.";
    EXPECT_TRUE(eventually([&] { return shell.output().find(told, problemsFrom) != std::string::npos; }, 10s))
        << shell.output().substr(problemsFrom) << shell.deliveryLogText().substr(logFrom);
    waitUntilIdle(shell);

    // The re-paste key, pressed as the user does: the dictation once more. (Unseparated: foot cannot be
    // read, and with a native window in front Orvel knows no process to remember its last text by.)
    ASSERT_TRUE(pressKeys(chordOf(state.rePasteKey)));
    EXPECT_TRUE(eventually(
        [&] {
            typed = orvel::testsupport::readWholeFile(typedIntoFoot);
            return typed.rfind("hello world test", 0) == 0 && occurrences(typed, "hello world test") == 2;
        },
        20s))
        << typed << "\n"
        << shell.deliveryLogText().substr(logFrom);
    // Said once: the re-paste into the same window says nothing more.
    waitUntilIdle(shell);
    EXPECT_EQ(occurrences(shell.output().substr(problemsFrom), told), 1u) << shell.output();
}

// The setup guide under GNOME by keyboard alone, as a screen reader reads it: the window is a frame
// named "Set up Orvel", and on each page the focus rests on the page's main action, a named button,
// which Space runs: Continue, the recording shortcut written into GNOME's settings (on GNOME 48 the
// chord added in GNOME's own window, answered as the user does), Allow Typing
// (GNOME's dialog answered as the user does), Continue, the speech test's Start recording and Stop
// (whose text, the focus on Orvel's own button, has nowhere to go: the failure page, left by Skip),
// Continue and Let's go.
TEST_F(GnomeSessionDesktopTest, TheGuideIsWalkedByKeyboardAndReadOverAccessibility) {
    ASSERT_NE(commandOutput("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
                            "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' 2>&1")
                  .find("()"),
              std::string::npos);
    orvel::testsupport::closeRemoteDesktopDialogs();
    // The desktop's home, whose settings the guide writes the shortcut into and reads it back from;
    // a user new to Orvel there: what a program of an earlier test left in it goes.
    const char* desktopHome = std::getenv("ORVEL_TEST_DESKTOP_HOME");
    ASSERT_NE(desktopHome, nullptr);
    const fs::path home = desktopHome;
    for (const char* folder :
         {".config/orvel", ".local/share/com.orvelapp.orvel", ".local/state/orvel", ".cache/orvel"})
        fs::remove_all(home / folder);
    // Nor a recording shortcut an earlier test wrote into GNOME's settings: with one bound the guide
    // rightly skips its shortcut page.
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    orvel::dictation::GnomeCustomShortcutBinding binding(orvel::dictation::gsettingsGnomeKeybindings(),
                                                         ORVEL_SHELL_PROGRAM);
    if (binding.state().bound) {
        ASSERT_EQ(std::system(("XDG_CONFIG_HOME=" + (home / ".config").string() +
                               " gsettings reset org.gnome.settings-daemon.plugins.media-keys custom-keybindings")
                                  .c_str()),
                  0);
        ASSERT_TRUE(eventually([&] { return !binding.state().bound; }, 10s));
    }
    // Nor the chord an earlier test added in GNOME 48's window: its window asks again.
    const auto offer = orvel::runtime::portal::sessionShortcutsOffer();
    const bool asksInItsWindow = offer.globalShortcuts > 0 && offer.hostRegistry;
    if (asksInItsWindow) {
        ASSERT_TRUE(orvel::testsupport::forgetGnomesShortcuts());
    }
    // Screen reading decided, so no portal asks for the screen; every other page comes.
    orvel::testsupport::ShellProgram shell(
        home, R"({"shell.onboarding.hasDecidedScreenRecording": true, "primaryRecordingShortcutMode": "hold"})",
        std::vector<std::string>{"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
    orvel::testsupport::AccessibilityTree tree;
    ASSERT_TRUE(eventually([&] { return tree.named(shell.pid(), "Set up Orvel", "frame").has_value(); }, 60s))
        << shell.output();
    ASSERT_TRUE(eventually(
        [&] {
            if (focusedPid() == shell.pid()) return true;
            activate(shell.pid());  // mutter may leave a new window behind: the user clicks it
            return false;
        },
        20s));
    // Each page as the guide logs it, with the control the focus rests on; Space runs that control.
    struct Page {
        const char* step;
        const char* focused;
    };
    const Page pages[] = {{"welcome", "Continue"},           {"recordingShortcut", "Add the Shortcut"},
                          {"recordingShortcut", "Continue"}, {"allowTyping", "Allow Typing"},
                          {"allowTyping", "Continue"},       {"firstUtterance", "Start recording"},
                          {"firstUtterance", "Stop"},        {"firstUtterance", "Try Again"},
                          {"updateConsent", "Continue"},     {"finished", "Let's go"}};
    const std::string marker = "setup guide page shown: ";
    std::size_t shown = 0;
    for (const Page& page : pages) {
        SCOPED_TRACE(std::string(page.step) + ": " + page.focused);
        // The next page put up, its main action focused.
        ASSERT_TRUE(eventually(
            [&] {
                const std::string out = shell.output();
                const auto at = out.find(marker, shown);
                if (at == std::string::npos) return false;
                shown = at + marker.size();
                return out.compare(shown, std::strlen(page.step) + 2, std::string(page.step) + " (") == 0;
            },
            30s))
            << shell.output();
        std::optional<orvel::testsupport::Element> focus;
        EXPECT_TRUE(eventually(
            [&] {
                focus = tree.focused(shell.pid());
                return focus && focus->name == page.focused && focus->role == "push button";
            },
            10s))
            << (focus ? focus->name + " (" + focus->role + ")" : std::string("no focus"));
        EXPECT_EQ(focusedPid(), shell.pid()) << focusedTitle();
        if (std::string(page.focused) == "Stop") {
            orvel::testsupport::PacedMicrophone microphone(speech_);
            ASSERT_TRUE(microphone.playing());
            microphone.waitUntilDone();
        }
        // The failure page's Skip, after its Try Again.
        ASSERT_TRUE(pressKeys(std::string(page.focused) == "Try Again" ? "Tab space" : "space"));
        if (std::string(page.focused) == "Add the Shortcut" && asksInItsWindow) {
            EXPECT_TRUE(orvel::testsupport::addInGnomesShortcutsWindow(tree)) << shell.output();
        }
        if (std::string(page.focused) == "Allow Typing") {
            EXPECT_TRUE(orvel::testsupport::allowRemoteInteraction(tree)) << shell.deliveryLogText();
        }
    }
    EXPECT_TRUE(eventually([&] { return !tree.named(shell.pid(), "Set up Orvel", "frame").has_value(); }, 10s))
        << "Let's go left the guide up";
}

// Home on GNOME with accessibility on, for a user who finished the guide without allowing typing:
// GTK, Qt and LibreOffice windows take text through accessibility, but Chromium and terminals only
// keys, so Home reminds of typing, names what works, and is never all ready; its button opens the
// guide's "Allow typing", and once GNOME's dialog is answered the reminder is gone and Home says
// typing works, and how for which windows. A second launch asks GNOME again (it keeps no consent
// between sessions), so the dictations' keys find the session open, and Home does not remind.
// Independent of the tests before it: the session's accessibility switch is set on, and a dialog
// they left open is closed.
TEST_F(GnomeSessionDesktopTest, HomeRemindsOfTypingUntilTheUserAllowsItAndALaterLaunchKeepsIt) {
    ASSERT_NE(commandOutput("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
                            "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' 2>&1")
                  .find("()"),
              std::string::npos);
    orvel::testsupport::closeRemoteDesktopDialogs();
    const fs::path home = scratch_ / "home";
    const std::vector<std::string> environment = {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"};
    const std::string typingRow = "Typing into Wayland windows";
    // Keys type ASCII only: the others' text goes by a paste, and the row says so.
    const std::string worksEverywhere =
        "Works: GTK, Qt and LibreOffice windows through accessibility, the others by keys or a paste";
    const std::string reminder = "GNOME has not allowed Orvel to type yet";
    orvel::testsupport::AccessibilityTree tree;
    // A second launch brings the running copy's main window up at Home, where it reads the roads anew.
    const auto showHome = [&] {
        orvel::testsupport::DesktopProgram again(ORVEL_SHELL_PROGRAM, home, environment);
        return eventually([&] { return again.ended(); }, 15s);
    };
    const fs::path consent = home / ".local/share/com.orvelapp.orvel/remote-desktop-portal-consent";
    const fs::path token = home / ".local/share/com.orvelapp.orvel/remote-desktop-portal-token";
    const std::string portalVersion = commandOutput(
        "gdbus call --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop "
        "--method org.freedesktop.DBus.Properties.Get org.freedesktop.portal.RemoteDesktop version 2>&1");
    ASSERT_NE(portalVersion.find("uint32 "), std::string::npos) << portalVersion;
    const bool keepsConsent = portalVersion.find("uint32 1>") == std::string::npos;
    {
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "ScreenContextConsentGranted": true})"),
            environment);
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText() << shell.output();
        ASSERT_TRUE(showHome());
        std::string row;
        EXPECT_TRUE(eventually(
            [&] {
                return (row = homeRow(tree, shell.pid(), typingRow))
                           .find("GTK, Qt and LibreOffice windows; the clipboard for others") != std::string::npos;
            },
            30s))
            << row << "\n"
            << shell.output();
        const auto detail = tree.first(shell.pid(), reminder);
        ASSERT_TRUE(detail.has_value()) << "no typing reminder with accessibility on";
        EXPECT_NE(detail->name.find("Chromium, terminals and other windows"), std::string::npos) << detail->name;
        EXPECT_FALSE(tree.first(shell.pid(), "Microphone, Screen Reading, the engine, typing").has_value());

        // The reminder's button opens the guide's step, whose ask GNOME answers with its dialog.
        const auto turnOn = tree.named(shell.pid(), "Turn On Typing");
        ASSERT_TRUE(turnOn.has_value());
        orvel::testsupport::click(*turnOn);
        std::optional<orvel::testsupport::Element> allow;
        ASSERT_TRUE(eventually([&] { return (allow = tree.named(shell.pid(), "Allow Typing")).has_value(); }, 20s))
            << shell.output();
        orvel::testsupport::click(*allow);
        EXPECT_TRUE(orvel::testsupport::allowRemoteInteraction(tree)) << shell.deliveryLogText();
        std::optional<orvel::testsupport::Element> next;
        ASSERT_TRUE(eventually([&] { return tree.named(shell.pid(), "Allowed").has_value(); }, 20s))
            << shell.deliveryLogText() << shell.output();
        ASSERT_TRUE(eventually([&] { return (next = tree.named(shell.pid(), "Continue")).has_value(); }, 10s));
        orvel::testsupport::click(*next);

        ASSERT_TRUE(showHome());
        EXPECT_TRUE(eventually(
            [&] { return (row = homeRow(tree, shell.pid(), typingRow)).find(worksEverywhere) != std::string::npos; },
            30s))
            << row;
        EXPECT_FALSE(tree.first(shell.pid(), reminder).has_value());
        EXPECT_FALSE(tree.named(shell.pid(), "Turn On Typing").has_value());
        struct stat info {};
        ASSERT_EQ(::stat(consent.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // A portal that keeps consent (version 2, GNOME 48) handed back a restore token, kept 0600;
        // GNOME 43's (version 1) keeps none.
        if (keepsConsent) {
            ASSERT_EQ(::stat(token.c_str(), &info), 0) << shell.deliveryLogText();
            EXPECT_EQ(info.st_mode & 0777, 0600u);
        } else {
            EXPECT_FALSE(fs::exists(token));
        }
    }

    // A second launch: where the desktop kept the consent, the session opens with no dialog at all;
    // elsewhere GNOME's dialog comes again at launch, never in the middle of a dictation.
    orvel::testsupport::ShellProgram relaunched(home, {}, environment);
    ASSERT_TRUE(eventually([&] { return relaunched.deliveryLogHas("pill stage: idle"); }, 60s)) << relaunched.output();
    const std::size_t logFrom = relaunched.deliveryLogText().rfind("pill stage: idle");
    if (!keepsConsent) {
        EXPECT_TRUE(orvel::testsupport::allowRemoteInteraction(tree)) << relaunched.deliveryLogText().substr(logFrom);
    }
    EXPECT_TRUE(eventually(
        [&] {
            return relaunched.deliveryLogText().find("remote desktop portal: keyboard session started", logFrom) !=
                   std::string::npos;
        },
        20s))
        << relaunched.deliveryLogText().substr(logFrom);
    ASSERT_TRUE(showHome());
    std::string row;
    EXPECT_TRUE(eventually(
        [&] { return (row = homeRow(tree, relaunched.pid(), typingRow)).find(worksEverywhere) != std::string::npos; },
        30s))
        << row;
    EXPECT_FALSE(tree.first(relaunched.pid(), reminder).has_value());
    EXPECT_FALSE(tree.named(relaunched.pid(), "Turn On Typing").has_value());
    for (const char* step : {"Allow typing", "Allow Typing"})
        EXPECT_FALSE(tree.named(relaunched.pid(), step).has_value()) << step;
    if (keepsConsent) {
        EXPECT_NE(gnomeShellEval(std::string("String(") + orvel::testsupport::kRemoteDesktopDialogs + ".length)")
                      .find("'\"0\"'"),
                  std::string::npos)
            << "a dialog at the relaunch";
    }
}

// Under GNOME, the keyboard window typing checks between pieces is the frame accessibility sees
// active, not its program: a second window of the same process (a second gnome-terminal, a browser's
// second window) taking the keyboard is a move, where keys would run on into it, a Return included.
TEST_F(GnomeSessionDesktopTest, ASecondWindowOfTheSameProgramIsAnotherKeyboardWindow) {
    ASSERT_NE(commandOutput("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
                            "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' 2>&1")
                  .find("()"),
              std::string::npos);
    auto keyboardWindow = [] {
        const std::string out =
            commandOutput("XDG_SESSION_TYPE=wayland '" + std::string(ORVEL_DELIVER_PROGRAM) + "' probe 2>/dev/null");
        const std::string marker = "keyboard window: ";
        const auto at = out.find(marker);
        return at == std::string::npos ? std::string()
                                       : out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
    };
    // mutter may leave a new window behind the one in front (no activation token): the user clicks it.
    auto activateTitled = [](const std::string& title) {
        gnomeShellEval("global.get_window_actors().map(a => a.meta_window).filter(w => w.get_title() == '" + title +
                       "').forEach(w => w.activate(global.get_current_time()))");
    };
    ::setenv("GDK_BACKEND", "wayland", 1);
    orvel::testsupport::FieldWindow windows({"/usr/bin/python3", ORVEL_SHELL_GTK4_TWO_WINDOWS});
    ::unsetenv("GDK_BACKEND");
    std::string line;
    ASSERT_TRUE(eventually(
        [&] {
            if (auto got = windows.pendingLine()) line = *got;
            if (line == "ready first") return true;
            activateTitled("Orvel first window");
            return false;
        },
        60s, 500ms));
    std::string first;
    ASSERT_TRUE(eventually(
        [&] { return (first = keyboardWindow()).rfind("accessibility:", 0) == 0 && first != "accessibility:none"; },
        20s))
        << first;
    windows.send("second");
    ASSERT_TRUE(eventually(
        [&] {
            if (auto got = windows.pendingLine()) line = *got;
            if (line == "ready second") return true;
            activateTitled("Orvel second window");
            return false;
        },
        60s, 500ms));
    std::string second;
    EXPECT_TRUE(eventually([&] { return (second = keyboardWindow()) != first && second != "accessibility:none"; }, 20s))
        << first << " | " << second;
}

}  // namespace

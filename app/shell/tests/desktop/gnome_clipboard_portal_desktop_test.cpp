// Under a headless GNOME Shell (ORVEL_TEST_DESKTOP_SESSION=gnome scripts/test-desktop, Debian 12's
// GNOME 43 or ORVEL_TEST_DESKTOP_DEBIAN=13's GNOME 48), a user who allowed typing dictates what the
// portal's keys cannot type (German, Chinese) into native Wayland windows: Chromium and foot. Where
// the portal offers its session a clipboard of its own (GNOME 48), the text goes by that clipboard
// and the session's paste chord, and the user's copy, a text or a picture, is on the clipboard again
// afterwards, every type of it, byte for byte; where it does not (GNOME 43), by the X11 clipboard
// mutter shares. A relaunch with the consent kept asks nothing and pastes by the same road.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/dictionary/dictionary_store.h"
#include "orvel_build_paths.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/chromium_window.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "testsupport/gnome_remote_desktop.h"
#include "testsupport/shell_command.h"
#include "testsupport/shell_program.h"

// Last: X11 defines macros that other headers use as names.
#include "testsupport/desktop_dictation.h"

namespace {

namespace fs = std::filesystem;
using orvel::testsupport::commandOutput;
using orvel::testsupport::eventually;
using orvel::testsupport::gnomeShellEval;
using orvel::testsupport::occurrences;
using namespace std::chrono_literals;

// Whether the desktop's portal offers a remote desktop session its own clipboard.
bool portalOffersSessionClipboard() {
    return commandOutput(
               "gdbus introspect --session --dest org.freedesktop.portal.Desktop --object-path "
               "/org/freedesktop/portal/desktop 2>/dev/null")
               .find("interface org.freedesktop.portal.Clipboard ") != std::string::npos;
}

// The desktop's clipboard as a Wayland client reads it (wl-paste, which takes the focus a moment):
// its types in a stable order, whatever order the holder lists them in, without the X11 selection's
// own targets, which XWayland lists beside a copy an X11 client holds (GNOME 43's hand-back).
std::string clipboardTypes() {
    return commandOutput(
        "timeout 10 wl-paste --list-types 2>/dev/null | "
        "grep -vxE 'TARGETS|MULTIPLE|TIMESTAMP|SAVE_TARGETS|DELETE|INSERT_(SELECTION|PROPERTY)' | "
        "sort");
}
// Through a file: a picture's bytes hold NULs.
std::string clipboardBytes(const std::string& type) {
    const fs::path file = fs::temp_directory_path() / ("orvel-pasted-" + std::to_string(std::random_device{}()));
    std::system(
        ("timeout 10 wl-paste --no-newline --type '" + type + "' >'" + file.string() + "' 2>/dev/null").c_str());
    std::string bytes = orvel::testsupport::readWholeFile(file);
    std::error_code ignored;
    fs::remove(file, ignored);
    return bytes;
}

class GnomeClipboardPortalDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* session = std::getenv("ORVEL_TEST_DESKTOP_SESSION");
        if (!session || std::string(session) != "gnome")
            GTEST_SKIP() << "needs ORVEL_TEST_DESKTOP_SESSION=gnome scripts/test-desktop";
        ASSERT_FALSE(orvel::testsupport::microphoneFifo().empty()) << "no pipe microphone";
        scratch_ = fs::temp_directory_path() / ("orvel-gnome-clipboard-" + std::to_string(std::random_device{}()));
        home_ = scratch_ / "home";
        // A rule of the user's own turns the spoken words into German the keys cannot type.
        const fs::path data = home_ / ".local/share/com.orvelapp.orvel";
        fs::create_directories(data);
        auto store = orvel::dictionary::DictionaryStore::open(data / "dictionary.store");
        ASSERT_TRUE(store);
        orvel::dictionary::WordReplacement rule("hello world", "Grüße aus Köln: é ß ё",
                                                std::chrono::system_clock::now());
        ASSERT_TRUE(store.value()->insert(rule));
        sessionClipboard_ = portalOffersSessionClipboard();
    }
    void TearDown() override {
        std::error_code ignored;
        if (!scratch_.empty()) fs::remove_all(scratch_, ignored);
    }

    std::unique_ptr<orvel::testsupport::ShellProgram> launch(const std::string& settings) {
        return std::make_unique<orvel::testsupport::ShellProgram>(
            home_, settings, std::vector<std::string>{"ORVEL_SPEECH_BACKEND=test-tones", "XDG_SESSION_TYPE=wayland"});
    }

    // The user allows typing in the setup guide, answering GNOME's dialog.
    std::unique_ptr<orvel::testsupport::ShellProgram> launchAndAllowTyping() {
        orvel::testsupport::closeRemoteDesktopDialogs();
        auto shell = launch(orvel::testsupport::atTheAllowTypingStep(
            R"("primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation")"));
        EXPECT_TRUE(eventually([&] { return shell->deliveryLogHas("pill stage: idle"); }, 60s))
            << shell->deliveryLogText() << shell->output();
        orvel::testsupport::AccessibilityTree tree;
        EXPECT_TRUE(orvel::testsupport::allowTypingInTheGuide(*shell, tree));
        return shell;
    }

    // One dictation by the command, `words` spoken at speaking pace, waited for until delivered and idle.
    void dictate(orvel::testsupport::ShellProgram& shell, const fs::path& folder, const std::string& words) {
        const auto speech = orvel::testsupport::tonesFor(folder, words, "0.6", "1.0");
        const std::size_t before = occurrences(shell.deliveryLogText(), "final delivery:");
        const std::size_t listened = occurrences(shell.deliveryLogText(), "pill stage: listening");
        ASSERT_EQ(orvel::testsupport::dictationCommandLaunch(home_, "start"), 0);
        ASSERT_TRUE(
            eventually([&] { return occurrences(shell.deliveryLogText(), "pill stage: listening") > listened; }, 20s))
            << shell.deliveryLogText();
        {
            orvel::testsupport::PacedMicrophone microphone(speech);
            ASSERT_TRUE(microphone.playing());
            microphone.waitUntilDone();
        }
        ASSERT_EQ(orvel::testsupport::dictationCommandLaunch(home_, "stop"), 0);
        ASSERT_TRUE(eventually([&] { return occurrences(shell.deliveryLogText(), "final delivery:") > before; }, 30s))
            << shell.deliveryLogText();
        ASSERT_TRUE(eventually(
            [&] {
                const std::string log = shell.deliveryLogText();
                return log.rfind("pill stage: idle") > log.rfind("final delivery:");
            },
            30s));
    }

    // The road the log names for a text the keys cannot type: the one the portal offers.
    void expectRoad(const std::string& log) const {
        EXPECT_NE(log.find(sessionClipboard_ ? "pasted from the session's clipboard instead"
                                             : "pasted from the X11 clipboard instead"),
                  std::string::npos)
            << log;
        if (sessionClipboard_) {
            EXPECT_NE(log.find("the user's Wayland clipboard handed back"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("restore SKIPPED"), std::string::npos) << log;
        EXPECT_EQ(log.find("landed=no"), std::string::npos) << log;
    }

    fs::path scratch_;
    fs::path home_;
    bool sessionClipboard_ = false;
};

// A German and a Chinese dictation into Chromium and into foot (Ctrl+Shift+V there), each over a
// copy of the user's own made just before: a text, then a picture. Each lands whole, with no notice,
// and the user's copy is on the clipboard again afterwards, every type it offered, byte for byte.
TEST_F(GnomeClipboardPortalDesktopTest, GermanAndChineseDictationsLandInChromiumAndFootAndTheUsersCopyComesBack) {
    auto shell = launchAndAllowTyping();
    ASSERT_FALSE(HasFailure());
    if (sessionClipboard_) {
        EXPECT_TRUE(shell->deliveryLogHas("remote desktop portal: keyboard session started with its clipboard"))
            << shell->deliveryLogText();
    }
    const fs::path picture = scratch_ / "copied.png";
    ASSERT_EQ(std::system(("convert -size 12x7 gradient:red-blue '" + picture.string() + "'").c_str()), 0);
    const std::string pictureBytes = orvel::testsupport::readWholeFile(picture);
    ASSERT_FALSE(pictureBytes.empty());

    struct Round {
        const char* words;
        const char* expected;
        bool intoFoot;
        bool copiedPicture;
    };
    int number = 0;
    for (const Round round :
         {Round{"hello world", "Grüße aus Köln: é ß ё", false, false}, Round{"你好", "你好", false, true},
          Round{"hello world", "Grüße aus Köln: é ß ё", true, true}, Round{"你好", "你好", true, false}}) {
        SCOPED_TRACE(std::string(round.expected) + (round.intoFoot ? " into foot" : " into Chromium") +
                     (round.copiedPicture ? " over a picture" : " over a text"));
        const fs::path folder = scratch_ / ("round-" + std::to_string(++number));
        fs::create_directories(folder);
        // The user's copy, made by a Wayland client.
        const std::string copyText = "my own copy " + std::to_string(number);
        const std::string copy = round.copiedPicture ? "wl-copy --type image/png < '" + picture.string() + "'"
                                                     : "wl-copy '" + copyText + "'";
        ASSERT_EQ(std::system(copy.c_str()), 0);
        const std::string copiedTypes = round.copiedPicture ? "image/png" : "text/plain;charset=utf-8";
        ASSERT_TRUE(eventually([&] { return clipboardTypes().find(copiedTypes) != std::string::npos; }, 10s));
        const std::string typesBefore = clipboardTypes();

        const fs::path typedIntoFoot = folder / "foot.txt";
        std::unique_ptr<orvel::testsupport::FieldWindow> foot;
        std::unique_ptr<orvel::testsupport::ChromiumWindow> chromium;
        if (round.intoFoot) {
            foot = std::make_unique<orvel::testsupport::FieldWindow>(
                std::vector<std::string>{"foot", "--title=orvel foot field", "sh", "-c",
                                         "stty -icanon -echo; exec cat >" + typedIntoFoot.string()});
            ASSERT_TRUE(eventually(
                [&] { return orvel::testsupport::gnomeFocusedTitle().find("orvel foot field") != std::string::npos; },
                60s))
                << orvel::testsupport::gnomeFocusedTitle();
        } else {
            chromium = orvel::testsupport::startChromium(
                folder,
                "<title>Chromium</title><textarea id=t></textarea><script>t.focus();"
                "t.oninput=()=>document.title='field:'+t.value;document.title=['field','ready'].join(' ')</script>");
            ASSERT_GT(chromium->group, 0);
            ASSERT_TRUE(eventually(
                [&] { return orvel::testsupport::gnomeFocusedTitle().find("'\"field ready\"'") != std::string::npos; },
                60s))
                << orvel::testsupport::readWholeFile(folder / "chromium.log");
        }
        const std::size_t logFrom = shell->deliveryLogText().size();
        const std::size_t outputFrom = shell->output().size();
        dictate(*shell, folder, round.words);
        std::string landed;
        EXPECT_TRUE(eventually(
            [&] {
                landed = round.intoFoot ? orvel::testsupport::readWholeFile(typedIntoFoot)
                                        : orvel::testsupport::gnomeFocusedTitle();
                return round.intoFoot ? landed == round.expected
                                      : landed.find(std::string("field:") + round.expected + "\"") != std::string::npos;
            },
            15s))
            << landed << "\n"
            << shell->deliveryLogText().substr(logFrom);
        const std::string log = shell->deliveryLogText().substr(logFrom);
        expectRoad(log);
        EXPECT_EQ(log.find("a terminal in front: the paste chord is Ctrl+Shift+V") != std::string::npos, round.intoFoot)
            << log;
        EXPECT_EQ(shell->output().find("problem shown:", outputFrom), std::string::npos) << shell->output();

        // The user's copy is back: the same types, the same bytes.
        std::string types;
        EXPECT_TRUE(eventually([&] { return (types = clipboardTypes()) == typesBefore; }, 15s)) << types << "\nwas:\n"
                                                                                                << typesBefore << "\n"
                                                                                                << log;
        if (round.copiedPicture) {
            EXPECT_EQ(clipboardBytes("image/png"), pictureBytes);
        } else {
            for (const char* type : {"text/plain;charset=utf-8", "UTF8_STRING"})
                EXPECT_EQ(clipboardBytes(type), copyText) << type;
        }
    }
}

// The consent the user gave covers the clipboard: a relaunch opens the session with no dialog where
// the desktop kept the consent (GNOME 48), its clipboard granted with it (GNOME 43 asks again, and
// grants keys alone), and a Chinese dictation lands in foot by the same road.
TEST_F(GnomeClipboardPortalDesktopTest, ARelaunchAsksNothingAndPastesByTheSameRoad) {
    {
        auto shell = launchAndAllowTyping();
        ASSERT_FALSE(HasFailure());
    }
    orvel::testsupport::closeRemoteDesktopDialogs();
    // The user works in foot when Orvel comes up again (a relaunch, a launch at login): Orvel's main
    // window opens beside it and leaves it the keyboard. Its late map once took the focus from foot,
    // and the dictation went to Orvel's own window.
    const fs::path typedIntoFoot = scratch_ / "foot.txt";
    orvel::testsupport::FieldWindow foot(std::vector<std::string>{
        "foot", "--title=orvel foot field", "sh", "-c", "stty -icanon -echo; exec cat >" + typedIntoFoot.string()});
    ASSERT_TRUE(eventually(
        [&] {
            orvel::testsupport::gnomeActivate(foot.pid());
            return orvel::testsupport::gnomeFocusedTitle().find("orvel foot field") != std::string::npos;
        },
        60s))
        << orvel::testsupport::gnomeFocusedTitle();
    auto shell = launch(orvel::testsupport::ShellProgram::pastTheSetupGuide(
        R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"));
    ASSERT_TRUE(eventually([&] { return shell->deliveryLogHas("pill stage: idle"); }, 60s)) << shell->output();
    // Orvel's main window is on the screen: mutter has decided where the focus goes.
    ASSERT_TRUE(eventually(
        [&] {
            return gnomeShellEval(
                       "String(global.get_window_actors().map(a => a.meta_window).filter(w => "
                       "w.get_title() == 'Orvel' && w.showing_on_its_workspace()).length)")
                       .find("'\"1\"'") != std::string::npos;
        },
        60s))
        << shell->output();
    // GNOME 43's consent dialog, which it shows at each launch, has the keyboard there.
    if (sessionClipboard_) {
        EXPECT_NE(orvel::testsupport::gnomeFocusedTitle().find("orvel foot field"), std::string::npos)
            << "Orvel's window took the focus: " << orvel::testsupport::gnomeFocusedTitle();
    }
    const std::size_t launchFrom = shell->deliveryLogText().rfind("pill stage: idle");
    // GNOME 43 keeps no consent: its dialog comes again at launch, and the keys alone are granted.
    if (!sessionClipboard_) {
        orvel::testsupport::AccessibilityTree tree;
        EXPECT_TRUE(orvel::testsupport::allowRemoteInteraction(tree)) << shell->deliveryLogText().substr(launchFrom);
    }
    const std::string started = sessionClipboard_ ? "remote desktop portal: keyboard session started with its clipboard"
                                                  : "remote desktop portal: keyboard session started";
    ASSERT_TRUE(
        eventually([&] { return shell->deliveryLogText().find(started, launchFrom) != std::string::npos; }, 20s))
        << shell->deliveryLogText().substr(launchFrom);
    if (sessionClipboard_) {
        EXPECT_NE(gnomeShellEval(std::string("String(") + orvel::testsupport::kRemoteDesktopDialogs + ".length)")
                      .find("'\"0\"'"),
                  std::string::npos)
            << "a dialog at the relaunch";
    } else {
        EXPECT_FALSE(shell->deliveryLogHas("with its clipboard")) << shell->deliveryLogText();
    }

    // wl-copy stays behind holding the copy: without the test's output, which ctest waits to close.
    ASSERT_EQ(std::system("wl-copy 'kept across the relaunch' >/dev/null 2>&1"), 0);
    ASSERT_TRUE(eventually([&] { return clipboardBytes("text/plain") == "kept across the relaunch"; }, 10s));
    // GNOME 43's consent dialog had the keyboard: the user goes back to foot.
    ASSERT_TRUE(eventually(
        [&] {
            if (!sessionClipboard_) orvel::testsupport::gnomeActivate(foot.pid());
            return orvel::testsupport::gnomeFocusedTitle().find("orvel foot field") != std::string::npos;
        },
        60s))
        << orvel::testsupport::gnomeFocusedTitle();
    const std::size_t logFrom = shell->deliveryLogText().size();
    dictate(*shell, scratch_, "你好");
    std::string landed;
    EXPECT_TRUE(eventually([&] { return (landed = orvel::testsupport::readWholeFile(typedIntoFoot)) == "你好"; }, 15s))
        << landed << "\n"
        << shell->deliveryLogText().substr(logFrom);
    expectRoad(shell->deliveryLogText().substr(logFrom));
    std::string back;
    EXPECT_TRUE(eventually([&] { return (back = clipboardBytes("text/plain")) == "kept across the relaunch"; }, 15s))
        << back;
}

}  // namespace

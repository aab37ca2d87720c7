// An audio file import that a logout's SIGTERM cut short, with the real engine and recogniser: the
// next launch offers it again as a question of its own (a dictation asked for meanwhile is refused),
// and the answer given from the keyboard imports the file, whose text lands in History.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "app/text/unicode_text.h"
#include "testsupport/accessibility_tree.h"
#include "testsupport/file_panel.h"
#include "testsupport/flite_speech.h"
#include "testsupport/shell_program.h"
#include "testsupport/sqlite_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::testsupport::AccessibilityTree;
using orvel::testsupport::eventually;
using orvel::testsupport::historyRowCount;
using orvel::testsupport::ShellProgram;

constexpr const char* kQuestion = "Finish importing your audio file?";

TEST(InterruptedImportDesktopTest, AnImportCutShortBySigtermIsOfferedAgainAndFiledWhenAccepted) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    if (!orvel::testsupport::fliteAvailable()) GTEST_SKIP() << "flite and sox are needed for speech";
    const fs::path scratch =
        fs::temp_directory_path() / ("orvel-interrupted-import-" + std::to_string(std::random_device{}()));
    const fs::path home = scratch / "home";
    fs::create_directories(scratch);
    // About forty seconds of speech: the recogniser takes several seconds over it, long enough for a
    // logout to meet the import under way.
    std::string said;
    for (int i = 0; i < 6; ++i)
        said += "please send a report to michael jackson before friday. we need twenty five percent more time. ";
    const fs::path speech = scratch / "Weekly note.wav";
    ASSERT_TRUE(orvel::testsupport::fliteSpeech(said, speech.string()));
    const std::string settings =
        ShellProgram::pastTheSetupGuide(R"({"ShellIsMenuBarOnly": false, "shell.sidebar.selection": "history"})");
    const fs::path record = home / ".local/share/com.orvelapp.orvel/interrupted-import";
    AccessibilityTree tree;
    {
        ShellProgram shell(home, settings);
        ASSERT_TRUE(shell.waitForEngine(120s)) << shell.deliveryLogText() << shell.output();
        std::optional<orvel::testsupport::Element> button;
        ASSERT_TRUE(eventually([&] { return (button = tree.first(shell.pid(), "Import Audio")).has_value(); }, 60s))
            << shell.output();
        orvel::testsupport::click(*button);
        ASSERT_EQ(orvel::testsupport::answerFilePanel(tree, shell.pid(), "Choose an audio file to transcribe", speech),
                  "");
        ASSERT_TRUE(eventually([&] { return tree.first(shell.pid(), "Transcribing").has_value(); }, 30s))
            << shell.output();
        ASSERT_EQ(::kill(shell.pid(), SIGTERM), 0);
        const auto status = shell.waitForExit(15s);
        ASSERT_TRUE(status) << "the application outlived the signal\n" << shell.output();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "ended with wait status " << *status;
        ASSERT_EQ(historyRowCount(shell.historyStore()), 0) << "the import ended before the signal";
        EXPECT_TRUE(fs::exists(record)) << shell.deliveryLogText();
    }
    {
        ShellProgram shell(home, settings);
        ASSERT_TRUE(eventually(
            [&] {
                const auto question = tree.first(shell.pid(), kQuestion);
                return question && question->onScreen();
            },
            60s))
            << shell.deliveryLogText() << shell.output();
        // A dictation asked for while the question is open is refused, not kept for later.
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: idle"); }, 60s))
            << shell.deliveryLogText();
        ASSERT_EQ(orvel::testsupport::dictationCommandLaunch(home, "start"), 0)
            << orvel::testsupport::readWholeFile(home / "command.log");
        EXPECT_TRUE(
            eventually([&] { return shell.deliveryLogHas("dictation refused: a launch question is open"); }, 10s))
            << shell.deliveryLogText();
        // Answered from the keyboard: the question holds the keys, and Return presses its default button.
        std::optional<orvel::testsupport::Element> focus;
        ASSERT_TRUE(eventually([&] { return (focus = tree.focused(shell.pid())).has_value(); }, 20s))
            << "the question never held the keys";
        orvel::testsupport::sh("xdotool key Return");
        ASSERT_TRUE(eventually([&] { return !tree.first(shell.pid(), kQuestion).has_value(); }, 15s))
            << "the focus: " << focus->name << " (" << focus->role << ")";
        ASSERT_TRUE(eventually([&] { return historyRowCount(shell.historyStore()) == 1; }, 240s))
            << shell.deliveryLogText() << shell.output();
        const std::string filed =
            orvel::testsupport::firstValueOnFile(shell.historyStore(), "SELECT ZTEXT FROM ZTRANSCRIPTION");
        EXPECT_NE(orvel::text::toLower(filed).find("michael jackson"), std::string::npos) << filed;
        EXPECT_TRUE(eventually([&] { return shell.deliveryLogHas("import: the interrupted import was filed"); }, 20s))
            << shell.deliveryLogText();
        EXPECT_FALSE(fs::exists(record));
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace

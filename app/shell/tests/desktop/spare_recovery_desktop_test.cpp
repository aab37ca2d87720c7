// A dictation kept on a full disk left its spare copy in the runtime folder (which logout empties):
// the next launch brings it home and recovers it at once, while the launch's "Keep your
// recordings?" question waits, unanswered, for the user.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "app/history/audio_recording_store.h"
#include "app/runtime/xdg_paths.h"
#include "orvel_build_paths.h"
#include "testsupport/desktop_dictation.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/shell_program.h"
#include "testsupport/sqlite_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::testsupport::eventually;
using orvel::testsupport::historyRowCount;
using orvel::testsupport::readWholeFile;

constexpr const char* kSpokenWords = "we need twenty five percent more";

TEST(SpareRecoveryDesktopTest, ASpareInTheRuntimeFolderIsRecoveredWhileTheLaunchQuestionWaits) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch =
        fs::temp_directory_path() / ("orvel-spare-recovery-" + std::to_string(std::random_device{}()));
    const fs::path home = scratch / "home";
    const fs::path runtimeFolder = scratch / "run";
    const fs::path dataFolder = home / ".local/share/com.orvelapp.orvel";
    ASSERT_TRUE(orvel::runtime::Paths::ensurePrivateFolder(dataFolder));
    ASSERT_TRUE(orvel::runtime::Paths::ensurePrivateFolder(runtimeFolder));
    // The tone recogniser's words as a WAV file, as a kept recording is.
    const fs::path speech = orvel::testsupport::tonesFor(scratch, kSpokenWords).replace_extension(".wav");
    std::ifstream in(speech, std::ios::binary);
    const std::vector<std::uint8_t> wav{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GT(wav.size(), 16000u);
    // A recording kept from earlier, so the launch asks about the backlog; the spare copy of the
    // dictation the full disk refused, in the runtime folder.
    ASSERT_TRUE(orvel::history::AudioRecordingStore(dataFolder / "Recordings").write(wav));
    ASSERT_TRUE(orvel::history::AudioRecordingStore(runtimeFolder / "orvel" / "Recordings").writeUnfinished(wav));
    {
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "XDG_RUNTIME_DIR=" + runtimeFolder.string()});
        orvel::testsupport::AccessibilityTree tree;
        ASSERT_TRUE(eventually(
            [&] {
                const auto question = tree.first(shell.pid(), "Keep your recordings?");
                return question && question->onScreen();
            },
            60s))
            << shell.output();
        EXPECT_TRUE(eventually([&] { return historyRowCount(shell.historyStore()) == 1; }, 90s))
            << readWholeFile(shell.deliveryLog()) << shell.output();
        EXPECT_TRUE(shell.deliveryLogHas("history: brought 1 unfiled dictation(s) over from the spare folder"))
            << readWholeFile(shell.deliveryLog());
        EXPECT_TRUE(fs::is_empty(runtimeFolder / "orvel" / "Recordings" / "Unfinished"));
        // Still unanswered: the recovery did not wait for it.
        const auto question = tree.first(shell.pid(), "Keep your recordings?");
        EXPECT_TRUE(question && question->onScreen());
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace

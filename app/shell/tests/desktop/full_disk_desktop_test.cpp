// The application with its data folder on a small disk of its own that fills up between two
// dictations: the dictation the disk refuses is still typed, the user is told once, and it is
// filed in the same run as soon as space returns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "orvel_build_paths.h"
#include "testsupport/desktop_dictation.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "testsupport/flite_speech.h"
#include "testsupport/shell_program.h"
#include "testsupport/sqlite_file.h"
#include "testsupport/small_disk.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::testsupport::eventually;
using orvel::testsupport::historyRowCount;
using orvel::testsupport::occurrences;
using orvel::testsupport::readWholeFile;

// The three dictations all speak this phrase, so the test tells them apart by counts of rows, log
// lines and field length, not by their text.
constexpr const char* kSpokenWords = "we need twenty five percent more";

// Waits until the nth dictation has left its processing stages: a press before that starts nothing.
bool idleAfter(orvel::testsupport::ShellProgram& shell, const std::string& line, std::size_t nth) {
    return eventually(
        [&] {
            const std::string log = shell.deliveryLogText();
            std::size_t at = std::string::npos;
            // Walks to the nth occurrence, each search starting just past the previous hit: with
            // nth 2, the first pass finds the first line and the second pass leaves `at` on the
            // second. An idle stage logged before that point therefore does not count. nth must be
            // at least 1, since with 0 `at` stays npos and the wait can only time out.
            for (std::size_t i = 0, from = 0; i < nth; ++i, from = at + line.size()) {
                at = log.find(line, from);
                if (at == std::string::npos) return false;
            }
            // Idle, or showing its notice: either takes the next press.
            return log.find("pill stage: idle", at) != std::string::npos ||
                   log.find("pill stage: problem", at) != std::string::npos;
        },
        30s);
}

TEST(FullDiskDesktopTest, ADictationTheFullDiskRefusesIsTypedToldOnceAndFiledWhenSpaceReturns) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    if (!orvel::testsupport::SmallDisk::available()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const fs::path scratch = fs::temp_directory_path() / ("orvel-full-disk-" + std::to_string(std::random_device{}()));
    const fs::path home = scratch / "home";
    fs::create_directories(scratch);
    const fs::path speech = orvel::testsupport::tonesFor(scratch, kSpokenWords);
    // The existence check comes first because file_size throws on a missing file.
    ASSERT_TRUE(fs::exists(speech) && fs::file_size(speech) > 16000);
    {
        // Declared before the shell, so the disk is destroyed after it, and mounted before the
        // shell starts, so the shell finds its data folder already on the small disk.
        orvel::testsupport::SmallDisk disk(home / ".local/share/com.orvelapp.orvel", "2m");
        ASSERT_TRUE(disk.mounted()) << disk.error();
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones"});
        ASSERT_TRUE(shell.waitForEngine()) << shell.output();
        orvel::testsupport::QtFieldWindow field;
        ASSERT_EQ(field.line(), "ready");

        ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(speech));
        // The first row is filed while there is still space, which gives the later counts their
        // baseline of 1.
        ASSERT_TRUE(eventually([&] { return historyRowCount(shell.historyStore()) == 1; }, 90s))
            << readWholeFile(shell.deliveryLog());
        // Read now because the later dictations add to the same field.
        const std::string firstTyped = field.field();
        ASSERT_TRUE(idleAfter(shell, "final delivery:", 1)) << readWholeFile(shell.deliveryLog());

        disk.fill();
        for (int dictation = 2; dictation <= 3; ++dictation) {
            // The field already holds earlier text, so a new dictation shows as growth beyond this
            // length.
            const std::size_t before = field.field().size();
            ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(speech));
            ASSERT_TRUE(eventually([&] { return field.field().size() > before; }, 90s))
                << shell.output() << readWholeFile(shell.deliveryLog());
            ASSERT_TRUE(eventually(
                [&] {
                    // The log accumulates over the run: dictation 2 waits for one such line,
                    // dictation 3 for two.
                    return occurrences(shell.deliveryLogText(), "history: kept an unfiled dictation in memory") ==
                           static_cast<std::size_t>(dictation - 1);
                },
                30s))
                << readWholeFile(shell.deliveryLog());
            // The first dictation's delivery line is in the log too, so the dictation's own number
            // is the occurrence to look for.
            ASSERT_TRUE(idleAfter(shell, "final delivery:", static_cast<std::size_t>(dictation)))
                << readWholeFile(shell.deliveryLog());
        }
        // Still only the first dictation's row: neither refused one reached the store.
        EXPECT_EQ(historyRowCount(shell.historyStore()), 1);
        // Counted over the whole run, so two refusals must share a single notice.
        EXPECT_EQ(occurrences(shell.output(), "The disk is full — "), 1u) << shell.output();
        EXPECT_EQ(shell.output().find("disk I/O error"), std::string::npos);

        disk.free();
        // One row filed before the disk filled plus the two kept ones, with no further key press
        // or relaunch in between.
        EXPECT_TRUE(eventually([&] { return historyRowCount(shell.historyStore()) == 3; }, 30s))
            << readWholeFile(shell.deliveryLog());
        EXPECT_EQ(occurrences(shell.deliveryLogText(), "history: filed a kept dictation"), 2u);
        EXPECT_TRUE(fs::is_empty(shell.dataFolder() / "Recordings" / "Unfinished") ||
                    !fs::exists(shell.dataFolder() / "Recordings" / "Unfinished"));
        EXPECT_FALSE(firstTyped.empty());
    }
    // The shell and the disk are gone by this point, and the error_code overload keeps a failed
    // cleanup from throwing.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace

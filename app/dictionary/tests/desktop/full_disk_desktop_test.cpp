// The application on a test desktop whose data folder is a small tmpfs filled to its last byte
// before the launch: the dictionary store cannot be opened for writing, yet the user's rewrite rule
// still applies to the dictation that is delivered.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/dictionary/dictionary_store.h"
#include "testsupport/field_window.h"
#include "testsupport/small_disk.h"
#include "testsupport/shell_program.h"

// Last, and its macros that clash with the names above taken back.
#include "orvel_build_paths.h"
#include "testsupport/desktop_dictation.h"
#undef None
#undef Bool
#undef Status

namespace orvel::dictionary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FullDiskDesktopTest, TheUsersRewriteRuleAppliesWhenTheDataFolderIsFull) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path home = fs::temp_directory_path() / ("orvel-full-disk-e2e-" + std::to_string(std::random_device{}()));
    {
        testsupport::SmallDisk disk(home / ".local/share/com.orvelapp.orvel");
        if (!disk.mounted()) GTEST_SKIP() << testsupport::SmallDisk::kNeedsRoot;
        {
            auto store = DictionaryStore::open(disk.folder() / "dictionary.store");
            ASSERT_TRUE(store.ok());
            WordReplacement rule("brown fox", "red panda", std::chrono::system_clock::now());
            ASSERT_TRUE(store.value()->insert(rule).ok());
        }
        const fs::path speech = testsupport::tonesFor(home, "the brown fox");
        disk.fill();

        auto shell = std::make_unique<testsupport::ShellProgram>(
            home, testsupport::ShellProgram::pastTheSetupGuide(R"({"primaryRecordingShortcutMode": "hold"})"),
            std::vector<std::string>{"ORVEL_SPEECH_BACKEND=test-tones"});
        ASSERT_TRUE(shell->waitForEngine()) << shell->output();
        testsupport::QtFieldWindow field;
        ASSERT_EQ(field.line(), "ready");
        ASSERT_TRUE(testsupport::speakHoldingTheKey(speech)) << "no pipe microphone";
        std::string typed;
        EXPECT_TRUE(testsupport::eventually([&] { return !(typed = field.field()).empty(); }, 90s))
            << shell->deliveryLogText();
        EXPECT_EQ(typed, "the red panda") << shell->deliveryLogText() << shell->output();
        ::kill(shell->pid(), SIGTERM);
        EXPECT_TRUE(shell->waitForExit(20s)) << shell->output();
        EXPECT_FALSE(testsupport::keyIsDown(XK_Control_L));
        EXPECT_FALSE(testsupport::keyIsDown(XK_Control_R));
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace orvel::dictionary

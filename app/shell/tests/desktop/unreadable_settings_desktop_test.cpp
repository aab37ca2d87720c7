// The application launched over a settings file it cannot read (a folder in its place): it runs on
// its defaults and says so once at launch, naming the file, without the settings window being opened.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "orvel_build_paths.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/shell_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::testsupport::eventually;

std::size_t timesSaid(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(UnreadableSettingsDesktopTest, ASettingsFileThatIsAFolderIsToldOnceAtLaunch) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path home =
        fs::temp_directory_path() / ("orvel-unreadable-settings-" + std::to_string(std::random_device{}()));
    const fs::path settings = home / ".config/orvel/com.orvelapp.orvel.shell.json";
    fs::create_directories(settings / "in the way");
    const std::string told = "Orvel can't read your settings file " + settings.string() +
                             ", so it runs on its defaults and no change is kept after it quits";
    {
        orvel::testsupport::ShellProgram shell(home, {}, {"ORVEL_SPEECH_BACKEND=test-tones"});
        ASSERT_TRUE(eventually([&] { return timesSaid(shell.output(), told) > 0; }, 60s)) << shell.output();
        // Told once: the launch goes on to its engine without saying it again.
        ASSERT_TRUE(shell.waitForEngine()) << shell.output();
        EXPECT_EQ(timesSaid(shell.output(), "problem shown: " + told), 1u) << shell.output();
        EXPECT_TRUE(fs::is_directory(settings)) << "the folder in the settings file's place is left as it is";
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

}  // namespace

// Relaunching without a shell, and the login item as an XDG autostart entry on real files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "app/launch/app_relaunch.h"
#include "app/launch/applications_menu_entry.h"
#include "app/launch/launch_at_login.h"

namespace orvel::launch {
namespace {

namespace fs = std::filesystem;

// Checks how the application starts itself again and how it writes its desktop entries, for login
// and for the applications menu. The relaunch tests swap in a recording spawn function or start a
// real small program, and count calls to the terminate callback to see whether the old process
// would quit. The entry tests work in a scratch folder, call the setting or the offer, and read
// the written file back as text. Switching the login item returns the state that results, not
// whether the call succeeded, so a successful switch-off answers false.
TEST(AppRelaunchTest, StartsTheProgramItselfWithItsArgumentsThenQuits) {
    fs::path startedExecutable;
    std::vector<std::string> startedArguments, startedEnvironment;
    int terminations = 0;
    const std::vector<std::string> arguments{"/opt/orvel dir/OrvelShell", "--flag", "it's \"quoted\"; rm -rf ~"};
    // The last callback replaces the real spawn: it records what it was handed and returns a
    // process id, which counts as a successful start, so the terminate callback runs once.
    EXPECT_TRUE(AppRelaunch::now(
        "/opt/orvel dir/OrvelShell", arguments, [&] { ++terminations; },
        [&](const fs::path& executable, const std::vector<std::string>& args, const std::vector<std::string>& env) {
            startedExecutable = executable;
            startedArguments = args;
            startedEnvironment = env;
            return std::optional<pid_t>(4242);
        }));
    EXPECT_EQ(startedExecutable, "/opt/orvel dir/OrvelShell");
    EXPECT_EQ(startedArguments, arguments) << "arguments pass unchanged, with no shell to read them";
    EXPECT_EQ(terminations, 1);
    // The new process learns from this variable which process it follows. The count must be
    // exactly 1, so a second copy of the same entry would fail as well.
    const std::string predecessor = std::string(AppRelaunch::kPredecessorVariable) + "=" + std::to_string(getpid());
    EXPECT_EQ(std::count(startedEnvironment.begin(), startedEnvironment.end(), predecessor), 1);
}

TEST(AppRelaunchTest, AProgramThatCannotStartLeavesThisOneRunning) {
    int terminations = 0;
    // With no spawn callback passed, the default one really tries the missing path and fails;
    // quitting then would leave the user with no running application.
    EXPECT_FALSE(AppRelaunch::now("/nonexistent/OrvelShell", {"/nonexistent/OrvelShell"}, [&] { ++terminations; }));
    EXPECT_EQ(terminations, 0);
}

TEST(AppRelaunchTest, SystemSpawnHandsEachArgumentOverUnchanged) {
    // The started program (here a small script) receives the shell-looking argument as given.
    const fs::path out = fs::temp_directory_path() / ("orvel-relaunch-" + std::to_string(std::random_device{}()));
    // After -c and the script, sh takes the next argument as $0, here the output path, and the one
    // after it as $1. Had another shell read the arguments on the way, $HOME would have been
    // expanded and id run, and the file would hold something else.
    const auto pid = AppRelaunch::systemSpawn()(
        "/bin/sh", {"sh", "-c", "printf %s \"$1\" > \"$0\"", out.string(), "$HOME;`id`"}, {});
    ASSERT_TRUE(pid);
    int status = 0;
    // Waits for the script to end before reading, since the output may be incomplete until then,
    // and reaps the child.
    ASSERT_EQ(waitpid(*pid, &status, 0), *pid);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "$HOME;`id`");
    fs::remove(out);
}

class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is one level below the scratch folder and is not created here, so switching
        // on has to make it. Tests put their other paths beside it, under the same parent.
        folder_ =
            fs::temp_directory_path() / ("orvel-autostart-" + std::to_string(std::random_device{}())) / "autostart";
    }
    // Removes the parent, which also takes the login link's data folder and the paths placed next
    // to the autostart folder.
    void TearDown() override { fs::remove_all(folder_.parent_path()); }
    fs::path loginLink() const { return LaunchAtLoginSetting::loginLinkIn(folder_.parent_path() / "data"); }
    fs::path folder_;
};

TEST_F(LoginItemTest, EnableWritesAnEntryForTheExecutableAndDisableRemovesIt) {
    // A folder that does not exist yet reads as switched off.
    EXPECT_FALSE(LaunchAtLoginSetting::isEnabled(folder_));
    EXPECT_TRUE(LaunchAtLoginSetting::setEnabled(true, "/home/a b/Orvel$1/OrvelShell", folder_, loginLink()));
    std::ifstream in(folder_ / LaunchAtLoginSetting::kEntryName);
    std::stringstream entry;
    entry << in.rdbuf();
    EXPECT_NE(entry.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    // The path is quoted because of its space. In the file the dollar sign follows two
    // backslashes: reading the value as a string leaves one, and undoing the quotes leaves a plain
    // $1.
    EXPECT_NE(entry.str().find("Exec=\"/home/a b/Orvel\\\\$1/OrvelShell\"\n"), std::string::npos) << entry.str();
    // The false is the new state, off; the file check below shows that the entry is really gone.
    EXPECT_FALSE(LaunchAtLoginSetting::setEnabled(false, "/x", folder_, loginLink()));
    EXPECT_FALSE(fs::exists(folder_ / LaunchAtLoginSetting::kEntryName));
}

TEST_F(LoginItemTest, AFolderThatCannotBeWrittenAnswersTheStateAsItIs) {
    // A file where the autostart folder's parent should be: no one, root included, makes the folder.
    fs::create_directories(folder_.parent_path());
    std::ofstream(folder_.parent_path() / "config") << "a file";
    // The entry cannot be written, so the answer is false although true was asked for: the caller
    // gets the real state to show.
    EXPECT_FALSE(LaunchAtLoginSetting::setEnabled(true, "/usr/bin/OrvelShell",
                                                  folder_.parent_path() / "config" / "autostart", loginLink()));
}

// An entry the desktop switched off reads as off; the same keys elsewhere or set otherwise do not.
TEST_F(LoginItemTest, AnEntryTheDesktopSwitchedOffReadsAsOff) {
    struct Case {
        std::string lines;
        bool enabled;
    };
    // The lines are added at the end of the [Desktop Entry] group. The third case has spaces
    // around the equals sign and a carriage return at the end, and must still read as off. In the
    // last two, Hidden=true is in a comment or in another group, so the entry stays on.
    const Case cases[] = {
        {"Hidden=true\n", false},
        {"X-GNOME-Autostart-enabled=false\n", false},
        {"X-GNOME-Autostart-enabled = false\r\n", false},
        {"Hidden=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"# Hidden=true\n", true},
        {"\n[Desktop Action Quiet]\nHidden=true\n", true},
    };
    fs::create_directories(folder_);
    for (const auto& c : cases) {
        // Opening the file this way empties it, so no case sees the lines of the one before.
        std::ofstream(folder_ / LaunchAtLoginSetting::kEntryName)
            << "[Desktop Entry]\nType=Application\nName=Orvel\nExec=/usr/bin/OrvelShell\n"
            << c.lines;
        EXPECT_EQ(LaunchAtLoginSetting::isEnabled(folder_), c.enabled) << c.lines;
    }
    EXPECT_TRUE(LaunchAtLoginSetting::setEnabled(true, "/usr/bin/OrvelShell", folder_, loginLink()))
        << "switching on writes a live entry";
}

// The entry's comment reads in the user's language: one translated line per interface language.
TEST_F(LoginItemTest, TheEntrysCommentIsTranslatedForEveryInterfaceLanguage) {
    ASSERT_TRUE(LaunchAtLoginSetting::setEnabled(true, "/usr/bin/OrvelShell", folder_, loginLink()));
    std::ifstream in(folder_ / LaunchAtLoginSetting::kEntryName);
    std::stringstream entry;
    entry << in.rdbuf();
    // The leading line break ties the match to the start of a line, so the text cannot be found
    // inside another key.
    EXPECT_NE(entry.str().find("\nComment=Dictation: hold a key, speak, release\n"), std::string::npos) << entry.str();
    EXPECT_NE(entry.str().find("\nComment[de]=Diktieren: Taste halten, sprechen, loslassen\n"), std::string::npos)
        << entry.str();
    // For these languages only the key is checked, not the wording; a translation can be reworded
    // without touching this test.
    for (const char* locale : {"es", "fr", "it", "ja", "ko", "pt", "ru", "zh_CN", "zh_TW"})
        EXPECT_NE(entry.str().find(std::string("\nComment[") + locale + "]="), std::string::npos) << locale;
}

// Once per installation, and only while no applications folder holds an entry of the application:
// a yes writes an entry that starts this bundle and shows its icon.
TEST_F(LoginItemTest, TheApplicationsMenuEntryIsOfferedOnceAndStartsThisBundle) {
    const fs::path user = folder_.parent_path() / "data" / "applications";
    const fs::path system = folder_.parent_path() / "system" / "applications";
    // The space in the path shows the difference between the keys checked below: Exec puts the
    // path in quotes, Icon takes it as it is.
    const fs::path bundle = folder_.parent_path() / "Downloads" / "orvel 1.4";
    runtime::InMemorySettingsStore defaults;
    int asked = 0;
    // The question callback counts itself and answers yes through the comma operator. The notice
    // callback fails the test, so writing the entry must succeed without a message. Neither
    // applications folder exists yet, which counts as no entry.
    ApplicationsMenuEntry::offerIfDue(
        defaults, bundle, [&] { return ++asked, true; },
        [](const std::string& message, const std::string&) { FAIL() << message; }, {user, system});
    EXPECT_EQ(asked, 1);
    std::ifstream in(user / ApplicationsMenuEntry::kEntryName);
    std::stringstream entry;
    entry << in.rdbuf();
    EXPECT_NE(entry.str().find("Exec=\"" + (bundle / "Contents/MacOS/OrvelShell").string() + "\"\n"), std::string::npos)
        << entry.str();
    EXPECT_NE(entry.str().find("Icon=" + (bundle / "Contents/Resources/orvel.svg").string() + "\n"), std::string::npos);
    EXPECT_NE(entry.str().find("StartupNotify=true\n"), std::string::npos);

    // Answered: never asked again, even with the entry gone.
    fs::remove(user / ApplicationsMenuEntry::kEntryName);
    // The entry is gone again, so only the answer stored in defaults can hold the question back;
    // asked stays at 1.
    ApplicationsMenuEntry::offerIfDue(defaults, bundle, [&] { return ++asked, true; }, {}, {user, system});
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(fs::exists(user / ApplicationsMenuEntry::kEntryName));

    // A package's entry in a system folder: no question, and the key stays unset for a later launch.
    runtime::InMemorySettingsStore packaged;
    // The system folder is made only now, so that the first offer found no entry there.
    fs::create_directories(system);
    std::ofstream(system / ApplicationsMenuEntry::kEntryName) << "[Desktop Entry]\n";
    ApplicationsMenuEntry::offerIfDue(packaged, bundle, [&] { return ++asked, true; }, {}, {user, system});
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(packaged.boolValue(ApplicationsMenuEntry::kOfferedKey).has_value());

    // "Not Now" settles the question too, and writes nothing.
    fs::remove(system / ApplicationsMenuEntry::kEntryName);
    // A new store has no answer in it, and both entry files are gone, so the question is due again
    // and asked goes from 1 to 2.
    runtime::InMemorySettingsStore declined;
    ApplicationsMenuEntry::offerIfDue(declined, bundle, [&] { return ++asked, false; }, {}, {user, system});
    EXPECT_EQ(asked, 2);
    // The key records that the question was answered, not what the answer was: it is true after a
    // no as well.
    EXPECT_EQ(declined.boolValue(ApplicationsMenuEntry::kOfferedKey), true);
    EXPECT_FALSE(fs::exists(user / ApplicationsMenuEntry::kEntryName));
}

}  // namespace
}  // namespace orvel::launch

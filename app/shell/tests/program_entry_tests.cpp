// The entry's preparation: identity, a private logs folder with the application log, no migration
// in a process whose options decline the user's data.
#include "app/shell/program_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "app/runtime/app_support_location.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/logger.h"
#include "app/runtime/settings_store.h"

namespace orvel::shell {
namespace {

namespace fs = std::filesystem;

// Prepares the process against in-memory settings, then reads the results back through the
// runtime's static accessors, since prepare's effects are checked there and not through a return
// value.
TEST(ProgramEntryTest, PrepareCreatesThePrivateLogsFolderAndOpensTheApplicationLog) {
    // A folder left by an earlier run could already have the right mode, so it is removed first;
    // the checks below then see what prepare itself created.
    fs::remove_all(runtime::Paths::logsFolder());
    runtime::InMemorySettingsStore standard;
    runtime::InMemorySettingsStore sharedSuite("com.orvelapp.orvel");
    launch::SystemFileManager files;
    ProgramEntry::Options options = ProgramEntry::Options::application();
    // Starts from the application's own options and turns off just the user's data folder, which
    // has to happen before prepare reads them.
    options.usersDataFolder = false;

    ProgramEntry::prepare(options, standard, sharedSuite, files);

    EXPECT_EQ(runtime::ProcessIdentity::bundleIdentifier(), "com.orvelapp.orvel.shell");
    EXPECT_FALSE(runtime::AppSupportLocation::applicationDataFolder())
        << "the options keep this process in its scratch folder";
    struct stat info {};
    ASSERT_EQ(::stat(runtime::Paths::logsFolder().c_str(), &info), 0);
    // The mask drops the file type bits that stat also reports: a directory's 040700 becomes 0700,
    // which means access for the owner and nobody else.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(runtime::Logger::logFile(), runtime::Paths::logsFolder() / "orvel.log");
    // A line is written before the existence check, so the check does not depend on the log file
    // being created when it is named.
    runtime::DeliveryLog::logDelivery("entry: delivery log named");
    EXPECT_TRUE(fs::exists(runtime::Paths::logsFolder() / "orvel-delivery.log"))
        << "the entry names the delivery log too";
    EXPECT_FALSE(standard.hasStoredValue("LegacyIdentityMigrated")) << "tests never migrate";

    // The log targets and the identity are process-wide, so they are reset here; otherwise later
    // tests in this binary would inherit them.
    runtime::Logger::openLogFile({});
    runtime::DeliveryLog::writeTo(std::nullopt);
    runtime::ProcessIdentity::setBundleIdentifier(std::nullopt);
}

TEST(ProgramEntryTest, WithoutAnXDisplayThereIsOneClearLine) {
    // An empty DISPLAY counts as unset. A Wayland display alone does not run either, but gets its
    // own message. The rows that run leave the text empty, as it is searched for only when a
    // problem comes back.
    struct Case {
        std::optional<std::string> display, wayland;
        bool runs;
        const char* says;
    } cases[] = {
        {":0", std::nullopt, true, ""},
        {":1", "wayland-0", true, ""},  // XWayland
        {std::nullopt, std::nullopt, false, "DISPLAY is not set"},
        {"", std::nullopt, false, "DISPLAY is not set"},
        {std::nullopt, "wayland-0", false, "no XWayland"},
    };
    for (const auto& c : cases) {
        // The lookup answers from the row and gives nothing for other names, so no case has to
        // change the real environment.
        const auto problem = ProgramEntry::displayProblem([&](const char* name) -> std::optional<std::string> {
            return std::string(name) == "DISPLAY"           ? c.display
                   : std::string(name) == "WAYLAND_DISPLAY" ? c.wayland
                                                            : std::nullopt;
        });
        EXPECT_EQ(!problem, c.runs) << c.display.value_or("(unset)");
        if (problem) {
            EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
            EXPECT_EQ(problem->find('\n'), std::string::npos);
        }
    }
}

// The command line's own options; the toolkit's are left to it.
TEST(ProgramEntryTest, TheCommandLineNamesADictationCommandOrAsksForHelp) {
    // Both spellings of the option are covered, separate word and equals sign. Help and a command
    // can be set together, while a rejected word such as pause leaves the command unset and is
    // quoted in the problem.
    struct Case {
        std::vector<const char*> argv;
        bool help;
        std::optional<std::string> command;
        const char* problem;  // a part of the problem line, none when there is none
    } cases[] = {
        {{"OrvelShell"}, false, std::nullopt, nullptr},
        {{"OrvelShell", "--dictation", "toggle"}, false, "toggle", nullptr},
        {{"OrvelShell", "-style", "fusion", "--dictation=stop"}, false, "stop", nullptr},
        {{"OrvelShell", "--dictation", "paste-last"}, false, "paste-last", nullptr},
        {{"OrvelShell", "--help"}, true, std::nullopt, nullptr},
        {{"OrvelShell", "-h", "--dictation", "start"}, true, "start", nullptr},
        {{"OrvelShell", "--dictation", "pause"}, false, std::nullopt, "\"pause\""},
        {{"OrvelShell", "--dictation"}, false, std::nullopt, "needs a command"},
    };
    for (const auto& c : cases) {
        // These vectors have no terminating null pointer, unlike main's argv, so the reader must
        // stop at the count.
        const auto arguments = ProgramEntry::readArguments(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ(arguments.help, c.help) << c.argv.size();
        EXPECT_EQ(arguments.dictationCommand, c.command) << c.argv.back();
        if (c.problem) {
            ASSERT_TRUE(arguments.problem) << c.argv.back();
            EXPECT_NE(arguments.problem->find(c.problem), std::string::npos) << *arguments.problem;
        } else {
            // The streamed dereference is evaluated only when the expectation fails, which is when
            // a problem exists to print.
            EXPECT_FALSE(arguments.problem) << *arguments.problem;
        }
    }
    EXPECT_NE(ProgramEntry::help().find("--dictation"), std::string::npos);
}

// Every adapter is X11: the toolkit never follows a Wayland session or a request for another platform.
TEST(ProgramEntryTest, TheToolkitAlwaysRunsOnX11) {
    // A request that is already xcb keeps its parameters, as xcb:foo=1 does. A list such as
    // wayland;xcb is replaced by plain xcb, so no other platform remains in it.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "xcb"}, {"", "xcb"},          {"wayland", "xcb"},         {"wayland;xcb", "xcb"},
        {"xcb", "xcb"},        {"offscreen", "xcb"}, {"xcb:foo=1", "xcb:foo=1"},
    };
    for (const auto& [requested, chosen] : cases)
        EXPECT_EQ(ProgramEntry::toolkitPlatform(requested), chosen) << requested.value_or("(unset)");
}

}  // namespace
}  // namespace orvel::shell

// The entry's preparation: identity, a private logs folder with the application log, no migration
// in a test process.
#include "app/shell/program_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "app/shared/app_support_location.h"
#include "app/shared/logger.h"
#include "app/shared/settings_store.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;

TEST(ProgramEntryTest, PrepareCreatesThePrivateLogsFolderAndOpensTheApplicationLog) {
    fs::remove_all(Paths::logsFolder());
    auto standard = std::make_shared<InMemorySettingsStore>();
    Settings::overrideForTesting(standard, std::make_shared<InMemorySettingsStore>("com.orvelapp.orvel"));

    ProgramEntry::prepare();

    EXPECT_EQ(ProcessIdentity::bundleIdentifier(), "com.orvelapp.orvel.shell");
    EXPECT_TRUE(AppSupportLocation::isRunningTests()) << "the test runner's variable still marks this process";
    struct stat info {};
    ASSERT_EQ(::stat(Paths::logsFolder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(Logger::logFile(), Paths::logsFolder() / "orvel.log");
    EXPECT_FALSE(standard->hasStoredValue("LegacyIdentityMigrated")) << "tests never migrate";

    Logger::openLogFile({});
    ProcessIdentity::setBundleIdentifier(std::nullopt);
}

}  // namespace
}  // namespace orvel

// The legacy-identity migration on a temporary home: data folder moves, conflicts, failures and
// settings adoption.
#include "app/launch/legacy_identity_migration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/runtime/logger.h"
#include "testsupport/log_capture.h"

namespace orvel::launch {
namespace {

namespace fs = std::filesystem;
using Kind = LegacyIdentityMigration::ContainerOutcome::Kind;

// Runs the migration against real files in a temporary home and checks what is left on disk, in
// the settings and in the log. The fixture builds an environment whose digests come from the two
// names below, so folders and settings domains made under those names are recognised as the
// earlier identity. A test lays out the earlier state, calls run() once per simulated launch, then
// reads the folders, the two stores and the captured log lines. The stored flag carries over from
// one run() to the next within a test, so a second launch only does work while the flag is unset.
constexpr const char* kEarlierFolder = "com.earlier.dictation";  // also the earlier shared suite
// Settings domain whose values are adopted into defaults_; those stored under kEarlierFolder go
// into suite_ instead.
constexpr const char* kEarlierBundle = "com.earlier.dictation.app";

// Lets one operation fail the way a real file system sometimes does.
class FlakyFileManager final : public FileManaging {
public:
    std::optional<std::vector<std::string>> contentsOfDirectory(const fs::path& folder) const override {
        return systemFiles.contentsOfDirectory(folder);
    }
    bool fileExists(const fs::path& path) const override { return systemFiles.fileExists(path); }
    // A failure is a returned text and success is an empty optional. The text given here reappears
    // at the end of the logged message, so the tests can tell which operation failed.
    std::optional<std::string> removeItem(const fs::path& path) override {
        if (failRemove) return std::string("Operation not permitted");
        return systemFiles.removeItem(path);
    }
    std::optional<std::string> moveItem(const fs::path& from, const fs::path& to) override {
        if (failMove) return std::string("Device or resource busy");
        return systemFiles.moveItem(from, to);
    }
    // Does the real work whenever no failure is switched on, so the tests see true effects on
    // disk.
    SystemFileManager systemFiles;
    bool failRemove = false;
    bool failMove = false;
};

class LegacyIdentityMigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("orvel-migration-" + std::to_string(::getpid()));
        // The name holds only the process id, so tests run in one process share this path;
        // clearing it first keeps an aborted run's files out of the next test.
        fs::remove_all(home_);
        fs::create_directories(applicationSupport());
        fs::create_directories(preferences());
        // Both stores live in the same preferences folder and differ only by domain name, which is
        // also where writeDomain puts the earlier domains.
        defaults_ = std::make_unique<runtime::FileSettingsStore>("com.orvelapp.orvel.shell", preferences().string());
        suite_ = std::make_unique<runtime::FileSettingsStore>("com.orvelapp.orvel", preferences().string());
        environment_.applicationSupport = applicationSupport();
        environment_.preferences = preferences();
        // The migration is given digests, not names. Hashing the same constants the tests use on
        // disk keeps the two in step if a name changes.
        environment_.digests = {LegacyIdentityMigration::sha256Hex(kEarlierFolder),
                                LegacyIdentityMigration::sha256Hex(kEarlierBundle)};
        environment_.bundleIdentifier = "com.orvelapp.orvel.shell";
        environment_.ownsUserData = true;
        // Hands out a plain pointer; suite_ keeps ownership and must outlive each run().
        environment_.sharedSuite = [this] { return suite_.get(); };
    }
    void TearDown() override { fs::remove_all(home_); }

    fs::path applicationSupport() const { return home_ / ".local/share"; }
    fs::path preferences() const { return home_ / ".config/orvel"; }
    fs::path earlierFolder() const { return applicationSupport() / kEarlierFolder; }
    fs::path currentFolder() const { return applicationSupport() / "com.orvelapp.orvel"; }

    // Leaves both a subfolder and a file with known content, so a move can be checked for either.
    // It can be called again in a loop, because existing folders are accepted and the file is
    // rewritten.
    void makeEarlierFolder() {
        fs::create_directories(earlierFolder() / "Recordings");
        std::ofstream(earlierFolder() / "default.store") << "history";
    }
    // Stands for one launch. Calling it twice in a test models two launches that share settings
    // and disk.
    void run() { LegacyIdentityMigration::runIfNeeded(*defaults_, files_, environment_); }
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const auto& line : logged()) result.push_back(line.message);
        return result;
    }
    // A missing flag and a stored false both read as unset here.
    bool flagSet() const { return defaults_->boolValue("LegacyIdentityMigrated").value_or(false); }

    fs::path home_;
    std::unique_ptr<runtime::FileSettingsStore> defaults_;
    std::unique_ptr<runtime::FileSettingsStore> suite_;
    LegacyIdentityMigration::Environment environment_;
    FlakyFileManager files_;
    testsupport::LogCapture logs_;
    std::vector<runtime::Logger::LoggedLine> logged() const { return logs_.logged("LegacyIdentityMigration"); }
};

TEST_F(LegacyIdentityMigrationTest, MovesTheEarlierFolderIntoPlaceAndSetsTheFlag) {
    makeEarlierFolder();
    run();
    EXPECT_FALSE(fs::exists(earlierFolder()));
    EXPECT_TRUE(fs::is_directory(currentFolder() / "Recordings"));
    std::ifstream store(currentFolder() / "default.store");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(store), {}), "history");
    // Compares the whole list, so an extra line, such as one about adopted settings, would fail
    // the test too.
    EXPECT_EQ(messages(), (std::vector<std::string>{"earlier data directory renamed to com.orvelapp.orvel"}));
    EXPECT_EQ(logged()[0].level, runtime::LogLevel::notice);
    EXPECT_TRUE(flagSet());
}

TEST_F(LegacyIdentityMigrationTest, AnEmptyOrMetadataOnlyCurrentFolderGivesWay) {
    for (const bool withMetadata : {false, true}) {
        SCOPED_TRACE(withMetadata ? "only .DS_Store" : "empty");
        fs::remove_all(currentFolder());
        // The first pass sets the flag; without removing it the second run() would return early
        // and leave the earlier folder where it is.
        defaults_->remove("LegacyIdentityMigrated");
        makeEarlierFolder();
        fs::create_directories(currentFolder());
        if (withMetadata) std::ofstream(currentFolder() / ".DS_Store") << "x";
        run();
        EXPECT_TRUE(fs::exists(currentFolder() / "default.store"));
        // The metadata file is gone because the current folder is removed before the move; the two
        // folders are not merged.
        EXPECT_FALSE(fs::exists(currentFolder() / ".DS_Store"));
        EXPECT_FALSE(fs::exists(earlierFolder()));
        EXPECT_TRUE(flagSet());
    }
}

TEST_F(LegacyIdentityMigrationTest, ConflictTouchesNoFolderLeavesTheFlagUnsetButStillAdoptsSettings) {
    // Written once, before the loop. The first pass adopts InputMode, and the second finds it
    // already held and must leave it alone.
    runtime::SettingsDomains::writeDomain(preferences().string(), kEarlierBundle, {{"InputMode", "wholeDictation"}});
    for (const bool plainFile : {false, true}) {
        SCOPED_TRACE(plainFile ? "plain file at the current path" : "current folder holds a file");
        // Clears whatever the previous pass left at this path, be it a folder or a plain file.
        fs::remove_all(currentFolder());
        logs_.clear();
        makeEarlierFolder();
        if (plainFile) {
            std::ofstream(currentFolder()) << "not a folder";
        } else {
            fs::create_directories(currentFolder());
            std::ofstream(currentFolder() / "dictionary.store") << "mine";
        }
        run();
        EXPECT_TRUE(fs::exists(earlierFolder() / "default.store"));
        EXPECT_FALSE(fs::exists(currentFolder() / "default.store"));
        // Looks only at the first line, since a line about adopted settings may follow the
        // folder's error.
        EXPECT_EQ(messages().front(),
                  "an earlier data directory and the current one both hold data; neither was touched");
        EXPECT_EQ(logged().front().level, runtime::LogLevel::error);
        EXPECT_FALSE(flagSet());
        EXPECT_EQ(defaults_->stringValue("InputMode"), "wholeDictation");
    }
}

TEST_F(LegacyIdentityMigrationTest, FailedRemoveOrMoveIsLoggedAndRetriedNextLaunch) {
    makeEarlierFolder();
    fs::create_directories(currentFolder());
    // An empty current folder must be removed before the earlier one can take its place, so this
    // stops the first launch at that step.
    files_.failRemove = true;
    run();
    EXPECT_EQ(messages(), (std::vector<std::string>{"the earlier data directory could not be renamed: the empty new "
                                                    "directory could not be removed: Operation not permitted"}));
    EXPECT_FALSE(flagSet());

    // Removal now works and the move itself fails, which gives the shorter message without the
    // part about the empty directory.
    files_.failRemove = false;
    files_.failMove = true;
    // The messages are compared as a whole list, so the first launch's line has to go.
    logs_.clear();
    run();
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"the earlier data directory could not be renamed: Device or resource busy"}));
    EXPECT_FALSE(flagSet());

    // The third launch can only succeed if both failed ones left the earlier folder whole and the
    // flag unset.
    files_.failMove = false;
    run();  // the next launch
    EXPECT_TRUE(fs::exists(currentFolder() / "default.store"));
    EXPECT_TRUE(flagSet());
}

TEST_F(LegacyIdentityMigrationTest, AdoptsOnlyMissingKeysFromBothEarlierDomains) {
    // Of these three keys only A is adopted: B is already held by defaults_ and the flag is left
    // out.
    runtime::SettingsDomains::writeDomain(
        preferences().string(), kEarlierBundle,
        {{"A", "from earlier"}, {"B", "from earlier"}, {"LegacyIdentityMigrated", false}});
    defaults_->set("B", "mine");
    // X and Y are both adopted into the suite, so the total logged is 1 + 2 = 3. The true flag
    // stored here must neither be copied nor make this launch look migrated already.
    runtime::SettingsDomains::writeDomain(
        preferences().string(), kEarlierFolder,
        {{"X", 1}, {"Y", runtime::SettingsData{1, 2, 3}}, {"LegacyIdentityMigrated", true}});
    run();
    EXPECT_EQ(defaults_->stringValue("A"), "from earlier");
    EXPECT_EQ(defaults_->stringValue("B"), "mine") << "a key the current domain holds is never overwritten";
    EXPECT_EQ(suite_->storedValues(), (runtime::SettingsDictionary{{"X", 1}, {"Y", runtime::SettingsData{1, 2, 3}}}))
        << "the flag is never passed on";
    EXPECT_EQ(messages(), (std::vector<std::string>{"3 earlier settings adopted"}))
        << "no folder line without a folder";
    EXPECT_TRUE(flagSet());
}

TEST_F(LegacyIdentityMigrationTest, DoesNothingWhenAlreadyMigratedOrInATestProcess) {
    makeEarlierFolder();
    runtime::SettingsDomains::writeDomain(preferences().string(), kEarlierBundle, {{"A", 1}});

    // Tests the two guards one at a time: first the flag alone stops the run while ownsUserData is
    // still true, then the flag is removed and ownsUserData alone stops it. The checks come once
    // at the end, as neither run may change anything.
    defaults_->set("LegacyIdentityMigrated", true);
    run();
    defaults_->remove("LegacyIdentityMigrated");
    environment_.ownsUserData = false;
    run();

    EXPECT_TRUE(fs::exists(earlierFolder()));
    EXPECT_FALSE(fs::exists(currentFolder()));
    EXPECT_FALSE(defaults_->hasStoredValue("A"));
    EXPECT_FALSE(flagSet()) << "a test process never sets the flag";
    EXPECT_TRUE(logged().empty());
}

TEST_F(LegacyIdentityMigrationTest, WithoutAnyEarlierIdentityOnlyTheFlagIsSet) {
    std::ofstream(applicationSupport() / "unrelated") << "x";
    // Without a bundle identifier the run must still finish and set the flag.
    environment_.bundleIdentifier.reset();
    run();
    EXPECT_TRUE(logged().empty()) << "nothing adopted: no adoption line";
    EXPECT_TRUE(flagSet());
    EXPECT_TRUE(fs::exists(applicationSupport() / "unrelated"));
}

TEST(LegacyIdentityPiecesTest, DigestsDomainsAndAdoption) {
    EXPECT_EQ(LegacyIdentityMigration::sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(LegacyIdentityMigration::sha256Hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string digest = LegacyIdentityMigration::sha256Hex("b");
    // A name is found by hashing each candidate and comparing digests, so "b" is picked from the
    // list. "B" hashes differently, which makes the match case-sensitive.
    EXPECT_EQ(LegacyIdentityMigration::legacyName({"a", "b", "c"}, digest), "b");
    EXPECT_EQ(LegacyIdentityMigration::legacyName({"a", "B"}, digest), std::nullopt);
    EXPECT_EQ(LegacyIdentityMigration::legacyName({}, digest), std::nullopt);

    const fs::path folder = fs::temp_directory_path() / ("orvel-prefs-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Only "a.json" and "b.json" count as domains: the extension match is case-sensitive, and
    // ".json" has no name before the extension. The files are made in the order b, a, yet the
    // result is expected sorted, because directory order is not defined.
    for (const char* name : {"b.json", "a.json", "c.JSON", ".json", "notes.txt"}) std::ofstream(folder / name) << "{}";
    SystemFileManager files;
    EXPECT_EQ(LegacyIdentityMigration::preferenceDomains(folder, files), (std::vector<std::string>{"a", "b"}));
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(LegacyIdentityMigration::preferenceDomains(folder / "missing", files).empty());
    fs::remove_all(folder);

    // The earlier domain comes first and the current one second. No earlier domain gives nothing
    // to adopt; no current domain means that each earlier key is missing there and is taken.
    EXPECT_TRUE(LegacyIdentityMigration::keysToAdopt(std::nullopt, runtime::SettingsDictionary{{"a", 1}}).empty());
    EXPECT_EQ(LegacyIdentityMigration::keysToAdopt(runtime::SettingsDictionary{{"a", 1}}, std::nullopt),
              (runtime::SettingsDictionary{{"a", 1}}));
}

}  // namespace
}  // namespace orvel::launch

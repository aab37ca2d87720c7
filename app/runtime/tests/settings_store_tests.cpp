// The settings stores: defaults never override stored values, typed reads, files written
// atomically and read back with every kind intact.
#include "app/runtime/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/runtime/app_support_location.h"

namespace orvel::runtime {
namespace {

namespace fs = std::filesystem;

// A path of its own for each instance, from the process id and a counter, such as
// "orvel-settings-4242-0" and then "-1". The constructor only clears the path and does not create
// the folder, so a test that puts files there itself must call create_directories first. The
// destructor deletes whatever is left.
class ScratchFolder {
public:
    ScratchFolder() {
        path_ = fs::temp_directory_path() /
                ("orvel-settings-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(path_);
    }
    ~ScratchFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// The struct starts zeroed, so a path that cannot be examined yields 0, which matches neither 0700
// nor 0600.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Stream buffer iterators keep whitespace, so the text compares exactly; a file that cannot be
// opened reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Both stores must behave alike; the file store is also checked across reopen.
class SettingsStoreContract : public ::testing::TestWithParam<bool> {
protected:
    // The parameter picks the store: true is the file store in this test's scratch folder, false
    // the one in memory.
    std::shared_ptr<SettingsStore> make() {
        if (GetParam()) return std::make_shared<FileSettingsStore>("com.orvelapp.orvel.shell", folder_.path().string());
        return std::make_shared<InMemorySettingsStore>();
    }
    ScratchFolder folder_;
};

// Reads look at the stored value first, then the registered default, then give nothing. The test
// moves one key through these layers and back.
TEST_P(SettingsStoreContract, RegisteredDefaultsNeverOverrideStoredValues) {
    auto store = make();
    store->set("restoreClipboardAfterPaste", false);
    store->registerDefaults({{"restoreClipboardAfterPaste", true}, {"clipboardRestoreDelay", 2.0}});

    EXPECT_EQ(store->boolValue("restoreClipboardAfterPaste"), false) << "stored before registering";
    EXPECT_EQ(store->doubleValue("clipboardRestoreDelay"), 2.0);
    EXPECT_FALSE(store->hasStoredValue("clipboardRestoreDelay"));
    EXPECT_EQ(store->storedValues().count("clipboardRestoreDelay"), 0u) << "defaults are not persistent";

    store->set("clipboardRestoreDelay", 0.5);  // stored after registering
    EXPECT_EQ(store->doubleValue("clipboardRestoreDelay"), 0.5);
    // The new default of 9.0 replaces 2.0 but stays hidden behind the stored 0.5 until the key is
    // removed below.
    store->registerDefaults({{"clipboardRestoreDelay", 9.0}});  // registering again
    EXPECT_EQ(store->doubleValue("clipboardRestoreDelay"), 0.5);

    store->remove("clipboardRestoreDelay");
    EXPECT_EQ(store->doubleValue("clipboardRestoreDelay"), 9.0) << "removing reveals the default";
    EXPECT_EQ(store->object("neverSet"), std::nullopt);
    EXPECT_EQ(store->intOr("neverSet", 4), 4);
}

// Only changes to stored values are announced: the set and the first remove give "a" twice, while
// registering a default for "b" is silent.
TEST_P(SettingsStoreContract, ObserversHearChangesUntilRemoved) {
    auto store = make();
    std::vector<std::string> heard;
    const auto token = store->addObserver([&](const std::string& key) { heard.push_back(key); });
    store->set("a", 1);
    store->remove("a");
    store->remove("a");  // nothing stored: nothing to announce
    store->registerDefaults({{"b", 2}});
    store->removeObserver(token);
    store->set("c", 3);
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "a"}));
}

// Bool() runs every contract test twice, and the name generator ends each test name in File or
// InMemory.
INSTANTIATE_TEST_SUITE_P(Stores, SettingsStoreContract, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "File" : "InMemory"; });

TEST(SettingsValueTest, TypedReadsCoerceLikeUserDefaults) {
    struct Case {
        SettingsValue value;
        std::optional<bool> asBool;
        std::optional<std::int64_t> asInt;
        std::optional<double> asDouble;
        std::optional<std::string> asString;
    };
    // Fractions are cut toward zero, so -2.75 reads as -2. Text is parsed for bools and numbers,
    // spaces around it ignored, but its string form stays as stored. Text that is neither gives
    // nullopt rather than false or 0, so a caller can tell it from a real value. A bool has no
    // string form, though the integer 0 has.
    const std::vector<Case> cases = {
        {true, true, 1, 1.0, std::nullopt},
        {0, false, 0, 0.0, "0"},
        {42, true, 42, 42.0, "42"},
        {2.75, true, 2, 2.75, "2.75"},
        {-2.75, true, -2, -2.75, "-2.75"},
        {"YES", true, 1, 1.0, "YES"},
        {"false", false, 0, 0.0, "false"},
        {" 12 ", true, 12, 12.0, " 12 "},
        {"3.5", true, 3, 3.5, "3.5"},
        {"voiceRipple", std::nullopt, std::nullopt, std::nullopt, "voiceRipple"},
        {SettingsData{1, 2}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {SettingsArray{1}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asString.value_or("(no string form)"));
        EXPECT_EQ(c.value.asBool(), c.asBool);
        EXPECT_EQ(c.value.asInt(), c.asInt);
        EXPECT_EQ(c.value.asDouble(), c.asDouble);
        EXPECT_EQ(c.value.asString(), c.asString);
    }
}

TEST(FileSettingsStoreTest, EveryKindSurvivesTheFile) {
    ScratchFolder folder;
    // A user's own "$data" key must come back as a dictionary and not be taken for stored binary
    // data.
    const SettingsDictionary nested{{"$data", "a dictionary that looks like a wrapper"}};
    // The integer is 2^53 + 1, the first a double cannot hold; a trip through double would return
    // 9007199254740992 and fail the comparison.
    const SettingsDictionary values{
        {"bool", true},
        {"int", std::int64_t{9007199254740993}},
        {"double", 2.0},
        {"string", "Grüße 你好"},
        {"data", SettingsData{0, 255, 10, 13, 34}},
        {"emptyData", SettingsData{}},
        {"array", SettingsArray{1, "two", 3.5, SettingsArray{}}},
        {"dictionary", SettingsDictionary{{"x", 1}, {"y", SettingsDictionary{}}}},
        {"trickyDictionary", nested},
    };
    {
        // The block ends this store before the next one opens, so the values compared below come
        // from the file.
        FileSettingsStore store("com.orvelapp.orvel", folder.path().string());
        for (const auto& [key, value] : values) store.set(key, value);
    }
    FileSettingsStore reopened("com.orvelapp.orvel", folder.path().string());
    EXPECT_EQ(reopened.storedValues(), values);
    EXPECT_EQ(reopened.intValue("double"), 2) << "a double stays a double";
    // intValue gives 2 for an integer as well, so the held type is checked directly; a 2.0 written
    // as a bare 2 could come back as an integer.
    EXPECT_TRUE(std::holds_alternative<double>(reopened.object("double")->value));
    EXPECT_EQ(SettingsDomains::readDomain(folder.path().string(), "com.orvelapp.orvel"), values);
}

TEST(FileSettingsStoreTest, WritesAtomicallyIntoAPrivateFolderAndLeavesNoTemporaryFiles) {
    ScratchFolder folder;
    const fs::path settingsFolder = folder.path() / "orvel";
    FileSettingsStore store("com.orvelapp.orvel.shell", settingsFolder.string());
    // Each set rewrites the file, so a temporary file left by any of the twenty writes would show
    // up in the listing below.
    for (int i = 0; i < 20; ++i) store.set("count", i);

    const fs::path file = settingsFolder / "com.orvelapp.orvel.shell.json";
    EXPECT_EQ(modeOf(settingsFolder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(settingsFolder)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, (std::vector<std::string>{"com.orvelapp.orvel.shell.json"}));
    EXPECT_NE(readFile(file).find("\"count\": 19"), std::string::npos);
}

TEST(FileSettingsStoreTest, SeesWritesMadeByAnotherStoreOfTheSameDomain) {
    ScratchFolder folder;
    FileSettingsStore first("com.orvelapp.orvel.shell", folder.path().string());
    FileSettingsStore second("com.orvelapp.orvel.shell", folder.path().string());
    first.set("a", 1);
    second.set("b", 2);  // must not drop "a"
    // The first store sees "b" without being reopened, so a read has to notice that the file
    // changed since its own write.
    EXPECT_EQ(first.storedValues(), (SettingsDictionary{{"a", 1}, {"b", 2}}));
    // writeDomain replaces the whole domain instead of merging, so "a" and "b" are gone
    // afterwards.
    SettingsDomains::writeDomain(folder.path().string(), "com.orvelapp.orvel.shell", {{"c", 3}});
    EXPECT_EQ(second.storedValues(), (SettingsDictionary{{"c", 3}}));
}

TEST(FileSettingsStoreTest, AFileThatDoesNotParseIsKeptAsideNotOverwritten) {
    ScratchFolder folder;
    fs::create_directories(folder.path());
    const fs::path file = folder.path() / "com.orvelapp.orvel.shell.json";
    std::ofstream(file) << "{\"InputMode\": \"streaming\", ";  // cut short by a crash elsewhere

    FileSettingsStore store("com.orvelapp.orvel.shell", folder.path().string());
    EXPECT_EQ(store.object("InputMode"), std::nullopt);
    store.set("InputMode", "wholeDictation");

    bool keptAside = false;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        if (entry.path().filename().string().starts_with("com.orvelapp.orvel.shell.json.corrupt-")) {
            // The file set aside must hold the broken text byte for byte, so that its settings can
            // still be recovered by hand.
            keptAside = readFile(entry.path()) == "{\"InputMode\": \"streaming\", ";
        }
    }
    EXPECT_TRUE(keptAside);
    // A fresh store reads the value back, which shows that it reached the file and not just the
    // first store's memory.
    EXPECT_EQ(FileSettingsStore("com.orvelapp.orvel.shell", folder.path().string()).stringValue("InputMode"),
              "wholeDictation");
}

TEST(FileSettingsStoreTest, AnUnreadableDomainIsNeverReplaced) {
    ScratchFolder folder;
    const fs::path file = folder.path() / "com.orvelapp.orvel.shell.json";
    // A directory under the file's name can neither be read as settings nor be replaced by
    // renaming a file onto it.
    fs::create_directories(file / "inside");  // something in the way that cannot be read as settings
    FileSettingsStore store("com.orvelapp.orvel.shell", folder.path().string());
    EXPECT_EQ(store.unreadableFile(), file) << "the file in the way is named, so the user can be told";
    const auto written = store.set("InputMode", "streaming");
    EXPECT_FALSE(written) << "a change that only lives in memory is no stored change";
    EXPECT_EQ(store.stringValue("InputMode"), "streaming") << "kept for this run";
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    fs::remove_all(file);
    // The same store reports the file as readable again once the obstacle is gone, so the state is
    // not fixed at construction.
    EXPECT_EQ(store.unreadableFile(), std::nullopt);
}

TEST(SettingsDomainsTest, ListsDomainFilesOnlyAndReadsMissingAsAbsent) {
    ScratchFolder folder;
    fs::create_directories(folder.path());
    SettingsDomains::writeDomain(folder.path().string(), "com.orvelapp.orvel", {{"k", 1}});
    // A domain without values still gets a file and is listed; the names come back sorted, without
    // the ".json" ending.
    SettingsDomains::writeDomain(folder.path().string(), "b.domain", {});
    std::ofstream(folder.path() / "notes.txt") << "x";
    std::ofstream(folder.path() / ".com.orvelapp.orvel.json.tmp") << "x";
    EXPECT_EQ(SettingsDomains::domainNames(folder.path().string()),
              (std::vector<std::string>{"b.domain", "com.orvelapp.orvel"}));
    // A missing domain reads as nullopt, distinct from an empty one, and a missing folder lists no
    // names instead of failing.
    EXPECT_EQ(SettingsDomains::readDomain(folder.path().string(), "absent"), std::nullopt);
    EXPECT_TRUE(SettingsDomains::domainNames((folder.path() / "missing").string()).empty());
}

// Keep this test to reads: these stores live under the process's config home and not in a
// ScratchFolder, so a set here would outlast the test.
TEST(SettingsTest, ProcessStoresUseTheTwoDomainsUnderTheConfigHome) {
    EXPECT_EQ(SettingsDomains::folder(), (Paths::configHome() / "orvel").string());
    EXPECT_EQ(Settings::standard().domain(), "com.orvelapp.orvel.shell");
    EXPECT_EQ(Settings::shared().domain(), "com.orvelapp.orvel");
    EXPECT_EQ(&Settings::standard(), &Settings::standard()) << "one store per domain for the process";
}

}  // namespace
}  // namespace orvel::runtime

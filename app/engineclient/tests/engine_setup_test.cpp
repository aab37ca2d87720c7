// Bundle layout, build identity, the engine environment and its search path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "app/engineclient/engine_bundle_layout.h"
#include "app/engineclient/tests/killed_application.h"
#include "app/engineclient/engine_environment_provider.h"

namespace orvel::engineclient {
namespace {

namespace fs = std::filesystem;

// Gives a test an empty folder of its own. The process id in the path keeps concurrent runs apart,
// and whatever an earlier call with the same name left there is removed first, so a test must ask
// for each name once and keep the path it gets.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("orvel-engineclient-" + std::to_string(getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Sets (or, with none, clears) one variable of this process for the life of the object.
class ScopedVariable {
public:
    // Reads the old value before it changes anything, since the destructor has nothing else to
    // restore from. The text is copied into a string because the pointer from getenv may no longer
    // hold after setenv or unsetenv.
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* before = std::getenv(name)) before_ = before;
        // An empty string and no value differ here: the first leaves the variable set but empty,
        // the second removes it.
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Puts back what the constructor found. A variable that was not set before is removed again
    // rather than left empty, so later tests see the same environment as earlier ones.
    ~ScopedVariable() {
        if (before_)
            ::setenv(name_, before_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Kept as a bare pointer, not a copy, so the name must outlive the object; a string literal
    // does.
    const char* name_;
    // Holds nothing when the variable was not set at construction, which is different from holding
    // an empty string.
    std::optional<std::string> before_;
};

// Creates the parent folders and replaces what the file held, so a test can call it again on one
// path to change the content.
void writeFile(const fs::path& path, const std::string& content, bool executable = false) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement. The content is therefore written
    // out before the mode changes, and the script is no longer open for writing when a test runs
    // it, which Linux would refuse with "text file busy".
    std::ofstream(path) << content;
    // Replaces the whole mode with read, write and execute for the owner; a shell script needs
    // both the read and the execute bit to start.
    if (executable) fs::permissions(path, fs::perms::owner_all);
}

// Builds the bundle up one step at a time. The interpreter is looked for before the script, so the
// answer moves from the first missing path to the second and then to the location of both.
TEST(EngineBundleLayout, NamesTheFirstMissingFile) {
    const fs::path bundle = scratch("Layout.app");
    const fs::path interpreter = bundle / "Contents/Resources/engine-runtime/bin/OrvelEngine";
    const fs::path script = bundle / "Contents/Resources/engine/orvel_engine.py";
    // The bundle folder exists but is empty, so both files are missing and the interpreter,
    // checked first, is the one named.
    EXPECT_EQ(EngineBundleLayout::resolve(bundle),
              EngineBundleLayout::Resolution(EngineBundleLayout::Missing{interpreter.string()}));
    fs::create_directories(interpreter);  // a folder counts as present
    EXPECT_EQ(EngineBundleLayout::resolve(bundle),
              EngineBundleLayout::Resolution(EngineBundleLayout::Missing{script.string()}));
    // An empty script is enough: resolving tests for presence and does not look at the content.
    writeFile(script, "");
    EXPECT_EQ(EngineBundleLayout::resolve(bundle),
              EngineBundleLayout::Resolution(EngineBundleLayout::Location{interpreter, script}));
}

// The identity is the bundle's CFBundleVersion, an "@" and the bundle path. Whatever keeps the
// version from being read turns that part into "unknown" while the path stays, so the identity is
// never empty.
TEST(EngineBuildIdentity, IsTheVersionAtTheBundlePath) {
    const fs::path a = scratch("A/Orvel.app");
    const fs::path b = scratch("B/Orvel.app");
    // There is no Info.json yet, so the version part is "unknown".
    EXPECT_EQ(EngineBuildIdentity::value(a), "unknown@" + a.string());
    writeFile(a / "Contents/Info.json", R"({"CFBundleVersion": "57"})");
    writeFile(b / "Contents/Info.json", R"({"CFBundleVersion": "57"})");
    EXPECT_EQ(EngineBuildIdentity::value(a), "57@" + a.string());
    // Both bundles say version 57, yet their identities differ through the path, which keeps two
    // installed copies of one version apart.
    EXPECT_NE(EngineBuildIdentity::value(a), EngineBuildIdentity::value(b));
    // The version has to be a JSON string: the bare number 57 counts as unknown, just like the
    // file below that does not parse.
    writeFile(a / "Contents/Info.json", R"({"CFBundleVersion": 57})");
    EXPECT_EQ(EngineBuildIdentity::value(a), "unknown@" + a.string());
    writeFile(a / "Contents/Info.json", "not json");
    EXPECT_EQ(EngineBuildIdentity::value(a), "unknown@" + a.string());
}

// One row of the mapping table. Variables not listed in the expected map are not checked, so a row
// names just those its settings bear on; the test after this one compares a complete environment.
struct EnvironmentCase {
    const char* name;
    runtime::SettingsDictionary settings;  // engine switches into the legacy domain, the rest into the own store
    std::vector<std::string> spoken;
    std::map<std::string, std::optional<std::string>> expected;  // nullopt: absent
};

TEST(EngineEnvironmentProvider, MapsSettingsToVariables) {
    // The rows fix the edge cases. The adapter switch is read in any letter case and beats the
    // languages; without it, German and Chinese together turn the adapter on. Numbers must be
    // whole: 6.0 becomes "6", while 6.5 falls back to the default 4 and the text "3" to the
    // default 2. Zero and -1 are whole numbers and pass through unclamped.
    const EnvironmentCase cases[] = {
        {"defaults",
         {},
         {"en"},
         {{"ORVEL_MEL", std::nullopt},
          {"ORVEL_ZHDE_ADAPTER", std::nullopt},
          {"ORVEL_FIRST_SPOKEN_LANGUAGE", "en"},
          {"ORVEL_STREAM_AGREEMENT_N", "2"},
          {"ORVEL_STREAM_COMMIT_LAG_UNITS", "4"}}},
        {"legacy mel, any case", {{"OrvelMelFrontEnd", "Legacy"}}, {"en"}, {{"ORVEL_MEL", "legacy"}}},
        {"other mel", {{"OrvelMelFrontEnd", "reference"}}, {"en"}, {{"ORVEL_MEL", std::nullopt}}},
        {"adapter off wins", {{"OrvelZhdeAdapter", "OFF"}}, {"zh", "de"}, {{"ORVEL_ZHDE_ADAPTER", std::nullopt}}},
        {"adapter on wins", {{"OrvelZhdeAdapter", "on"}}, {"en"}, {{"ORVEL_ZHDE_ADAPTER", "1"}}},
        {"adapter by languages",
         {},
         {"de", "en", "zh"},
         {{"ORVEL_ZHDE_ADAPTER", "1"}, {"ORVEL_FIRST_SPOKEN_LANGUAGE", "de"}}},
        {"adapter other text", {{"OrvelZhdeAdapter", "auto"}}, {"zh", "en"}, {{"ORVEL_ZHDE_ADAPTER", std::nullopt}}},
        {"agreement as text", {{"StreamingAgreementN", "3"}}, {"en"}, {{"ORVEL_STREAM_AGREEMENT_N", "2"}}},
        {"agreement as number", {{"StreamingAgreementN", 5}}, {"en"}, {{"ORVEL_STREAM_AGREEMENT_N", "5"}}},
        {"agreement zero", {{"StreamingAgreementN", 0}}, {"en"}, {{"ORVEL_STREAM_AGREEMENT_N", "0"}}},
        {"lag integral double", {{"StreamingCommitLagUnits", 6.0}}, {"en"}, {{"ORVEL_STREAM_COMMIT_LAG_UNITS", "6"}}},
        {"lag fraction", {{"StreamingCommitLagUnits", 6.5}}, {"en"}, {{"ORVEL_STREAM_COMMIT_LAG_UNITS", "4"}}},
        {"lag negative", {{"StreamingCommitLagUnits", -1}}, {"en"}, {{"ORVEL_STREAM_COMMIT_LAG_UNITS", "-1"}}},
        {"tunables in the legacy domain are not read",
         {{"legacy:StreamingAgreementN", 1}, {"legacy:StreamingCommitLagUnits", 7}},
         {"en"},
         {{"ORVEL_STREAM_AGREEMENT_N", "2"}, {"ORVEL_STREAM_COMMIT_LAG_UNITS", "4"}}},
        {"switches in the own store are not read",
         {{"own:OrvelZhdeAdapter", "on"}, {"own:OrvelMelFrontEnd", "legacy"}},
         {"en"},
         {{"ORVEL_ZHDE_ADAPTER", std::nullopt}, {"ORVEL_MEL", std::nullopt}}},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure message, since the rows share the same assertion line.
        SCOPED_TRACE(c.name);
        // Both stores are made anew for each row, so a setting from one row can't reach the next.
        auto legacy = std::make_shared<runtime::InMemorySettingsStore>("com.orvelapp.orvel");
        auto own = std::make_shared<runtime::InMemorySettingsStore>("com.orvelapp.orvel.shell");
        for (const auto& [key, value] : c.settings) {
            // "legacy:" and "own:" force a store; otherwise each key goes where its readers look.
            if (key.starts_with("legacy:")) {
                // Drops the seven characters of "legacy:", so the store sees the plain key.
                legacy->set(key.substr(7), value);
            } else if (key.starts_with("own:")) {
                // Drops the four characters of "own:" in the same way.
                own->set(key.substr(4), value);
            } else if (key.starts_with("Orvel")) {
                legacy->set(key, value);
            } else {
                own->set(key, value);
            }
        }
        // The provider's callback gets its own copy of the list, so it does not depend on the
        // table row.
        const auto spoken = c.spoken;
        EngineEnvironmentProvider provider(
            legacy, own, [spoken] { return spoken; }, "57@/opt/Orvel.app", [] { return std::string("/usr/bin:/bin"); });
        const auto env = provider.buildEnvironmentNow(8766);
        for (const auto& [name, value] : c.expected) {
            const auto it = env.find(name);
            // A missing variable becomes nullopt and a present one its text. A variable that is
            // set but empty therefore does not pass for an absent one.
            EXPECT_EQ(it == env.end() ? std::nullopt : std::optional<std::string>(it->second), value) << name;
        }
    }
}

// Compares the complete map, so a variable too many fails as surely as one too few. HF_HUB_CACHE
// is set in this process beforehand to show that the application's own environment is not simply
// inherited.
TEST(EngineEnvironmentProvider, BuildsTheWholeEnvironmentAndNothingOfItsOwn) {
    setenv("HF_HUB_CACHE", "/should/not/leak", 1);
    // Both variables are passed on to the engine, and the runtime folder also decides the scratch
    // root, so they are pinned to known values instead of the machine's.
    const ScopedVariable runtimeFolder("XDG_RUNTIME_DIR", "/run/user/4242");
    const ScopedVariable temporary("TMPDIR", "/var/tmp/mine");
    auto store = std::make_shared<runtime::InMemorySettingsStore>("com.orvelapp.orvel");
    EngineEnvironmentProvider provider(
        store, std::make_shared<runtime::InMemorySettingsStore>(),
        [] {
            return std::vector<std::string>{"zh", "en"};
        },
        "57@/opt/Orvel.app", [] { return std::string("/opt/bin:/usr/bin"); });
    // The future gives the result whether the callback runs before buildEnvironment returns or
    // later. The callback holds a reference to the promise, which stays alive because get waits
    // for it.
    std::promise<EngineEnvironment> built;
    provider.buildEnvironment(8765, [&](EngineEnvironment env) { built.set_value(std::move(env)); });
    // ORVEL_MEL and ORVEL_ZHDE_ADAPTER are missing on purpose: no switch is set, and Chinese with
    // English is not the pair that turns the adapter on. The first spoken language is "zh" because
    // it stands first in the list, and the scratch root is the runtime folder with "orvel-engine"
    // added.
    const EngineEnvironment expected = {
        {"PATH", "/opt/bin:/usr/bin"},
        {"HOME", getenv("HOME")},
        {"HF_HUB_OFFLINE", "1"},
        {"TRANSFORMERS_OFFLINE", "1"},
        {"HF_HUB_DISABLE_TELEMETRY", "1"},
        {"PYTHONUNBUFFERED", "1"},
        {"ORVEL_ENGINE_PORT", "8765"},
        {"ORVEL_BUILD_ID", "57@/opt/Orvel.app"},
        {"ORVEL_ENGINE_SCRATCH_ROOT", "/run/user/4242/orvel-engine"},
        {"XDG_RUNTIME_DIR", "/run/user/4242"},
        {"TMPDIR", "/var/tmp/mine"},
        {"ORVEL_FIRST_SPOKEN_LANGUAGE", "zh"},
        {"ORVEL_STREAM_AGREEMENT_N", "2"},
        {"ORVEL_STREAM_COMMIT_LAG_UNITS", "4"},
    };
    EXPECT_EQ(built.get_future().get(), expected);
    unsetenv("HF_HUB_CACHE");
}

// Without a runtime folder the uploads go to the private state folder, never the shared temporary one.
TEST(EngineEnvironmentProvider, WithoutARuntimeFolderTheEngineKeepsUploadsInThePrivateStateFolder) {
    // The variable is removed, not emptied, since a desktop session normally sets it and the
    // scratch root would then come from there.
    const ScopedVariable runtimeFolder("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedVariable state("XDG_STATE_HOME", "/home/someone/.local/state");
    auto store = std::make_shared<runtime::InMemorySettingsStore>("com.orvelapp.orvel");
    EngineEnvironmentProvider provider(
        store, std::make_shared<runtime::InMemorySettingsStore>(), [] { return std::vector<std::string>{"en"}; },
        "57@/opt/Orvel.app", [] { return std::string("/usr/bin"); });
    const EngineEnvironment env = provider.buildEnvironmentNow(8765);
    // The state folder with "orvel/engine-scratch" added.
    EXPECT_EQ(env.at("ORVEL_ENGINE_SCRATCH_ROOT"), "/home/someone/.local/state/orvel/engine-scratch");
    // The missing runtime folder stays missing for the engine too; it is not passed on as an empty
    // value.
    EXPECT_EQ(env.count("XDG_RUNTIME_DIR"), 0u);
}

// Sets variables in this process and checks which of them reach the engine. Passing works by name,
// so a variable is not handed on merely because it starts with "ORVEL_", and a listed one is
// dropped when it is empty.
TEST(EngineEnvironmentProvider, PassesOnlyTheBackendChoicesOfTheApplicationsEnvironment) {
    setenv("ORVEL_POLISH_SERVER_URL", "http://127.0.0.1:8080", 1);
    setenv("ORVEL_SPEECH_BACKEND", "server", 1);
    setenv("ORVEL_SPEECH_SERVER_URL", "http://127.0.0.1:9000", 1);
    setenv("ORVEL_SPEECH_SERVER_MODEL", "whisper-large", 1);
    setenv("ORVEL_POLISH_SERVER_MODEL", "", 1);  // empty: not passed
    setenv("ORVEL_MLX_CACHE_LIMIT_MB", "1", 1);  // an engine tunable the application never passes
    // Values go through as text, unparsed: "2.5" arrives as "2.5".
    setenv("ORVEL_TONES_MODEL_DELAY_S", "2.5", 1);
    setenv("ORVEL_SPEECH_SERVER_WAIT_S", "4", 1);
    auto store = std::make_shared<runtime::InMemorySettingsStore>("com.orvelapp.orvel");
    EngineEnvironmentProvider provider(
        store, std::make_shared<runtime::InMemorySettingsStore>(), [] { return std::vector<std::string>{}; },
        "57@/opt/Orvel.app", [] { return std::string("/usr/bin"); });
    const EngineEnvironment env = provider.buildEnvironmentNow(8765);
    EXPECT_EQ(env.at("ORVEL_POLISH_SERVER_URL"), "http://127.0.0.1:8080");
    EXPECT_EQ(env.at("ORVEL_SPEECH_BACKEND"), "server");
    EXPECT_EQ(env.at("ORVEL_SPEECH_SERVER_URL"), "http://127.0.0.1:9000");
    EXPECT_EQ(env.at("ORVEL_SPEECH_SERVER_MODEL"), "whisper-large");
    // Counted rather than read with at, which would throw for a missing key and end the test
    // early.
    EXPECT_EQ(env.count("ORVEL_POLISH_SERVER_MODEL"), 0u);
    EXPECT_EQ(env.count("ORVEL_MLX_CACHE_LIMIT_MB"), 0u);
    EXPECT_EQ(env.at("ORVEL_TONES_MODEL_DELAY_S"), "2.5");
    EXPECT_EQ(env.at("ORVEL_SPEECH_SERVER_WAIT_S"), "4");
    // Removes the variables again. A leftover would also reach the test that compares the whole
    // environment whenever that test runs later in this process, as it can with shuffled or
    // repeated tests.
    for (const char* name : {"ORVEL_POLISH_SERVER_URL", "ORVEL_SPEECH_BACKEND", "ORVEL_POLISH_SERVER_MODEL",
                             "ORVEL_TONES_MODEL_DELAY_S", "ORVEL_MLX_CACHE_LIMIT_MB", "ORVEL_SPEECH_SERVER_URL",
                             "ORVEL_SPEECH_SERVER_MODEL", "ORVEL_SPEECH_SERVER_WAIT_S"}) {
        unsetenv(name);
    }
}

// A login shell may print greetings before and after the answer, so the path is taken from between
// two marker lines and trimmed. Output that does not follow that form gives nullopt instead of a
// guess.
TEST(EngineSearchPath, ReadsOnlyBetweenTheMarkers) {
    const fs::path dir = scratch("shells");
    const fs::path chatty = dir / "chatty";
    writeFile(chatty,
              "#!/bin/sh\necho 'Welcome back!'\necho __ORVEL_PATH_START__\necho '  /opt/tools/bin:/usr/bin  '\n"
              "echo __ORVEL_PATH_END__\necho 'bye'\n",
              true);
    EXPECT_EQ(EngineSearchPath::fromLoginShell(chatty, std::chrono::seconds(5)), "/opt/tools/bin:/usr/bin");
    // The real command through a real shell.
    const auto real = EngineSearchPath::fromLoginShell("/bin/sh", std::chrono::seconds(5));
    // Stops the test here when there is no value, because the next line dereferences it.
    ASSERT_TRUE(real.has_value());
    // The real path depends on the machine, so just one folder that is expected in it is looked
    // for.
    EXPECT_NE(real->find("/usr/bin"), std::string::npos);

    // Blank text between the markers is no path.
    EXPECT_EQ(EngineSearchPath::parseMarkedOutput("__ORVEL_PATH_START__\n \n__ORVEL_PATH_END__\n"), std::nullopt);
    // The path has to start on the line after the start marker; text on the marker's own line is
    // refused.
    EXPECT_EQ(EngineSearchPath::parseMarkedOutput("__ORVEL_PATH_START__/x\n__ORVEL_PATH_END__"), std::nullopt);
    // Without the end marker the output may have been cut short, so what was read so far is not
    // used.
    EXPECT_EQ(EngineSearchPath::parseMarkedOutput("__ORVEL_PATH_START__\n/x\n"), std::nullopt);
    // The byte 0xff can't occur in UTF-8, so this path is not valid text and is refused.
    EXPECT_EQ(EngineSearchPath::parseMarkedOutput("__ORVEL_PATH_START__\n/\xff\n__ORVEL_PATH_END__"), std::nullopt);
}

TEST(EngineSearchPath, AsksTheShellOnceAndFallsBackWhenItFailsOrHangs) {
    const fs::path dir = scratch("counting");
    const fs::path counter = dir / "runs";
    const fs::path empty = dir / "empty";
    // Each run adds a line to the counter file. Nothing stands between the markers, so the shell
    // succeeds but the discovery finds no path.
    writeFile(empty,
              "#!/bin/sh\necho run >> '" + counter.string() + "'\necho __ORVEL_PATH_START__\necho __ORVEL_PATH_END__\n",
              true);
    // Copied into a string, because the test changes PATH further down and has to restore it.
    const std::string ownPath = getenv("PATH");
    EngineSearchPath searchPath(empty.string(), std::chrono::seconds(5));
    EXPECT_EQ(searchPath.discover(), ownPath);
    // The second answer is the remembered one, although the first was a fallback: a failed
    // discovery is not tried again. The single line in the counter file proves it.
    EXPECT_EQ(searchPath.discover(), ownPath);
    std::ifstream runs(counter);
    int lines = 0;
    for (std::string line; std::getline(runs, line);) ++lines;
    EXPECT_EQ(lines, 1);

    // With PATH empty there is nothing of the process's own to fall back on, so the fixed system
    // list is used.
    setenv("PATH", "", 1);
    EXPECT_EQ(EngineSearchPath::fallback(), "/usr/bin:/bin:/usr/sbin:/sbin");
    // Restored at once, since the scripts below find sleep through PATH.
    setenv("PATH", ownPath.c_str(), 1);

    // A profile that never finishes must not hold every engine start.
    const fs::path hanging = dir / "hanging";
    // Prints the start marker and then sleeps, so output has begun but the end marker does not
    // come in time.
    writeFile(hanging, "#!/bin/sh\necho __ORVEL_PATH_START__\nsleep 30\n", true);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(EngineSearchPath::fromLoginShell(hanging, std::chrono::milliseconds(150)), std::nullopt);
    // A loose bound for slow machines, yet far below the script's 30 seconds, so it fails if the
    // call waits for the script instead of its own 150 milliseconds.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// A login shell whose profile waits on something ends with the application that asked it, killed
// outright meanwhile, instead of running on under init.
TEST(EngineSearchPath, TheLoginShellEndsWithTheApplicationThatAskedIt) {
    const fs::path dir = scratch("orphan-shell");
    const fs::path pidFile = dir / "shell.pid";
    const fs::path shell = dir / "waiting-shell";
    testing::writeSleepingHelper(shell, pidFile);
    // The callback runs in a forked child, which is then killed. Its 30 seconds exceed the ten
    // that the test waits for the pid file (500 times 20 milliseconds), so the timeout can't be
    // what ends the shell. An empty answer is success; otherwise the text says what went wrong.
    EXPECT_EQ(testing::helperOutlivesKilledApplication(
                  pidFile, [&] { EngineSearchPath::fromLoginShell(shell, std::chrono::seconds(30)); }),
              "");
}

}  // namespace
}  // namespace orvel::engineclient

// Settings from the environment: defaults, the two differently parsed forced-prefix switches, the
// hub variables written only where absent, and start-up refusals that name the variable.
#include <gtest/gtest.h>

#include <map>

#include "engine/service/engine_settings.h"

namespace orvel::engine::service {
namespace {

// Runs the settings loader against a map instead of the process environment, so each test controls
// exactly which variables exist. A test fills `values`, calls `load()`, then checks either the
// parsed settings or the error text. The loader reads and writes through two callbacks on the same
// map, so a test can also look there afterwards for what was written back. The write callback uses
// `emplace`, which leaves an existing entry as it was.
struct Env {
    std::map<std::string, std::string> values;
    EngineSettingsLoad load() {
        return loadEngineSettings(
            [this](const std::string& n) -> std::optional<std::string> {
                auto it = values.find(n);
                // Absent and empty stay distinct: a key holding "" comes back as an engaged
                // optional, which the empty cache size case below relies on.
                return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
            },
            [this](const std::string& n, const std::string& v) { values.emplace(n, v); });
    }
};

TEST(EngineSettings, DefaultsWithNoEngineVariables) {
    Env env;
    const EngineSettingsLoad loaded = env.load();
    // Stops the test here on a refusal, since the next line dereferences the optional.
    ASSERT_TRUE(loaded.settings) << loaded.error;
    const EngineSettings& s = *loaded.settings;
    EXPECT_EQ(s.bindPort, 8765);
    EXPECT_EQ(s.buildId, "");
    EXPECT_EQ(s.mlxCacheLimitBytes, 512LL * 1024 * 1024);
    EXPECT_EQ(s.polishPromptCacheMaxBytes, 768LL * 1024 * 1024);
    EXPECT_TRUE(s.forcedPrefixEnabled);
    EXPECT_FALSE(s.forcedPrefixOnFinal);
    EXPECT_FALSE(s.polishServerUrl);
    for (const char* hub : {"HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE", "HF_HUB_DISABLE_TELEMETRY"}) {
        // `operator[]` inserts "" for a missing key, so a variable the loader did not write fails
        // the comparison with "1".
        EXPECT_EQ(env.values[hub], "1") << hub;
    }
}

TEST(EngineSettings, ValuesAreParsedAsWrittenByTheSpawner) {
    Env env;
    // Blanks around the number are accepted: " 8766 " loads as 8766.
    env.values = {{"ORVEL_ENGINE_PORT", " 8766 "},
                  {"ORVEL_BUILD_ID", " 1.2@/opt/Orvel "},
                  {"HF_HUB_OFFLINE", "0"},
                  {"ORVEL_MLX_CACHE_LIMIT_MB", "-1"},
                  {"ORVEL_POLISH_SERVER_URL", "  "}};
    const EngineSettingsLoad loaded = env.load();
    ASSERT_TRUE(loaded.settings);
    EXPECT_EQ(loaded.settings->bindPort, 8766);
    EXPECT_EQ(loaded.settings->buildId, " 1.2@/opt/Orvel ");             // unchanged, not trimmed
    EXPECT_EQ(loaded.settings->mlxCacheLimitBytes, -1LL * 1024 * 1024);  // no range test
    EXPECT_EQ(env.values["HF_HUB_OFFLINE"], "0");                        // a value the parent set stays
    EXPECT_FALSE(loaded.settings->polishServerUrl);                      // blank means not configured
}

TEST(EngineSettings, ForcedPrefixSwitches) {
    struct Case {
        std::optional<std::string> prefix, final_;
        bool prefixOn, finalOn;
    };
    // The prefix switch is on unless it holds an off word, with case and outer blanks ignored, so
    // "disabled" and "" leave it on. The final switch is the reverse: " 1 " turns it on, while
    // "true", "ON" and "yes" do not.
    const std::vector<Case> cases = {
        {" OFF ", std::nullopt, false, false}, {"no", " 1 ", false, true},      {"False", "1", false, true},
        {"0", "true", false, false},           {"disabled", "ON", true, false}, {"", "yes", true, false},
    };
    for (const Case& c : cases) {
        Env env;
        // An unset case adds no key at all, which is not the same input as "".
        if (c.prefix) env.values["ORVEL_STREAM_FORCED_PREFIX"] = *c.prefix;
        if (c.final_) env.values["ORVEL_STREAM_FORCED_FINAL"] = *c.final_;
        const EngineSettingsLoad loaded = env.load();
        ASSERT_TRUE(loaded.settings);
        EXPECT_EQ(loaded.settings->forcedPrefixEnabled, c.prefixOn) << c.prefix.value_or("<unset>");
        EXPECT_EQ(loaded.settings->forcedPrefixOnFinal, c.finalOn) << c.final_.value_or("<unset>");
    }
}

TEST(EngineSettings, UnparsableNumbersRefuseToStartNamingTheVariable) {
    // "8765.0" fails for not being an integer, 70000 for exceeding the highest port, 65535. An
    // empty cache size is refused too, not replaced by the default.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ORVEL_ENGINE_PORT", "eighty"},      {"ORVEL_ENGINE_PORT", "8765.0"},   {"ORVEL_ENGINE_PORT", "70000"},
        {"ORVEL_MLX_CACHE_LIMIT_MB", "lots"}, {"ORVEL_POLISH_CACHE_MAX_MB", ""},
    };
    for (const auto& [name, value] : cases) {
        Env env;
        env.values[name] = value;
        const EngineSettingsLoad loaded = env.load();
        EXPECT_FALSE(loaded.settings) << name << "=" << value;
        EXPECT_NE(loaded.error.find(name), std::string::npos) << loaded.error;
    }
}

}  // namespace
}  // namespace orvel::engine::service

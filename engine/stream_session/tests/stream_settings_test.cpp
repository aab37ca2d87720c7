#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "engine/stream_session/stream_settings.h"

namespace orvel::streaming {
namespace {

StreamSettingsLoad read_with(std::map<std::string, std::string> env) {
    return read_stream_settings([env](std::string_view name) -> std::optional<std::string> {
        const auto found = env.find(std::string(name));
        if (found == env.end()) return std::nullopt;
        return found->second;
    });
}

TEST(StreamSettings, EmptyEnvironmentGivesTheDefaults) {
    const StreamSettingsLoad load = read_with({});
    ASSERT_TRUE(load.settings);
    const StreamSettings& s = *load.settings;
    EXPECT_EQ(s.window_seconds, 30.0);
    EXPECT_EQ(s.agreement_n, 2);
    EXPECT_EQ(s.commit_lag_units, 4);
    EXPECT_EQ(s.forced_prefix_margin_units, 0);
    EXPECT_TRUE(s.edge_born_mark_waits_for_the_hold);
    EXPECT_EQ(s.partial_min_new_seconds, 4.0);
    EXPECT_EQ(s.partial_min_new_seconds_first, 1.0);
    EXPECT_EQ(s.script_flip_han_fraction, 0.6);
    EXPECT_EQ(s.script_flip_latin_fraction, 0.10);
    EXPECT_EQ(s.script_flip_min_chars, 10);
    EXPECT_EQ(s.flip_tail_min_han_chars, 4);
    EXPECT_EQ(s.flip_diff_pure_min_han_chars, 3);
    EXPECT_EQ(s.flip_tail_min_latin_words, 12);
    EXPECT_EQ(s.head_latin_min_seconds, 6.0);
    EXPECT_FALSE(s.head_guard_on);
    EXPECT_EQ(s.flip_fold_min_matches, 3);
    EXPECT_TRUE(load.notes.empty());
}

TEST(StreamSettings, ReadsSuppliedNumbersWithSurroundingBlanks) {
    const StreamSettingsLoad load = read_with({{"ORVEL_STREAM_WINDOW_SECONDS", "45"},
                                               {"ORVEL_STREAM_COMMIT_LAG_UNITS", " 10 "},
                                               {"ORVEL_STREAM_SCRIPT_FLIP_HAN_FRACTION", "+.75"},
                                               {"ORVEL_STREAM_HEAD_LATIN_MIN_SECONDS", "1e1"},
                                               {"ORVEL_STREAM_FORCED_MARGIN_UNITS", "-2"}});
    ASSERT_TRUE(load.settings) << load.error;
    EXPECT_EQ(load.settings->window_seconds, 45.0);
    EXPECT_EQ(load.settings->commit_lag_units, 10);
    EXPECT_EQ(load.settings->script_flip_han_fraction, 0.75);
    EXPECT_EQ(load.settings->head_latin_min_seconds, 10.0);
    EXPECT_EQ(load.settings->forced_prefix_margin_units, -2);
}

TEST(StreamSettings, AValueThatDoesNotParseRefusesTheLoadAndNamesIt) {
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"ORVEL_STREAM_WINDOW_SECONDS", "thirty"}, {"ORVEL_STREAM_WINDOW_SECONDS", "nan"},
        {"ORVEL_STREAM_FLIP_FOLD_MIN_MATCHES", "3x"}, {"ORVEL_STREAM_FORCED_MARGIN_UNITS", "99999999999"},
        {"ORVEL_STREAM_SCRIPT_FLIP_MIN_CHARS", "+-4"},
    };
    for (const auto& c : cases) {
        const StreamSettingsLoad load = read_with({{c.name, c.value}});
        EXPECT_FALSE(load.settings) << c.name << "=" << c.value;
        EXPECT_NE(load.error.find(c.name), std::string::npos) << load.error;
    }
}

// The application passes the stored agreement count and commit lag as they stand: one the engine
// cannot read falls back to its default with a note, so a bad stored value cannot stop every start.
TEST(StreamSettings, AStoredValueThatDoesNotParseFallsBackToItsDefaultWithANote) {
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"ORVEL_STREAM_AGREEMENT_N", "3000000000"}, {"ORVEL_STREAM_AGREEMENT_N", "2.0"},
        {"ORVEL_STREAM_AGREEMENT_N", ""},           {"ORVEL_STREAM_COMMIT_LAG_UNITS", "99999999999"},
        {"ORVEL_STREAM_COMMIT_LAG_UNITS", "+-4"},
    };
    for (const auto& c : cases) {
        const StreamSettingsLoad load = read_with({{c.name, c.value}});
        ASSERT_TRUE(load.settings) << c.name << "=" << c.value << ": " << load.error;
        EXPECT_EQ(load.settings->agreement_n, 2);
        EXPECT_EQ(load.settings->commit_lag_units, 4);
        ASSERT_EQ(load.notes.size(), 1u);
        EXPECT_EQ(load.notes[0], std::string("stream settings: ") + c.name + ": not a whole number: '" + c.value +
                                     "'; using the default");
    }
}

TEST(StreamSettings, SwitchesNeverFail) {
    for (const char* value : {"0", "", "yes", "true", " 1"}) {
        const auto load = read_with({{"ORVEL_STREAM_EDGE_BORN_MARK_WAITS", value}});
        ASSERT_TRUE(load.settings);
        EXPECT_FALSE(load.settings->edge_born_mark_waits_for_the_hold) << "'" << value << "'";
    }
    EXPECT_TRUE(read_with({{"ORVEL_STREAM_EDGE_BORN_MARK_WAITS", "1"}}).settings->edge_born_mark_waits_for_the_hold);

    const struct {
        const char* value;
        bool on;
    } languages[] = {{"zh", true}, {"  ZH \n", true}, {"\xE3\x80\x80zh", true}, {"zh-Hans", false},
                     {"zh-CN", false}, {"en", false}, {"", false}};
    for (const auto& c : languages) {
        const auto load = read_with({{"ORVEL_FIRST_SPOKEN_LANGUAGE", c.value}});
        EXPECT_EQ(load.settings->head_guard_on, c.on) << "'" << c.value << "'";
    }
}

TEST(StreamSettings, ValuesThatWouldSwitchRulesOffAreRaisedWithOneNoteEach) {
    const StreamSettingsLoad load = read_with({{"ORVEL_STREAM_AGREEMENT_N", "0"},
                                               {"ORVEL_STREAM_COMMIT_LAG_UNITS", "-3"},
                                               {"ORVEL_STREAM_FLIP_FOLD_MIN_MATCHES", "0"}});
    ASSERT_TRUE(load.settings);
    EXPECT_EQ(load.settings->agreement_n, 1);
    EXPECT_EQ(load.settings->commit_lag_units, 0);
    EXPECT_EQ(load.settings->flip_fold_min_matches, 1);
    ASSERT_EQ(load.notes.size(), 3u);
    EXPECT_EQ(load.notes[0], "stream settings: ORVEL_STREAM_AGREEMENT_N=0 is below 1; using 1");
    EXPECT_EQ(load.notes[1], "stream settings: ORVEL_STREAM_COMMIT_LAG_UNITS=-3 is below 0; using 0");
}

// The process-wide load runs once, so each case runs in a fresh child process with its own environment.
TEST(StreamSettingsDeathTest, TheProcessLoadRefusesABadValueAndRaisesALowOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("ORVEL_STREAM_WINDOW_SECONDS", "thirty", 1);
            const auto error = load_stream_settings();
            std::exit(error && error->find("ORVEL_STREAM_WINDOW_SECONDS") != std::string::npos ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
            setenv("ORVEL_STREAM_AGREEMENT_N", "0", 1);
            setenv("ORVEL_STREAM_HEAD_LATIN_MIN_SECONDS", "8", 1);
            const bool loaded = !load_stream_settings();
            std::exit(loaded && stream_settings().agreement_n == 1 && HEAD_LATIN_MIN_SECONDS() == 8.0 ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace orvel::streaming

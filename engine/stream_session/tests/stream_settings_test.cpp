/*
 * Checks how stream settings are built from environment variables, through two routes. Most cases
 * give readStreamSettings a lookup over an in-memory map, so the real environment is not touched,
 * and then inspect the settings, the error and the notes it returns. The death tests instead set
 * real variables and go through loadStreamSettings and the process-wide accessors. Together they
 * pin three outcomes for a bad value: the load is refused, the default is used with a note, or a
 * low number is raised with a note.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "engine/stream_session/stream_settings.h"

namespace orvel::engine::stream_session {
namespace {

// The lookup keeps its own copy of the map. A name missing from the map gives nullopt, while a
// name mapped to "" gives an empty string, so cases can tell unset from set but empty.
StreamSettingsLoad readWith(std::map<std::string, std::string> env) {
    return readStreamSettings([env](std::string_view name) -> std::optional<std::string> {
        const auto found = env.find(std::string(name));
        if (found == env.end()) return std::nullopt;
        return found->second;
    });
}

TEST(StreamSettings, EmptyEnvironmentGivesTheDefaults) {
    const StreamSettingsLoad load = readWith({});
    // ASSERT stops the test here if the load was refused; the reference below would otherwise be
    // bound to an empty result.
    ASSERT_TRUE(load.settings);
    const StreamSettings& s = *load.settings;
    EXPECT_EQ(s.window_seconds, 30.0);
    EXPECT_EQ(s.agreementN, 2);
    EXPECT_EQ(s.commitLagUnits, 4);
    EXPECT_EQ(s.forcedPrefixMarginUnits, 0);
    EXPECT_TRUE(s.edgeBornMarkWaitsForTheHold);
    EXPECT_EQ(s.partialMinNewSeconds, 4.0);
    EXPECT_EQ(s.partialMinNewSecondsFirst, 1.0);
    EXPECT_EQ(s.scriptFlipHanFraction, 0.6);
    EXPECT_EQ(s.scriptFlipLatinFraction, 0.10);
    EXPECT_EQ(s.scriptFlipMinChars, 10);
    EXPECT_EQ(s.flipTailMinHanChars, 4);
    EXPECT_EQ(s.flipDiffPureMinHanChars, 3);
    EXPECT_EQ(s.flipTailMinLatinWords, 12);
    EXPECT_EQ(s.headLatinMinSeconds, 6.0);
    EXPECT_FALSE(s.headGuardOn);
    EXPECT_EQ(s.flipFoldMinMatches, 3);
    EXPECT_TRUE(load.notes.empty());
}

// Blanks around a number are dropped, so " 10 " gives 10. Fractions may have a plus sign, no
// leading zero or an exponent: "+.75" is 0.75 and "1e1" is 10. The forced margin keeps a negative
// value, -2, where a negative commit lag is raised to 0.
TEST(StreamSettings, ReadsSuppliedNumbersWithSurroundingBlanks) {
    const StreamSettingsLoad load = readWith({{"ORVEL_STREAM_WINDOW_SECONDS", "45"},
                                              {"ORVEL_STREAM_COMMIT_LAG_UNITS", " 10 "},
                                              {"ORVEL_STREAM_SCRIPT_FLIP_HAN_FRACTION", "+.75"},
                                              {"ORVEL_STREAM_HEAD_LATIN_MIN_SECONDS", "1e1"},
                                              {"ORVEL_STREAM_FORCED_MARGIN_UNITS", "-2"}});
    ASSERT_TRUE(load.settings) << load.error;
    EXPECT_EQ(load.settings->window_seconds, 45.0);
    EXPECT_EQ(load.settings->commitLagUnits, 10);
    EXPECT_EQ(load.settings->scriptFlipHanFraction, 0.75);
    EXPECT_EQ(load.settings->headLatinMinSeconds, 10.0);
    EXPECT_EQ(load.settings->forcedPrefixMarginUnits, -2);
}

// Numbers must parse in full and fit: "3x" has a trailing letter, 99999999999 is beyond a 32-bit
// int, and "+-4" has two signs. "nan" is refused too, although C's own number parsing accepts it.
TEST(StreamSettings, AValueThatDoesNotParseRefusesTheLoadAndNamesIt) {
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"ORVEL_STREAM_WINDOW_SECONDS", "thirty"},     {"ORVEL_STREAM_WINDOW_SECONDS", "nan"},
        {"ORVEL_STREAM_FLIP_FOLD_MIN_MATCHES", "3x"},  {"ORVEL_STREAM_FORCED_MARGIN_UNITS", "99999999999"},
        {"ORVEL_STREAM_SCRIPT_FLIP_MIN_CHARS", "+-4"},
    };
    for (const auto& c : cases) {
        // Each case sets a single variable, so the name found in the error can only come from that
        // one.
        const StreamSettingsLoad load = readWith({{c.name, c.value}});
        EXPECT_FALSE(load.settings) << c.name << "=" << c.value;
        EXPECT_NE(load.error.find(c.name), std::string::npos) << load.error;
    }
}

// The application passes the stored agreement count and commit lag as they stand: one the engine
// cannot read falls back to its default with a note, so a bad stored value cannot stop every start.
TEST(StreamSettings, AStoredValueThatDoesNotParseFallsBackToItsDefaultWithANote) {
    // 3000000000 is just past the 32-bit limit of 2147483647, and "2.0" is refused because a count
    // takes no decimal point. An empty value counts as set, so it earns a note where an unset
    // variable gives none.
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"ORVEL_STREAM_AGREEMENT_N", "3000000000"}, {"ORVEL_STREAM_AGREEMENT_N", "2.0"},
        {"ORVEL_STREAM_AGREEMENT_N", ""},           {"ORVEL_STREAM_COMMIT_LAG_UNITS", "99999999999"},
        {"ORVEL_STREAM_COMMIT_LAG_UNITS", "+-4"},
    };
    for (const auto& c : cases) {
        const StreamSettingsLoad load = readWith({{c.name, c.value}});
        ASSERT_TRUE(load.settings) << c.name << "=" << c.value << ": " << load.error;
        // Both fields are checked in every case: the bad one must return to its default and the
        // other must not be disturbed.
        EXPECT_EQ(load.settings->agreementN, 2);
        EXPECT_EQ(load.settings->commitLagUnits, 4);
        ASSERT_EQ(load.notes.size(), 1u);
        EXPECT_EQ(load.notes[0], std::string("stream settings: ") + c.name + ": not a whole number: '" + c.value +
                                     "'; using the default");
    }
}

// The edge-born switch is on when unset, and of the values tried here only an exact "1" keeps it
// on. Blanks are not trimmed as they are for numbers, so " 1" turns it off.
TEST(StreamSettings, SwitchesNeverFail) {
    for (const char* value : {"0", "", "yes", "true", " 1"}) {
        const auto load = readWith({{"ORVEL_STREAM_EDGE_BORN_MARK_WAITS", value}});
        ASSERT_TRUE(load.settings);
        EXPECT_FALSE(load.settings->edgeBornMarkWaitsForTheHold) << "'" << value << "'";
    }
    EXPECT_TRUE(readWith({{"ORVEL_STREAM_EDGE_BORN_MARK_WAITS", "1"}}).settings->edgeBornMarkWaitsForTheHold);

    // The language is compared after trimming and without regard to case, so "  ZH \n" matches.
    // The three bytes before one "zh" are U+3000, the ideographic space, which is trimmed as well.
    // Longer tags such as "zh-CN" do not match.
    const struct {
        const char* value;
        bool on;
    } languages[] = {{"zh", true},  {"  ZH \n", true}, {"\xE3\x80\x80zh", true}, {"zh-Hans", false}, {"zh-CN", false},
                     {"en", false}, {"", false}};
    for (const auto& c : languages) {
        const auto load = readWith({{"ORVEL_FIRST_SPOKEN_LANGUAGE", c.value}});
        EXPECT_EQ(load.settings->headGuardOn, c.on) << "'" << c.value << "'";
    }
}

// These values parse but lie below their minimum, so the load succeeds with the minimum in place:
// 0 becomes 1 for the agreement count, -3 becomes 0 for the lag.
TEST(StreamSettings, ValuesThatWouldSwitchRulesOffAreRaisedWithOneNoteEach) {
    const StreamSettingsLoad load = readWith({{"ORVEL_STREAM_AGREEMENT_N", "0"},
                                              {"ORVEL_STREAM_COMMIT_LAG_UNITS", "-3"},
                                              {"ORVEL_STREAM_FLIP_FOLD_MIN_MATCHES", "0"}});
    ASSERT_TRUE(load.settings);
    EXPECT_EQ(load.settings->agreementN, 1);
    EXPECT_EQ(load.settings->commitLagUnits, 0);
    EXPECT_EQ(load.settings->flipFoldMinMatches, 1);
    ASSERT_EQ(load.notes.size(), 3u);
    EXPECT_EQ(load.notes[0], "stream settings: ORVEL_STREAM_AGREEMENT_N=0 is below 1; using 1");
    EXPECT_EQ(load.notes[1], "stream settings: ORVEL_STREAM_COMMIT_LAG_UNITS=-3 is below 0; using 0");
}

// The process-wide load runs once, so each case runs in a fresh child process with its own environment.
TEST(StreamSettingsDeathTest, TheProcessLoadRefusesABadValueAndRaisesALowOne) {
    // The threadsafe style runs the test binary again for each child instead of only forking, so
    // no earlier load in the parent is carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 7 means the check held and 1 that it did not. The variables are set in the child
    // only, so they never reach the parent or the next case.
    EXPECT_EXIT(
        {
            setenv("ORVEL_STREAM_WINDOW_SECONDS", "thirty", 1);
            const auto error = loadStreamSettings();
            std::exit(error && error->find("ORVEL_STREAM_WINDOW_SECONDS") != std::string::npos ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
    // loadStreamSettings returns an error when it fails, so an empty result means loaded. The
    // accessors are read only after that: the count shows 0 raised to 1, and the head minimum
    // shows 8 in place of the default 6.
    EXPECT_EXIT(
        {
            setenv("ORVEL_STREAM_AGREEMENT_N", "0", 1);
            setenv("ORVEL_STREAM_HEAD_LATIN_MIN_SECONDS", "8", 1);
            const bool loaded = !loadStreamSettings();
            std::exit(loaded && streamSettings().agreementN == 1 && HEAD_LATIN_MIN_SECONDS() == 8.0 ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace orvel::engine::stream_session

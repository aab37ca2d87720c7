/*
 * Checks the two reasons for not polishing at all: the dictation is too short, or the application
 * in front is on the user's exclusion list. The short rule takes each setting from the
 * application's own values, then from the legacy ones, then from the registered defaults. The
 * exclusion list is stored as JSON bytes, and the last test covers which running applications are
 * offered for it.
 */
#include "app/polish/polish_skip_rules.h"

#include <gtest/gtest.h>

namespace orvel::polish {
namespace {

using Gate = ShortPolishGate;

TEST(ShortPolishGate, ResolvesEachKeyThroughOwnLegacyAndRegistered) {
    struct Case {
        std::optional<runtime::SettingsDictionary> own;
        std::optional<runtime::SettingsDictionary> legacy;
        Gate::Settings expected;
    };
    // Each key falls through separately: in the last case the skip flag is the application's own
    // while the threshold 6 is legacy. Zero and negative thresholds count as unset, and so does
    // the string "7", which lets the legacy 5 through.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {true, 3}},
        {runtime::SettingsDictionary{{"ShortEnhancementWordThreshold", 0}}, std::nullopt, {true, 3}},
        {runtime::SettingsDictionary{{"ShortEnhancementWordThreshold", -2}}, std::nullopt, {true, 3}},
        {runtime::SettingsDictionary{{"ShortEnhancementWordThreshold", 1}}, std::nullopt, {true, 1}},
        {runtime::SettingsDictionary{}, runtime::SettingsDictionary{{"SkipShortEnhancement", false}}, {false, 3}},
        {runtime::SettingsDictionary{{"ShortEnhancementWordThreshold", "7"}},
         runtime::SettingsDictionary{{"ShortEnhancementWordThreshold", 5}},
         {true, 5}},
        {runtime::SettingsDictionary{{"SkipShortEnhancement", true}},
         runtime::SettingsDictionary{{"SkipShortEnhancement", false}, {"ShortEnhancementWordThreshold", 6}},
         {true, 6}},
    };
    for (const auto& c : cases) EXPECT_EQ(Gate::resolve(c.own, c.legacy, true, 3), c.expected);
}

TEST(ShortPolishGate, CountsWordTokensOfThePreparedText) {
    EXPECT_TRUE(Gate::isTooShort({true, 3}, "ok thanks bye"));
    EXPECT_FALSE(Gate::isTooShort({true, 3}, "ok thanks bye now"));
    EXPECT_FALSE(Gate::isTooShort({false, 3}, "ok"));
}

TEST(PolishExclusionSettings, StoresAndReadsTheList) {
    runtime::InMemorySettingsStore defaults;
    EXPECT_FALSE(PolishExclusionSettings::isExcluded(std::string("org.gnome.TextEditor"), defaults));
    PolishExclusionSettings::setExcludedApps({{"org.gnome.TextEditor", "Text Editor"}}, defaults);
    EXPECT_TRUE(PolishExclusionSettings::isExcluded(std::string("org.gnome.TextEditor"), defaults));
    // Identifiers are compared exactly, including case. A missing or empty identifier excludes
    // nothing, so polishing continues when the front application is unknown.
    EXPECT_FALSE(PolishExclusionSettings::isExcluded(std::string("org.gnome.texteditor"), defaults));
    EXPECT_FALSE(PolishExclusionSettings::isExcluded(std::nullopt, defaults));
    EXPECT_FALSE(PolishExclusionSettings::isExcluded(std::string(), defaults));
    // Valid JSON with a number where a string belongs. The list reads as empty instead of raising
    // an error.
    const std::string malformed = "[{\"bundleID\":1}]";
    defaults.set("polishExcludedApps", runtime::SettingsData(malformed.begin(), malformed.end()));
    EXPECT_TRUE(PolishExclusionSettings::excludedApps(defaults).empty());
    PolishExclusionSettings::setExcludedApps({}, defaults);
    // Clearing the list stores an empty array and does not remove the key.
    EXPECT_EQ(defaults.dataValue("polishExcludedApps"), runtime::SettingsData({'[', ']'}));
}

TEST(PolishExclusionSettings, OffersRegularRunningApplicationsOnceInNameOrder) {
    // Two entries survive. Dropped are the non-regular one, those without a name or identifier,
    // the second a.app, and the application itself, matched by process 99 or by its identifier.
    // Editor 9 precedes Editor 10 because digits compare as numbers; plain text order would
    // reverse them.
    const std::vector<RunningAppFacts> facts = {
        {10, "b.app", "Editor 10", true},  {11, "a.app", "Editor 9", true},      {12, "a.app", "Second copy", true},
        {13, "c.app", "Panel", false},     {14, "d.app", std::nullopt, true},    {99, "self.app", "Orvel", true},
        {15, std::nullopt, "Loose", true}, {16, "self.app", "Orvel again", true}};
    EXPECT_EQ(PolishExclusionSettings::selectableApps(facts, 99, std::string("self.app")),
              (std::vector<ExcludedApp>{{"a.app", "Editor 9"}, {"b.app", "Editor 10"}}));
}

}  // namespace
}  // namespace orvel::polish

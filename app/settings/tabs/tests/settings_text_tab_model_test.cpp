// The Text tab's model over an in-memory store: what a store opens the tab with, what each control
// writes, and the exclusion list kept in the user's order.
#include <gtest/gtest.h>

#include "app/settings/tabs/settings_text_tab_model.h"

using namespace orvel;
using namespace orvel::settings;
using livedelivery::InputMode;
using livedelivery::StreamingDeliveryPreference;
using livedelivery::StreamingFreshness;
using polish::ExcludedApp;
using polish::RunningAppFacts;

namespace {

// The model gets pointers to both stores and a callback that captures this fixture, so the fixture
// has to outlive each tab made from it. Values that opening should read or rewrite must be set
// before tab() is called.
struct Fixture {
    runtime::InMemorySettingsStore defaults{"com.orvelapp.orvel.shell"};
    runtime::InMemorySettingsStore legacy{"com.orvelapp.orvel"};
    std::vector<RunningAppFacts> running;

    SettingsTextTabModel tab() {
        SettingsTextTabModel::Services services;
        services.defaults = &defaults;
        services.legacy = &legacy;
        services.runningApplications = [this] { return running; };
        services.ownProcessIdentifier = 100;
        services.ownBundleIdentifier = "com.orvelapp.orvel.shell";
        return SettingsTextTabModel(std::move(services));
    }
    std::vector<ExcludedApp> stored() const { return polish::PolishExclusionSettings::excludedApps(defaults); }
};

TEST(SettingsTextTabModel, ALegacyOffGateOpensWithWholeDictationAndIsRewritten) {
    Fixture f;
    // A gate of "off" says two things in one key. Opening splits it into InputMode
    // "wholeDictation" and a gate of "4", so the delay control still has a value to show while
    // streaming is off.
    f.defaults.set("StreamingDeliveryGate", std::string("off"));
    auto tab = f.tab();
    EXPECT_TRUE(tab.isOn(InputMode::wholeDictation));
    EXPECT_FALSE(tab.isOn(InputMode::streaming));
    EXPECT_FALSE(tab.streamingOptionsEnabled());
    EXPECT_EQ(tab.streamingGate(), StreamingDeliveryPreference::afterFourSeconds);
    EXPECT_EQ(f.defaults.stringValue("InputMode"), "wholeDictation");
    EXPECT_EQ(f.defaults.stringValue("StreamingDeliveryGate"), "4");
}

TEST(SettingsTextTabModel, UnknownOrMissingValuesShowTheDefaultsAndStayStoredUntilChanged) {
    struct Case {
        std::optional<runtime::SettingsValue> inputMode, gate, agreement;
        InputMode mode;
        StreamingDeliveryPreference shownGate;
        StreamingFreshness shownFreshness;
    };
    // The second row stores three values the model does not know and shows the same as an empty
    // store. Each key falls back by itself: the third row keeps its mode and its eight seconds
    // although its agreement is unusable. The agreement's type counts, as the string "1" reads as
    // balanced and the integer 1 as faster.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, InputMode::streaming, StreamingDeliveryPreference::afterFourSeconds,
         StreamingFreshness::balanced},
        {runtime::SettingsValue(std::string("typing")), runtime::SettingsValue(std::string("7")),
         runtime::SettingsValue(7), InputMode::streaming, StreamingDeliveryPreference::afterFourSeconds,
         StreamingFreshness::balanced},
        {runtime::SettingsValue(std::string("wholeDictation")), runtime::SettingsValue(std::string("8")),
         runtime::SettingsValue(std::string("1")), InputMode::wholeDictation,
         StreamingDeliveryPreference::afterEightSeconds, StreamingFreshness::balanced},
        {runtime::SettingsValue(std::string("streaming")), runtime::SettingsValue(std::string("2")),
         runtime::SettingsValue(1), InputMode::streaming, StreamingDeliveryPreference::afterTwoSeconds,
         StreamingFreshness::faster},
        {std::nullopt, std::nullopt, runtime::SettingsValue(3), InputMode::streaming,
         StreamingDeliveryPreference::afterFourSeconds, StreamingFreshness::moreAccurate},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (c.inputMode) f.defaults.set("InputMode", *c.inputMode);
        if (c.gate) f.defaults.set("StreamingDeliveryGate", *c.gate);
        if (c.agreement) f.defaults.set("StreamingAgreementN", *c.agreement);
        // Taken after the row's values are set and before the tab exists, so the comparison below
        // covers both the opening and the three reads.
        const auto before = f.defaults.storedValues();
        auto tab = f.tab();
        EXPECT_EQ(tab.inputMode(), c.mode);
        EXPECT_EQ(tab.streamingGate(), c.shownGate);
        EXPECT_EQ(tab.freshness(), c.shownFreshness);
        EXPECT_EQ(f.defaults.storedValues(), before) << "showing the tab writes nothing";
    }
}

TEST(SettingsTextTabModel, TheTwoInputSwitchesAreAlwaysOppositeAndWriteTheMode) {
    Fixture f;
    auto tab = f.tab();
    // Both switches are views of the single InputMode key, so turning one off has to choose the
    // other: streaming off stores "wholeDictation", and wholeDictation off stores "streaming"
    // again.
    tab.setSwitch(InputMode::streaming, false);
    EXPECT_TRUE(tab.isOn(InputMode::wholeDictation));
    EXPECT_FALSE(tab.streamingOptionsEnabled());
    EXPECT_EQ(f.defaults.stringValue("InputMode"), "wholeDictation");
    tab.setSwitch(InputMode::wholeDictation, false);
    EXPECT_TRUE(tab.isOn(InputMode::streaming));
    EXPECT_TRUE(tab.streamingOptionsEnabled());
    EXPECT_EQ(f.defaults.stringValue("InputMode"), "streaming");
    tab.setSwitch(InputMode::wholeDictation, true);
    EXPECT_EQ(f.defaults.stringValue("InputMode"), "wholeDictation");
}

TEST(SettingsTextTabModel, PickingADelayOrAFreshnessWritesTheEngineValues) {
    Fixture f;
    // A lag of 9 is stored beforehand so that the 4 expected after each pick can only come from
    // the pick.
    f.defaults.set("StreamingCommitLagUnits", std::int64_t{9});
    auto tab = f.tab();
    tab.selectStreamingGate(StreamingDeliveryPreference::afterSixSeconds);
    EXPECT_EQ(f.defaults.stringValue("StreamingDeliveryGate"), "6");
    // Begins away from balanced, which a store without an agreement already shows, and ends on it,
    // so the 2 has to be written over a stored 3.
    const std::vector<std::pair<StreamingFreshness, std::int64_t>> picks = {
        {StreamingFreshness::faster, 1}, {StreamingFreshness::moreAccurate, 3}, {StreamingFreshness::balanced, 2}};
    for (const auto& [freshness, n] : picks) {
        tab.selectFreshness(freshness);
        EXPECT_EQ(f.defaults.object("StreamingAgreementN"), runtime::SettingsValue(n));
        EXPECT_EQ(f.defaults.object("StreamingCommitLagUnits"), runtime::SettingsValue(std::int64_t{4}));
    }
}

TEST(SettingsTextTabModel, ShortDictationSkipKeepsItsThresholdInRangeAndWritesBothKeys) {
    Fixture f;
    // Reading and writing treat 0 differently: a stored 0 shows as 3, while a 0 set through the
    // control is raised to the lower bound, 1. At the other end 31 comes down to 30.
    f.defaults.set("ShortEnhancementWordThreshold", std::int64_t{0});
    auto tab = f.tab();
    EXPECT_EQ(tab.shortPolish().threshold, 3) << "a stored 0 reads as 3";
    tab.setShortPolishThreshold(0);
    EXPECT_EQ(f.defaults.object("ShortEnhancementWordThreshold"), runtime::SettingsValue(std::int64_t{1}));
    tab.setShortPolishThreshold(31);
    EXPECT_EQ(tab.shortPolish().threshold, 30);
    tab.setShortPolishEnabled(false);
    EXPECT_EQ(f.defaults.boolValue("SkipShortEnhancement"), false);
    EXPECT_EQ(f.defaults.object("ShortEnhancementWordThreshold"), runtime::SettingsValue(std::int64_t{30}))
        << "turning the skip off still writes the threshold";
}

TEST(SettingsTextTabModel, TheExclusionListSortsByNameRemovesByIdentityAndOffersOnlyOthers) {
    Fixture f;
    // Seven processes yield three offers. Process 100 is the application itself, 201 repeats the
    // identity of 200, 500 has no identity to store, and 600 is ruled out by its final false;
    // Chat, Editor 10 and Text Editor remain.
    f.running = {
        {100, "com.orvelapp.orvel.shell", "Orvel", true},  // this process
        {200, "org.gnome.TextEditor", "Text Editor", true},
        {201, "org.gnome.TextEditor", "Text Editor", true},  // a second window of it
        {300, "editor10", "Editor 10", true},
        {400, "chat", "Chat", true},
        {500, std::nullopt, "No Identity", true},
        {600, "panel", "Panel", false},
    };
    auto tab = f.tab();
    EXPECT_TRUE(tab.excludedApps().empty());
    auto offered = tab.appsAvailableToAdd();
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0].name, "Chat");

    tab.add({"editor10", "Editor 10"});
    tab.add({"editor2", "Editor 2"});
    tab.add({"chat", "Chat"});
    // Digits compare as numbers: 2 comes before 10, where a plain character comparison would put
    // "Editor 10" first because '1' is below '2'.
    const std::vector<ExcludedApp> sorted = {{"chat", "Chat"}, {"editor2", "Editor 2"}, {"editor10", "Editor 10"}};
    EXPECT_EQ(tab.excludedApps(), sorted);
    EXPECT_EQ(f.stored(), sorted);
    offered = tab.appsAvailableToAdd();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].bundleID, "org.gnome.TextEditor");

    // This entry shares its identity with the stored one but not its name, and the removal passes
    // a third name. Only the identity is matched, so no chat entry remains.
    tab.add({"chat", "Chat (old name)"});
    tab.remove({"chat", "whatever"});
    const std::vector<ExcludedApp> left = {{"editor2", "Editor 2"}, {"editor10", "Editor 10"}};
    EXPECT_EQ(f.stored(), left) << "every entry of that identity goes";
}

// A window's class or a desktop entry's Name is whatever its program says: the list keeps only what
// a settings backup carries, so every exclusion stored here exports and imports again.
TEST(SettingsTextTabModel, TheExclusionListStoresOnlyWhatABackupCarries) {
    Fixture f;
    const std::string longName = std::string(300, 'n');
    // An overlong identity drops the application from the offers, since a shortened one would be a
    // different identity. A name is adapted instead: the tab becomes a space, and 300 characters
    // are cut to 256.
    f.running = {
        {200, std::string(300, 'i'), "Long Identity", true},
        {300, "org.example.Long", longName, true},
        {400, "org.example.Tab", "Name\twith a tab", true},
    };
    auto tab = f.tab();
    const auto offered = tab.appsAvailableToAdd();
    ASSERT_EQ(offered.size(), 2u) << "an identity past a backup's bound is not offered";
    for (const auto& app : offered) tab.add(app);
    EXPECT_EQ(f.stored(), (std::vector<ExcludedApp>{{"org.example.Tab", "Name with a tab"},
                                                    {"org.example.Long", std::string(256, 'n')}}));
}

TEST(SettingsTextTabModel, AListThatDoesNotDecodeReadsEmptyAndTheNextAddReplacesIt) {
    Fixture f;
    // Well-formed JSON whose bundleID is a number, so it is the decoding into entries that fails,
    // not the parsing.
    const std::string broken = "[{\"bundleID\": 5}]";
    f.defaults.set("polishExcludedApps", runtime::SettingsData(broken.begin(), broken.end()));
    auto tab = f.tab();
    EXPECT_TRUE(tab.excludedApps().empty());
    // The add starts from the empty list the tab read, so the stored bytes are replaced whole and
    // nothing of the broken content survives.
    tab.add({"chat", "Chat"});
    EXPECT_EQ(f.stored(), (std::vector<ExcludedApp>{{"chat", "Chat"}}));
}

TEST(SettingsTextTabModel, ThePolishNoticeShowsOnlyOnceTheEngineSaysItHasNoBackend) {
    Fixture f;
    auto tab = f.tab();
    EXPECT_FALSE(tab.showsPolishNotice()) << "not before the engine answered";
    // The backend has three states here: unanswered, absent and present. Only absent shows the
    // notice, and a later report replaces an earlier one.
    tab.polishBackendReported(false);
    EXPECT_TRUE(tab.showsPolishNotice());
    tab.polishBackendReported(true);
    EXPECT_FALSE(tab.showsPolishNotice());
}

}  // namespace

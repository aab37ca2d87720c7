// The settings window's state: groups by raw value, the tab made afresh only for another group,
// the notices page over the General tab, and the hover highlight whatever order enter and exit
// events arrive in.
#include <gtest/gtest.h>

#include "app/settings/settings_window_state.h"

namespace orvel::settings {
namespace {

TEST(SettingsWindowState, GroupsComeFromExactlyTheirRawValues) {
    for (SettingsGroup group : kSettingsGroups) EXPECT_EQ(settingsGroup(rawValue(group)), group);
    for (const char* raw : {"", "General", "general ", "privacy", "personalisation"})
        EXPECT_EQ(settingsGroup(raw), std::nullopt) << raw;
    EXPECT_EQ(title(kSettingsGroups.front()), "Personalization");
    EXPECT_EQ(title(kSettingsGroups.back()), "General");
}

TEST(SettingsWindowState, OpensOnPersonalizationAndReplacesTheTabOnlyForAnotherGroup) {
    SettingsWindowState state;
    EXPECT_EQ(state.selection(), SettingsGroup::personalization);
    EXPECT_FALSE(state.isShowingNotices());
    EXPECT_EQ(state.headerTitle(), "Personalization");

    EXPECT_TRUE(state.select(SettingsGroup::general));
    state.showNotices();
    EXPECT_EQ(state.headerTitle(), "Open Source Licenses");
    // A click on General itself closes the notices and keeps the tab as it was.
    EXPECT_FALSE(state.select(SettingsGroup::general));
    EXPECT_FALSE(state.isShowingNotices());

    state.showNotices();
    state.back();
    EXPECT_EQ(state.selection(), SettingsGroup::general);
    EXPECT_FALSE(state.isShowingNotices());

    state.showNotices();
    EXPECT_TRUE(state.select(SettingsGroup::audio));
    EXPECT_FALSE(state.isShowingNotices());
    EXPECT_EQ(state.headerTitle(), "Audio");
}

TEST(SettingsWindowState, HoverFollowsTheRowUnderThePointerInEitherEventOrder) {
    using Fill = SettingsWindowState::RowFill;
    SettingsWindowState state;
    // Shortcuts to Audio with the exit of Shortcuts arriving late: Audio stays highlighted.
    state.pointerEntered(SettingsGroup::shortcuts);
    state.pointerEntered(SettingsGroup::audio);
    state.pointerExited(SettingsGroup::shortcuts);
    EXPECT_EQ(state.hoveredGroup(), SettingsGroup::audio);
    EXPECT_EQ(state.fill(SettingsGroup::audio), Fill::hover);
    EXPECT_EQ(state.fill(SettingsGroup::shortcuts), Fill::none);
    // The selected row keeps the selected fill under the pointer.
    state.pointerEntered(SettingsGroup::personalization);
    EXPECT_EQ(state.fill(SettingsGroup::personalization), Fill::selected);
    state.pointerExited(SettingsGroup::audio);
    EXPECT_EQ(state.hoveredGroup(), SettingsGroup::personalization);
    state.pointerExited(SettingsGroup::personalization);
    EXPECT_EQ(state.hoveredGroup(), std::nullopt);
    for (SettingsGroup group : kSettingsGroups) EXPECT_NE(state.fill(group), Fill::hover) << rawValue(group);
}

}  // namespace
}  // namespace orvel::settings

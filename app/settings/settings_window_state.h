// What the settings window shows: the five groups of its sidebar and the window's view state (the
// selected group, the row under the pointer, the notices page). The window writes no preference:
// nothing here is stored, so every opening starts on Personalization.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::settings {

enum class SettingsGroup { personalization, shortcuts, audio, text, general };

inline constexpr std::array<SettingsGroup, 5> kSettingsGroups = {SettingsGroup::personalization,
                                                                 SettingsGroup::shortcuts, SettingsGroup::audio,
                                                                 SettingsGroup::text, SettingsGroup::general};

const char* rawValue(SettingsGroup group);
std::optional<SettingsGroup> settingsGroup(std::string_view raw);
std::string title(SettingsGroup group);
// The icon name the sidebar draws for the group.
const char* iconName(SettingsGroup group);

class SettingsWindowState {
public:
    SettingsGroup selection() const { return selection_; }
    const std::optional<SettingsGroup>& hoveredGroup() const { return hovered_; }
    bool isShowingNotices() const { return showingNotices_; }

    // A click on a sidebar row. True when the group's tab must be made afresh (a different group);
    // a click on the shown group only closes the notices page and keeps the tab as it was.
    bool select(SettingsGroup group);
    void pointerEntered(SettingsGroup group) { hovered_ = group; }
    // Moving from one row to the next may deliver the exit after the next row's enter: only the
    // row still hovered clears the highlight.
    void pointerExited(SettingsGroup group);
    // The General tab's "Open Source Licenses"; the tab stays alive underneath.
    void showNotices() { showingNotices_ = true; }
    void back() { showingNotices_ = false; }

    // The header's title: the notices page's while it is shown, else the selected group's.
    std::string headerTitle() const;
    // Which fill a sidebar row draws: the selected fill wins over the hover fill.
    enum class RowFill { none, hover, selected };
    RowFill fill(SettingsGroup group) const;

private:
    SettingsGroup selection_ = SettingsGroup::personalization;
    std::optional<SettingsGroup> hovered_;
    bool showingNotices_ = false;
};

}  // namespace orvel::settings

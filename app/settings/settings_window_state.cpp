/*
 * Maps each sidebar group to its raw name, title and icon, and updates the window's state when a
 * row is clicked or the pointer leaves it. The switches have no default branch, so a compiler that
 * warns about unhandled enum values can point at a group that was added without its texts. The
 * header title and the row fills are worked out from the state on each call, not stored.
 */
#include "app/settings/settings_window_state.h"
#include "app/text/interface_text.h"

namespace orvel::settings {

const char* rawValue(SettingsGroup group) {
    switch (group) {
        case SettingsGroup::personalization: return "personalization";
        case SettingsGroup::shortcuts: return "shortcuts";
        case SettingsGroup::audio: return "audio";
        case SettingsGroup::text: return "text";
        case SettingsGroup::general: return "general";
    }
    return "personalization";
}

// Matches exactly, case included: "audio" gives the audio group, while "Audio" or an empty text
// gives none.
std::optional<SettingsGroup> settingsGroup(std::string_view raw) {
    for (SettingsGroup group : kSettingsGroups)
        if (raw == rawValue(group)) return group;
    return std::nullopt;
}

std::string title(SettingsGroup group) {
    switch (group) {
        case SettingsGroup::personalization: return text::tx("Personalization");
        case SettingsGroup::shortcuts: return text::tx("Shortcuts");
        case SettingsGroup::audio: return text::tx("Audio");
        case SettingsGroup::text: return text::tx("Text");
        case SettingsGroup::general: return text::tx("General");
    }
    return {};
}

const char* iconName(SettingsGroup group) {
    switch (group) {
        case SettingsGroup::personalization: return "person.crop.circle";
        case SettingsGroup::shortcuts: return "keyboard";
        case SettingsGroup::audio: return "waveform";
        case SettingsGroup::text: return "textformat";
        case SettingsGroup::general: return "slider.horizontal.3";
    }
    return "";
}

bool SettingsWindowState::select(SettingsGroup group) {
    // Cleared before the comparison, so the early return for the group already selected still
    // closes the notices page.
    showingNotices_ = false;
    if (group == selection_) return false;
    selection_ = group;
    return true;
}

void SettingsWindowState::pointerExited(SettingsGroup group) {
    if (hovered_ == group) hovered_.reset();
}

std::string SettingsWindowState::headerTitle() const {
    return showingNotices_ ? text::tx("Open Source Licenses") : title(selection_);
}

SettingsWindowState::RowFill SettingsWindowState::fill(SettingsGroup group) const {
    if (group == selection_) return RowFill::selected;
    // With no row hovered the optional is empty and equals no group.
    if (group == hovered_) return RowFill::hover;
    return RowFill::none;
}

}  // namespace orvel::settings

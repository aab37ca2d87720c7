/*
 * Gives each sidebar page its stored name, title and icon, and keeps the selected page. The
 * constructor turns the stored name back into a page and takes it only if it is listed; after
 * that, setSelection() makes the changes.
 */
#include "app/mainwindow/shell_navigation.h"
#include "app/text/interface_text.h"
#include "app/preferences/settings_keys.h"

#include <algorithm>

namespace orvel::mainwindow {

const char* rawValue(ShellSidebarItem item) {
    switch (item) {
        case ShellSidebarItem::home: return "home";
        case ShellSidebarItem::history: return "history";
        case ShellSidebarItem::dictionary: return "dictionary";
    }
    // Reached only by a value outside the enum; with no default case, compilers can warn about a
    // page left out above.
    return "home";
}

std::optional<ShellSidebarItem> sidebarItem(std::string_view raw) {
    // Compares against rawValue() itself, so the two directions cannot disagree. A page missing
    // from kAllSidebarItems would not be restored.
    for (ShellSidebarItem item : kAllSidebarItems)
        if (raw == rawValue(item)) return item;
    return std::nullopt;
}

std::string title(ShellSidebarItem item) {
    switch (item) {
        case ShellSidebarItem::home: return text::tx("Home");
        case ShellSidebarItem::history: return text::tx("History");
        case ShellSidebarItem::dictionary: return text::tx("Dictionary");
    }
    return text::tx("Home");
}

const char* iconName(ShellSidebarItem item) {
    switch (item) {
        case ShellSidebarItem::home: return "house";
        case ShellSidebarItem::history: return "clock";
        case ShellSidebarItem::dictionary: return "character.book.closed";
    }
    return "house";
}

ShellNavigationState::ShellNavigationState(runtime::SettingsStore& defaults, std::vector<ShellSidebarItem> pages)
    : defaults_(defaults), pages_(std::move(pages)) {
    // Ensures at least one page, the one selection_ starts on.
    if (pages_.empty()) pages_.push_back(ShellSidebarItem::home);
    const auto stored = sidebarItem(preferences::SettingsKeys::stringValue(defaults_, kSelectionKey));
    if (stored && std::find(pages_.begin(), pages_.end(), *stored) != pages_.end()) selection_ = *stored;
}

void ShellNavigationState::setSelection(ShellSidebarItem item) {
    if (item == selection_) return;
    if (std::find(pages_.begin(), pages_.end(), item) == pages_.end()) return;
    // Set before the observer runs, so an observer that calls back with the same page returns at
    // the first check.
    selection_ = item;
    defaults_.set(kSelectionKey, std::string(rawValue(item)));
    if (observer_) observer_(item);
}

}  // namespace orvel::mainwindow

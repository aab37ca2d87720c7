// The main window's pages in the sidebar and the selection that survives restarts. Only the pages
// that exist are listed: a page plugs in by being named in the window's page list, and a stored
// choice of a page that is not there (yet) opens Home without being overwritten.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/settings_store.h"

namespace orvel::mainwindow {

enum class ShellSidebarItem { home, history, dictionary };

inline constexpr ShellSidebarItem kAllSidebarItems[] = {ShellSidebarItem::home, ShellSidebarItem::history,
                                                        ShellSidebarItem::dictionary};

const char* rawValue(ShellSidebarItem item);
std::optional<ShellSidebarItem> sidebarItem(std::string_view raw);  // exact, case-sensitive
std::string title(ShellSidebarItem item);
// The row icon's name in the shipped icon table.
const char* iconName(ShellSidebarItem item);

class ShellNavigationState {
public:
    static constexpr const char* kSelectionKey = "shell.sidebar.selection";

    // `pages`: the items the window shows, in sidebar order (Home first).
    ShellNavigationState(runtime::SettingsStore& defaults, std::vector<ShellSidebarItem> pages);

    const std::vector<ShellSidebarItem>& pages() const { return pages_; }
    ShellSidebarItem selection() const { return selection_; }
    // Stores the raw value at once when it differs from the current selection; the same value, or
    // a page that is not listed, stores nothing.
    void setSelection(ShellSidebarItem item);
    void onChange(std::function<void(ShellSidebarItem)> observer) { observer_ = std::move(observer); }

private:
    runtime::SettingsStore& defaults_;
    std::vector<ShellSidebarItem> pages_;
    ShellSidebarItem selection_ = ShellSidebarItem::home;
    std::function<void(ShellSidebarItem)> observer_;
};

}  // namespace orvel::mainwindow

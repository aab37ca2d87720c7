// The sidebar selection that survives restarts.
#include <gtest/gtest.h>

#include "app/mainwindow/shell_navigation.h"

namespace orvel::mainwindow {
namespace {

// The full set of pages. The last test passes a shorter list instead, to see how a page left out
// of it is treated.
const std::vector<ShellSidebarItem> kAllPages = {ShellSidebarItem::home, ShellSidebarItem::history,
                                                 ShellSidebarItem::dictionary};

TEST(ShellNavigationStateTest, StartsFromTheStoredChoice) {
    struct Case {
        std::optional<std::string> stored;
        ShellSidebarItem expected;
    };
    // The first two rows differ only in the store: nullopt leaves the key absent, while an empty
    // string is a stored value. Both start at home, as does "garden", which names no page.
    const Case cases[] = {
        {std::nullopt, ShellSidebarItem::home}, {"", ShellSidebarItem::home},
        {"Home", ShellSidebarItem::home},       {"garden", ShellSidebarItem::home},
        {"history", ShellSidebarItem::history}, {"dictionary", ShellSidebarItem::dictionary},
    };
    for (const Case& c : cases) {
        runtime::InMemorySettingsStore defaults;
        if (c.stored) defaults.set(ShellNavigationState::kSelectionKey, *c.stored);
        ShellNavigationState state(defaults, kAllPages);
        EXPECT_EQ(state.selection(), c.expected) << c.stored.value_or("(none)");
        // In the nullopt row the key starts absent, so a constructor that saved its home fallback
        // would fail here.
        EXPECT_EQ(defaults.hasStoredValue(ShellNavigationState::kSelectionKey), c.stored.has_value())
            << "reading writes nothing";
    }
}

TEST(ShellNavigationStateTest, WritesOnlyRealChanges) {
    runtime::InMemorySettingsStore defaults;
    int writes = 0;
    // Registered before the state is built, so a write made during construction would be counted
    // too.
    defaults.addObserver([&](const std::string&) { ++writes; });
    ShellNavigationState state(defaults, kAllPages);
    std::vector<ShellSidebarItem> seen;
    state.onChange([&](ShellSidebarItem item) { seen.push_back(item); });
    // Home is already selected because the store is empty.
    state.setSelection(ShellSidebarItem::home);
    EXPECT_EQ(writes, 0) << "reselecting writes nothing";
    state.setSelection(ShellSidebarItem::history);
    EXPECT_EQ(defaults.stringValue(ShellNavigationState::kSelectionKey), "history");
    state.setSelection(ShellSidebarItem::history);
    EXPECT_EQ(writes, 1);
    // Three calls (home, history, history) give one notification, since only the second changes
    // the selection.
    EXPECT_EQ(seen, std::vector{ShellSidebarItem::history});
    EXPECT_EQ(ShellNavigationState(defaults, kAllPages).selection(), ShellSidebarItem::history)
        << "a restart restores it";
}

TEST(ShellNavigationStateTest, PagesNotYetBuiltAreNeitherShownNorOverwritten) {
    runtime::InMemorySettingsStore defaults;
    defaults.set(ShellNavigationState::kSelectionKey, "dictionary");
    // Dictionary is missing from this list, so the selection falls back to home while the stored
    // "dictionary" stays.
    ShellNavigationState state(defaults, {ShellSidebarItem::home});
    EXPECT_EQ(state.selection(), ShellSidebarItem::home);
    // History is not in the list either, so the call changes neither the selection nor the store.
    state.setSelection(ShellSidebarItem::history);
    EXPECT_EQ(state.selection(), ShellSidebarItem::home);
    EXPECT_EQ(defaults.stringValue(ShellNavigationState::kSelectionKey), "dictionary");
}

}  // namespace
}  // namespace orvel::mainwindow

// The width a settings tab gets in the settings card at the main window's default size (0.87 of
// 900 points) less the card's sidebar: the width the tabs' fit checks measure at.
#pragma once

#include "app/settings/qt/settings_window_view.h"

namespace orvel::settings {

inline constexpr int kTabWidth = 783 - SettingsView::kSidebarWidth;

}  // namespace orvel::settings

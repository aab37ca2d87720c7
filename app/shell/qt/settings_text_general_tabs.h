// The Text and General tabs of the settings sheet as the application builds them: their models over
// the application's own stores and the system desktop (the engine's polish answer, the desktop's
// running applications, the autostart entry, the update checker, the download folder, the file
// manager, the backup over the application's stores).
#pragma once

#include <functional>
#include <memory>

#include "app/settings/qt/settings_window_view.h"
#include "app/runtime/executor.h"

namespace orvel::shell {

class ShellAppDelegate;

settings::SettingsTabMaker makeSettingsTextTab(std::shared_ptr<ShellAppDelegate> delegate,
                                               std::shared_ptr<runtime::Executor> main);
// `replaySetupGuide` starts the guide again once the sheet is closed.
settings::SettingsTabMaker makeSettingsGeneralTab(std::shared_ptr<ShellAppDelegate> delegate,
                                                  std::shared_ptr<runtime::Executor> main,
                                                  std::function<void()> replaySetupGuide);

}  // namespace orvel::shell

/*
 * Gives the history code its data folder, delegating the lookup to AppSupportLocation.
 */
#include "app/history/history_data_folder.h"

#include "app/runtime/app_support_location.h"

namespace orvel::history {

std::filesystem::path HistoryDataFolder::applicationSupport() { return runtime::AppSupportLocation::userDataFolder(); }

}  // namespace orvel::history

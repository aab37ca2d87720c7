// The data folder as the recordings archive and the raw history reader locate it themselves:
// "$XDG_DATA_HOME/com.orvelapp.orvel", without the scratch-folder redirection test processes get
// from AppSupportLocation (the test entry already points XDG_DATA_HOME at a scratch folder).
#pragma once

#include <filesystem>

namespace orvel::history {

struct HistoryDataFolder {
    static constexpr const char* kStoreFileName = "default.store";
    static std::filesystem::path applicationSupport();
};

}  // namespace orvel::history

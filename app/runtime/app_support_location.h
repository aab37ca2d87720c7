// Where the application keeps its data, and whether this process works in the user's data folder (the
// application, as its entry's options say) or in a scratch folder of its own (tools, tests). Linux:
// the data folder lives under the XDG data home (the logs under the XDG state home, xdg_paths.h);
// both are created readable by the user only (0700), since they hold dictated text.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

// The identity, the XDG folders and the environment map have rooms of their own; this header brings
// them along for the callers that have always found them here.
#include "app/runtime/process_environment.h"
#include "app/runtime/process_identity.h"
#include "app/runtime/xdg_paths.h"

namespace orvel::runtime {

struct AppSupportLocation {
    // The data folder: $XDG_DATA_HOME/com.orvelapp.orvel (default ~/.local/share/...) once the entry
    // has chosen it, else the scratch folder. Created on every read (0700).
    static std::filesystem::path containerURL();
    // Decided once, by the application's entry from the options its caller gives: true only for the
    // application itself. Until then every process works in its scratch folder.
    static void chooseUserDataFolder(bool usersOwn);
    // The user's data folder when this process works in it; none in a tool or test process, which
    // then opens none of the application's stores.
    static std::optional<std::filesystem::path> applicationDataFolder();
    // The user's data folder, whichever folder this process works in (a review command asked for
    // the user's own folders); not created here.
    static std::filesystem::path userDataFolder();
    // <tmp>/orvel-tests-<pid>, created before it is returned.
    static std::filesystem::path testScratchContainerURL();
    static std::filesystem::path ensuringExists(const std::filesystem::path& url);
};

}  // namespace orvel::runtime

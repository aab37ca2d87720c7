// The install check of this Linux build. There are no standard application folders to move a
// copy into: the application runs where the build or the package put it, beside the bundle folder
// that holds its engine. What remains worth checking at launch is that layout: an application
// whose bundle lacks the engine cannot transcribe, and the user is told once where it looked.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/runtime/settings_store.h"

namespace orvel::launch {

struct InstallLocationCheck {
    static constexpr const char* kPromptedKey = "shell.install.hasPromptedLocation";

    // The message for a bundle without its engine; none when the layout is complete.
    static std::optional<std::string> problem(const std::filesystem::path& bundle);
    // Once per installation: a found problem is shown through `alert` after the key is stored;
    // a complete layout stores nothing, so a later broken one is still reported.
    static void runIfDue(runtime::SettingsStore& defaults, const std::filesystem::path& bundle,
                         const std::function<void(const std::string&)>& alert);
};

}  // namespace orvel::launch

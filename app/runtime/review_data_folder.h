// Review commands run as non-production processes, which get a scratch data folder of their own;
// "--data-dir DIR" points one at a real data folder instead (the user's, or a copy of it), so its
// passes read the dictionary and history stores a dictation would read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvel::runtime {

struct ReviewDataFolder {
    static constexpr const char* kOption = "--data-dir";
    static constexpr const char* kUsage = "--data-dir DIR  read the stores of this data folder";

    // From now on `AppSupportLocation::containerURL()` answers `folder`, in any process.
    static void use(const std::filesystem::path& folder);
    static std::optional<std::filesystem::path> current();
    // Takes "--data-dir DIR" out of `args` and uses DIR. Gives an error text when the option has no
    // value or DIR is not an existing folder (it is never created: a mistyped path must not start
    // an empty store).
    static std::optional<std::string> takeOption(std::vector<std::string>& args);
};

}  // namespace orvel::runtime

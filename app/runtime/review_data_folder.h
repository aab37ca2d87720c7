// Review commands run as non-production processes, which get a scratch data folder of their own;
// the user's real folders are used only when asked: "--data-dir DIR" points one at a data folder
// (the user's, or a copy of it), and "--user-folders" at the application's own data folder (and, for
// a command with preferences, its own settings folder), so its passes read the stores a dictation
// would read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvel::runtime {

struct ReviewDataFolder {
    static constexpr const char* kOption = "--data-dir";
    static constexpr const char* kUserFoldersOption = "--user-folders";
    static constexpr const char* kUsage =
        "--data-dir DIR  read the stores of this data folder; --user-folders  the application's own folders";

    // From now on `AppSupportLocation::containerURL()` answers `folder`, in any process.
    static void use(const std::filesystem::path& folder);
    static std::optional<std::filesystem::path> current();
    // Takes "--data-dir DIR" or "--user-folders" out of `args` and uses that folder. Gives an error
    // text when the option has no value, DIR is not an existing folder (it is never created: a
    // mistyped path must not start an empty store), or both are given.
    static std::optional<std::string> takeOption(std::vector<std::string>& args);
    // Whether "--user-folders" was taken.
    static bool usesUserFolders();
    // The one line a write command gives when no folder was named: the scratch folder goes when the
    // command ends, so the write would be reported and thrown away. `named` says how a folder is
    // named ("a data folder with --data-dir DIR").
    static std::string unnamedWriteRefusal(const std::string& command, const std::string& named);
};

}  // namespace orvel::runtime

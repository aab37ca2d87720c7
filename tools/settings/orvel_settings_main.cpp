// orvel-settings: review command over the application's preferences and its settings backup.
//
//   orvel-settings [--settings-dir DIR] [--data-dir DIR | --user-folders] get KEY
//   orvel-settings [--settings-dir DIR] [--data-dir DIR | --user-folders] set KEY VALUE   (true/false, a whole
//   number, else text)
//   orvel-settings (--settings-dir DIR --data-dir DIR | --user-folders) export FILE
//   orvel-settings (--settings-dir DIR --data-dir DIR | --user-folders) import FILE
//
// Like every review command it works in a scratch folder of this run unless asked: the preferences
// are the settings file in --settings-dir's folder, the dictionary the one of --data-dir's folder;
// --user-folders names the application's own two ($XDG_CONFIG_HOME/orvel and
// $XDG_DATA_HOME/com.orvelapp.orvel). A backup holds both halves, so an export or import is refused
// unless both are named in one of these two ways: an import writes its safety copy into the data
// folder's "settings-backups" first, and is refused while the application holds the dictionary.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/runtime/delivery_log.h"
#include "app/settings/backup/settings_backup_transfer.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/review_data_folder.h"

using namespace orvel;
using namespace orvel::settings;
using namespace orvel::preferences;

namespace {

int usage() {
    std::cerr
        << "usage: orvel-settings [--settings-dir DIR] [--data-dir DIR | --user-folders] get KEY | set KEY VALUE\n"
           "       orvel-settings (--settings-dir DIR --data-dir DIR | --user-folders) export FILE | import FILE\n";
    return 2;
}

nlohmann::json asJson(const runtime::SettingsValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, runtime::SettingsData>) {
                return nlohmann::json::parse(std::string(v.begin(), v.end()), nullptr, false);
            } else if constexpr (std::is_same_v<T, runtime::SettingsArray>) {
                nlohmann::json array = nlohmann::json::array();
                for (const auto& item : v) array.push_back(asJson(item));
                return array;
            } else if constexpr (std::is_same_v<T, runtime::SettingsDictionary>) {
                nlohmann::json object = nlohmann::json::object();
                for (const auto& [key, item] : v) object[key] = asJson(item);
                return object;
            } else {
                return nlohmann::json(v);
            }
        },
        value.value);
}

runtime::SettingsValue parseValue(const std::string& text) {
    if (text == "true") return true;
    if (text == "false") return false;
    if (!text.empty() && text.find_first_not_of("-0123456789") == std::string::npos && text != "-") {
        try {
            std::size_t used = 0;
            const long long number = std::stoll(text, &used);
            if (used == text.size()) return static_cast<std::int64_t>(number);
        } catch (...) {}
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // Help asked for is no mistake: the usage, and nothing else done.
    if (argc == 2 && std::string(argv[1]) == "--help") {
        usage();
        return 0;
    }
    // A review command writes the user's delivery log, as the application does.
    orvel::runtime::DeliveryLog::writeTo(orvel::runtime::DeliveryLog::logFileURL());
    std::vector<std::string> args(argv + 1, argv + argc);
    if (const auto error = runtime::ReviewDataFolder::takeOption(args)) {
        std::cerr << *error << "\n";
        return 2;
    }
    std::optional<std::string> settingsFolder;
    for (auto it = args.begin(); it != args.end(); ++it) {
        if (*it != "--settings-dir") continue;
        if (it + 1 == args.end()) return usage();
        settingsFolder = *(it + 1);
        args.erase(it, it + 2);
        break;
    }
    if (args.empty()) return usage();
    const bool userFolders = runtime::ReviewDataFolder::usesUserFolders();
    if (userFolders && settingsFolder) {
        std::cerr << "--settings-dir and --user-folders exclude each other\n";
        return 2;
    }
    // Both halves of a backup in one place: the preferences and the dictionary (with the import's
    // safety copy) of the same installation, never one real and one in this run's scratch folder,
    // which goes when the command ends.
    const bool bothNamed = userFolders || (settingsFolder && runtime::ReviewDataFolder::current());
    if ((args[0] == "import" || args[0] == "export") && !bothNamed) {
        std::cerr << "orvel-settings " << args[0]
                  << ": a settings backup holds the preferences and the dictionary together; name both folders "
                     "(--settings-dir DIR --data-dir DIR), or --user-folders for the application's own\n";
        return 2;
    }
    if (args[0] == "set" && !userFolders && !settingsFolder && !runtime::ReviewDataFolder::current()) {
        std::cerr << "orvel-settings "
                  << runtime::ReviewDataFolder::unnamedWriteRefusal("set",
                                                                    "the settings folder with --settings-dir DIR")
                  << "\n";
        return 2;
    }
    // Unasked, the preferences are a scratch file of this run, as the data folder is.
    if (!userFolders && !settingsFolder)
        settingsFolder = (runtime::AppSupportLocation::containerURL() / "settings").string();
    runtime::FileSettingsStore defaults(runtime::kShellBundleIdentifier, settingsFolder);
    defaults.registerDefaults(SettingsKeys::registeredDefaults());
    const std::string& command = args[0];

    if (command == "get" && args.size() == 2) {
        const auto value = defaults.object(args[1]);
        if (!value) {
            std::cerr << args[1] << ": no value\n";
            return 1;
        }
        std::cout << asJson(*value).dump() << (defaults.hasStoredValue(args[1]) ? "" : "  (registered default)")
                  << "\n";
        return 0;
    }
    if (command == "set" && args.size() == 3) {
        if (const auto written = defaults.set(args[1], parseValue(args[2])); !written) {
            std::cerr << args[1] << " was not saved: " << written.failure << "\n";
            return 1;
        }
        return 0;
    }

    SettingsBackupTransfer::Context context{defaults,
                                            runtime::AppSupportLocation::containerURL(),
                                            *runtime::SystemClock::shared(),
                                            SettingsKeys::registeredDefaults(),
                                            nullptr,
                                            nullptr};
    if (command == "export" && args.size() == 2) {
        const auto done = SettingsBackupTransfer::exportTo(context, args[1]);
        if (!done) {
            std::cerr << done.error().description() << "\n";
            return 1;
        }
        std::cout << "exported to " << args[1] << "\n";
        return 0;
    }
    if (command == "import" && args.size() == 2) {
        const auto document = SettingsBackupTransfer::open(args[1]);
        if (!document) {
            std::cerr << document.error().description() << "\n";
            return 1;
        }
        std::cout << SettingsBackup::previewSummary(document.value()) << "\n";
        const auto imported = SettingsBackupTransfer::importDocument(context, document.value());
        if (!imported) {
            std::cerr << imported.error().description() << "\n";
            return 1;
        }
        std::cout << imported.value().notice << "\n";
        return 0;
    }
    return usage();
}

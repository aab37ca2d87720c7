#include "app/shell/program_entry.h"

#include "app/runtime/app_support_location.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/logger.h"
#include "app/launch/legacy_identity_migration.h"
#include "app/launch/termination_signal_handler.h"
#include "app/text/interface_text.h"

namespace orvel::shell {

void ProgramEntry::blockTerminationSignals() { launch::TerminationSignals::blockInCallingThread(); }

ProgramEntry::Options ProgramEntry::Options::application() {
    Options options;
    options.logsFolder = runtime::Paths::logsFolder();
    return options;
}

void ProgramEntry::prepare(const Options& options, runtime::SettingsStore& defaults,
                           runtime::SettingsStore& sharedSuite, launch::FileManaging& fileManager) {
    runtime::ProcessIdentity::setBundleIdentifier(runtime::kShellBundleIdentifier);
    // The one place that decides whether this process works on the user's data.
    runtime::AppSupportLocation::chooseUserDataFolder(options.usersDataFolder);
    if (options.logsFolder && runtime::Paths::ensurePrivateFolder(*options.logsFolder)) {
        runtime::Logger::openLogFile(*options.logsFolder / "orvel.log");
        runtime::DeliveryLog::writeTo(*options.logsFolder / runtime::DeliveryLog::logFileURL().filename());
    }
    launch::LegacyIdentityMigration::runIfNeeded(
        defaults, fileManager,
        launch::LegacyIdentityMigration::Environment::system(sharedSuite,
                                                             runtime::AppSupportLocation::applicationDataFolder()));
}

std::optional<std::string> ProgramEntry::displayProblem(
    const std::function<std::optional<std::string>(const char*)>& variable) {
    const auto display = variable("DISPLAY");
    if (display && !display->empty()) return std::nullopt;
    const auto wayland = variable("WAYLAND_DISPLAY");
    if (wayland && !wayland->empty())
        return text::tx(
            "Orvel needs an X display: this Wayland session has no XWayland (DISPLAY is not set). Start Orvel in an "
            "X11 session, or with XWayland enabled.");
    return text::tx("Orvel needs an X display, and DISPLAY is not set. Start Orvel from a desktop session.");
}

std::string ProgramEntry::toolkitPlatform(const std::optional<std::string>& requested) {
    if (requested && (*requested == "xcb" || requested->rfind("xcb:", 0) == 0)) return *requested;
    return "xcb";
}

}  // namespace orvel::shell

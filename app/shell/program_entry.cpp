#include "app/shell/program_entry.h"

#include "app/shared/app_support_location.h"
#include "app/shared/logger.h"
#include "app/shared/settings_store.h"
#include "app/shell/legacy_identity_migration.h"
#include "app/shell/termination_signal_handler.h"

namespace orvel {

void ProgramEntry::blockTerminationSignals() { TerminationSignals::blockInCallingThread(); }

void ProgramEntry::prepare() {
    ProcessIdentity::setBundleIdentifier(kShellBundleIdentifier);
    if (Paths::ensureLogsFolder()) Logger::openLogFile(Paths::logsFolder() / "orvel.log");
    LegacyIdentityMigration::runIfNeeded(Settings::standard(), LiveFileManager::shared());
}

}  // namespace orvel

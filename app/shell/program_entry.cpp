/*
 * Settles what has to be fixed before the toolkit starts: blocked signals, the process identity,
 * the data folder, the logs, the command line, the X display and the toolkit platform. Only the
 * signal block and prepare change the process; the other functions work out an answer from their
 * arguments and leave printing or exiting to the caller. A returned problem is a finished line of
 * text, and its absence means the start can go on.
 */
#include "app/shell/program_entry.h"

#include <algorithm>
#include <iterator>

#include "app/runtime/app_support_location.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/logger.h"
#include "app/launch/legacy_identity_migration.h"
#include "app/launch/termination_signal_handler.h"
#include "app/text/interface_text.h"

namespace orvel::shell {

// A signal mask belongs to one thread and is inherited by the threads it creates, so this covers
// the whole process only if it runs before the first of them.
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
    // Without a logs folder, or when it cannot be made, the start goes on and neither log is
    // opened.
    if (options.logsFolder && runtime::Paths::ensurePrivateFolder(*options.logsFolder)) {
        runtime::Logger::openLogFile(*options.logsFolder / "orvel.log");
        // Only the file name is taken from the log's usual location, so the log lands in the
        // folder the options name.
        runtime::DeliveryLog::writeTo(*options.logsFolder / runtime::DeliveryLog::logFileURL().filename());
    }
    // Comes after the folder choice above because it asks for the application's data folder here.
    launch::LegacyIdentityMigration::runIfNeeded(
        defaults, fileManager,
        launch::LegacyIdentityMigration::Environment::system(sharedSuite,
                                                             runtime::AppSupportLocation::applicationDataFolder()));
}

std::optional<std::string> ProgramEntry::displayProblem(
    const std::function<std::optional<std::string>(const char*)>& variable) {
    const auto display = variable("DISPLAY");
    // An empty DISPLAY counts as unset. Only the variable is looked at; no connection is tried.
    if (display && !display->empty()) return std::nullopt;
    const auto wayland = variable("WAYLAND_DISPLAY");
    if (wayland && !wayland->empty())
        return text::tx(
            "Orvel needs an X display: this Wayland session has no XWayland (DISPLAY is not set). Start Orvel in an "
            "X11 session, or with XWayland enabled.");
    return text::tx("Orvel needs an X display, and DISPLAY is not set. Start Orvel from a desktop session.");
}

ProgramEntry::Arguments ProgramEntry::readArguments(int argc, const char* const* argv) {
    Arguments arguments;
    const std::string option = "--dictation";
    for (int i = 1; i < argc; ++i) {
        // A null entry reads as an empty word, which matches no option.
        const std::string argument = argv[i] ? argv[i] : "";
        if (argument == "--help" || argument == "-h") {
            arguments.help = true;
            continue;
        }
        std::optional<std::string> word;
        if (argument == option) {
            if (i + 1 >= argc) {
                arguments.problem = text::tx("--dictation needs a command: start, stop, toggle, cancel or paste-last.");
                continue;
            }
            // The next word is taken whatever it looks like: "--dictation --help" reports "--help"
            // as an unknown command and shows no help.
            word = argv[++i];
        } else if (argument.rfind(option + "=", 0) == 0) {
            // "--dictation=" is 12 characters long, so "--dictation=stop" leaves "stop".
            word = argument.substr(option.size() + 1);
        } else {
            continue;
        }
        if (std::find(std::begin(kDictationCommands), std::end(kDictationCommands), *word) ==
            std::end(kDictationCommands)) {
            // TRANSLATORS: {0} is what followed --dictation on the command line.
            arguments.problem = text::fill(
                text::tx("Unknown dictation command \"{0}\": use start, stop, toggle, cancel or paste-last."), {*word});
            continue;
        }
        // The last valid command wins, but a problem noted earlier stays set beside it.
        arguments.dictationCommand = *word;
    }
    return arguments;
}

std::string ProgramEntry::help() {
    return text::tx(
        "Usage: OrvelShell [--dictation start|stop|toggle|cancel|paste-last]\n"
        "\n"
        "Without options, starts Orvel, or shows the window of the Orvel that runs.\n"
        "\n"
        "  --dictation COMMAND  Starts or ends a dictation in the Orvel that runs (Orvel starts first if it is\n"
        "                       not running), as the recording key does: start, stop, toggle, or cancel to\n"
        "                       discard it. Bind \"OrvelShell --dictation toggle\" to a key of your desktop; a\n"
        "                       key that sends start when pressed and stop when released holds to talk.\n"
        "                       paste-last pastes the last dictation again, as the re-paste key does.\n"
        "  --help               Shows this help.\n");
}

std::string ProgramEntry::toolkitPlatform(const std::optional<std::string>& requested) {
    // The colon keeps out names that merely begin with xcb; "wayland;xcb" also becomes plain
    // "xcb".
    if (requested && (*requested == "xcb" || requested->rfind("xcb:", 0) == 0)) return *requested;
    return "xcb";
}

}  // namespace orvel::shell

// What the application's main does before the UI framework takes over.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/runtime/settings_store.h"
#include "app/launch/file_managing.h"

namespace orvel::shell {

struct ProgramEntry {
    // First statement of main, before any thread exists: SIGTERM and SIGINT then wait for the
    // termination handler instead of killing the process (and leaving the engine running).
    static void blockTerminationSignals();

    // What the caller decides for this process. The application takes `application()`; a harness
    // that runs the entry in a process of its own declines the user's data folder and the desktop.
    struct Options {
        // Work on the user's data folder (and carry an earlier identity's data over); otherwise a
        // scratch folder of this process's own.
        bool usersDataFolder = true;
        // Act on the desktop as the user's application: paste chords, Accessibility trust, the
        // session's instance lock and screen recogniser.
        bool actsOnDesktop = true;
        // Where "orvel.log" and "orvel-delivery.log" are written (created 0700 when missing); none
        // writes neither.
        std::optional<std::filesystem::path> logsFolder;
        // The folder in which the setup guide looks for PocketSphinx's English model; none: where
        // the package installs it.
        std::optional<std::filesystem::path> recogniserFolder;

        static Options application();
    };

    // Declares the application's identity, takes the data folder the options name, creates the logs
    // folder (a new Linux account has none, and the delivery log and the application log would
    // otherwise vanish silently), opens both logs there, and runs the one-time legacy-identity
    // migration into `defaults` and `sharedSuite` before any store opens. The registered defaults
    // come later, in the launch sequence (ShellDefaults::registerDefaults).
    static void prepare(const Options& options, runtime::SettingsStore& defaults, runtime::SettingsStore& sharedSuite,
                        launch::FileManaging& fileManager);

    // The one line to print when the application cannot run in this session: it needs an X
    // display (an X11 session, or XWayland under Wayland). None when DISPLAY names one. `variable`
    // reads an environment variable (system form: getenv).
    static std::optional<std::string> displayProblem(
        const std::function<std::optional<std::string>(const char*)>& variable);

    // The toolkit platform (QT_QPA_PLATFORM) this process runs on, given the one the environment
    // asks for: always X11 ("xcb"), since every road it types, reads the field and hears the key by
    // is X11 (XWayland under Wayland). Qt would pick its Wayland platform in a Wayland session
    // wherever that plugin is installed; the indicator would then take the focus as a toplevel and
    // the clipboard would be one that X11 windows do not read. An xcb value the user set (with its
    // options) stands; any other is overridden.
    static std::string toolkitPlatform(const std::optional<std::string>& requested);

    // The command line's own options (the toolkit's, such as -style, are left to it): "--help"
    // (or "-h"), and "--dictation COMMAND" (or "--dictation=COMMAND"), a command the running copy
    // runs (start, stop, toggle, cancel, paste-last).
    // The commands the dictation controller runs (DictationController::commandNamed).
    static constexpr const char* kDictationCommands[] = {"start", "stop", "toggle", "cancel", "paste-last"};
    struct Arguments {
        bool help = false;
        std::optional<std::string> dictationCommand;
        // The one line to print (then the help) when the options cannot be followed.
        std::optional<std::string> problem;
    };
    static Arguments readArguments(int argc, const char* const* argv);
    // What --help prints.
    static std::string help();
};

}  // namespace orvel::shell

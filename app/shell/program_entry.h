// What the application's main does before the UI framework takes over.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvel {

struct ProgramEntry {
    // First statement of main, before any thread exists: SIGTERM and SIGINT then wait for the
    // termination handler instead of killing the process (and leaving the engine running).
    static void blockTerminationSignals();

    // Declares the application's identity, chooses the user's data folder (not in a test
    // process), creates the logs folder (a new Linux account has none,
    // and the delivery log and the application log would otherwise vanish silently), opens the
    // application log, and runs the one-time legacy-identity migration before any store opens.
    // The registered defaults come later, in the launch sequence (ShellDefaults::registerDefaults).
    static void prepare();

    // The one line to print when the application cannot run in this session: it needs an X
    // display (an X11 session, or XWayland under Wayland). None when DISPLAY names one. `variable`
    // reads an environment variable (live: getenv).
    static std::optional<std::string> displayProblem(
        const std::function<std::optional<std::string>(const char*)>& variable);
};

}  // namespace orvel

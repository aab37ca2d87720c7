// One running application per data folder: the first launch listens on a local socket in a folder
// only this user can enter; a later launch asks it to bring its main window forward, and ends.
#pragma once

#include <QLocalServer>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/shell/instance_folder.h"

namespace orvel {

class SingleInstanceGate final {
public:
    // The socket for `dataFolder`, in `folder`.
    static QString socketPath(const std::filesystem::path& folder, const std::filesystem::path& dataFolder);
    // The socket of this user's data folder in their private runtime folder, else in `fallbackFolder`;
    // empty when neither is private.
    static QString liveSocketPath();
    // $XDG_STATE_HOME/orvel/instance: where the socket goes without a private runtime folder.
    static std::filesystem::path fallbackFolder();

    enum class Claim {
        listening,     // this is the one running copy; `onShow` runs for every later launch
        shownRunning,  // another copy runs and was asked to show itself: end this launch
        failed,        // no socket could be made (the launch goes on without the gate)
    };
    // Asks the copy listening at `path` to show itself, or else listens there, as one step under a
    // lock beside the socket, so two launches at the same moment leave one listening. A socket is
    // replaced only when a connection to it was refused just then (its application has ended). A lock
    // not had within `lockWait` (a copy hung between asking and listening) fails the claim.
    Claim claim(const QString& path, std::function<void()> onShow,
                std::chrono::milliseconds lockWait = InstanceLock::kDefaultWait);

private:
    bool askToShow(const QString& path, bool& refused);
    bool listen(const QString& path);

    QLocalServer server_;
    std::function<void()> onShow_;
};

}  // namespace orvel

// One running application per data folder: the first launch listens on a local socket in a folder
// only this user can enter; a later launch asks it to bring its main window forward, and ends.
#pragma once

#include <QLocalServer>
#include <QString>

#include <filesystem>
#include <functional>

namespace orvel {

class SingleInstanceGate final {
public:
    // The socket for `dataFolder`, in `folder`.
    static QString socketPath(const std::filesystem::path& folder, const std::filesystem::path& dataFolder);
    // The socket of this user's data folder in their private runtime folder; empty when there is none.
    static QString liveSocketPath();

    enum class Claim {
        listening,     // this is the one running copy; `onShow` runs for every later launch
        shownRunning,  // another copy runs and was asked to show itself: end this launch
        failed,        // no socket could be made (the launch goes on without the gate)
    };
    // Asks the copy listening at `path` to show itself, or else listens there, as one step under a
    // lock beside the socket, so two launches at the same moment leave one listening. A socket is
    // replaced only when a connection to it was refused just then (its application has ended).
    Claim claim(const QString& path, std::function<void()> onShow);

private:
    bool askToShow(const QString& path, bool& refused);
    bool listen(const QString& path);

    QLocalServer server_;
    std::function<void()> onShow_;
};

}  // namespace orvel

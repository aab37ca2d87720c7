// One running application per data folder: the first launch listens on a local socket in the
// session's runtime folder; a later launch asks it to bring its main window forward, and ends.
#pragma once

#include <QLocalServer>
#include <QString>

#include <filesystem>
#include <functional>

namespace orvel {

class SingleInstanceGate final {
public:
    // The socket for `dataFolder`, in `runtimeFolder` (the session's, else the temporary folder).
    static QString socketPath(const std::filesystem::path& runtimeFolder, const std::filesystem::path& dataFolder);
    static QString liveSocketPath();
    // True when an application already listens at `path` and took the request to show itself.
    static bool askRunningInstanceToShow(const QString& path);

    // Listens at `path` (a socket left by an ended application is replaced); `onShow` runs on the
    // main loop for every later launch. False when the socket could not be made.
    bool listen(const QString& path, std::function<void()> onShow);

private:
    QLocalServer server_;
    std::function<void()> onShow_;
};

}  // namespace orvel

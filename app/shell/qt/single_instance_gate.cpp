#include "app/shell/qt/single_instance_gate.h"

#include <QCryptographicHash>
#include <QLocalSocket>

#include <cstdio>
#include <cstdlib>

#include "app/runtime/app_support_location.h"
#include "app/shell/instance_folder.h"

namespace orvel::shell {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr char kShowRequest[] = "show";

// A startup id travels on the request line: one line of printable characters, of a sane length.
std::string sanitisedStartupId(const char* value) {
    std::string id = value ? value : "";
    if (id.size() > 512) return {};
    for (const char c : id)
        if (c <= ' ' || c > '~') return {};
    return id;
}

}  // namespace

QString SingleInstanceGate::socketPath(const std::filesystem::path& folder, const std::filesystem::path& dataFolder) {
    // A digest keeps the name short (a socket path has ~100 bytes) and says nothing of the home.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(dataFolder.lexically_normal().string()), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QString::fromStdString((folder / ("orvel-" + digest.toStdString() + ".sock")).string());
}

std::filesystem::path SingleInstanceGate::fallbackFolder() {
    // Inside the user's own state folder: the shared temporary folder would let another account
    // plant the name first and switch the gate off.
    return runtime::Paths::stateHome() / "orvel" / "instance";
}

QString SingleInstanceGate::liveSocketPath() {
    const auto folder = InstanceFolder::privateFolder(std::getenv("XDG_RUNTIME_DIR"), fallbackFolder());
    if (!folder) return {};
    return socketPath(*folder, runtime::AppSupportLocation::containerURL());
}

std::string SingleInstanceGate::launchStartupId() {
    if (auto id = sanitisedStartupId(std::getenv("DESKTOP_STARTUP_ID")); !id.empty()) return id;
    return sanitisedStartupId(std::getenv("XDG_ACTIVATION_TOKEN"));
}

SingleInstanceGate::Claim SingleInstanceGate::claim(const QString& path, std::function<void()> onShow,
                                                    std::chrono::milliseconds lockWait) {
    return claim(
        path,
        [onShow = std::move(onShow)](const std::string&) {
            if (onShow) onShow();
        },
        {}, lockWait);
}

SingleInstanceGate::Claim SingleInstanceGate::claim(const QString& path,
                                                    std::function<void(const std::string& startupId)> onShow,
                                                    const std::string& startupId, std::chrono::milliseconds lockWait) {
    InstanceLock lock(std::filesystem::path(path.toStdString()).replace_extension(".lock"), lockWait);
    if (!lock.held()) return Claim::failed;
    bool refused = false;
    if (askToShow(path, refused, startupId)) return Claim::shownRunning;
    // Refused now, under the lock: nobody listens there and nobody can start to meanwhile.
    if (refused) QLocalServer::removeServer(path);
    onShow_ = std::move(onShow);
    return listen(path) ? Claim::listening : Claim::failed;
}

bool SingleInstanceGate::askToShow(const QString& path, bool& refused, const std::string& startupId) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        refused = socket.error() == QLocalSocket::ConnectionRefusedError;
        return false;
    }
    // Only a copy run by this user may end this launch.
    if (!InstanceFolder::peerIs(static_cast<int>(socket.socketDescriptor()))) {
        std::fprintf(stderr, "single instance: %s is held by another account\n", path.toUtf8().constData());
        socket.abort();
        return false;
    }
    // "show", with the launcher's startup id when there is one: the running copy raises its window
    // with it, which a desktop's focus-stealing prevention allows for the launch the user made.
    const std::string request = std::string(kShowRequest) + (startupId.empty() ? "" : " " + startupId) + "\n";
    socket.write(request.data(), static_cast<qint64>(request.size()));
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectTimeoutMs);
    return sent;
}

bool SingleInstanceGate::listen(const QString& path) {
    // The folder is the user's own: the socket is bound in place, and binding fails while one exists.
    server_.setSocketOptions(QLocalServer::NoOptions);
    if (!server_.listen(path)) return false;
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!InstanceFolder::peerIs(static_cast<int>(socket->socketDescriptor()))) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine()) return;
                const QByteArray line = socket->readLine(1024).trimmed();
                const qsizetype space = line.indexOf(' ');
                const bool show = (space < 0 ? line : line.left(space)) == kShowRequest;
                const std::string startupId =
                    space < 0 ? std::string() : sanitisedStartupId(line.mid(space + 1).trimmed().constData());
                socket->disconnectFromServer();
                if (show && onShow_) onShow_(startupId);
            });
        }
    });
    return true;
}

}  // namespace orvel::shell

#include "app/shell/qt/single_instance_gate.h"

#include <QCryptographicHash>
#include <QLocalSocket>

#include <cstdio>
#include <cstdlib>

#include "app/runtime/app_support_location.h"
#include "app/shell/instance_folder.h"

namespace orvel {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr char kShowRequest[] = "show\n";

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
    return Paths::stateHome() / "orvel" / "instance";
}

QString SingleInstanceGate::liveSocketPath() {
    const auto folder = InstanceFolder::privateFolder(std::getenv("XDG_RUNTIME_DIR"), fallbackFolder());
    if (!folder) return {};
    return socketPath(*folder, AppSupportLocation::containerURL());
}

SingleInstanceGate::Claim SingleInstanceGate::claim(const QString& path, std::function<void()> onShow,
                                                    std::chrono::milliseconds lockWait) {
    InstanceLock lock(std::filesystem::path(path.toStdString()).replace_extension(".lock"), lockWait);
    if (!lock.held()) return Claim::failed;
    bool refused = false;
    if (askToShow(path, refused)) return Claim::shownRunning;
    // Refused now, under the lock: nobody listens there and nobody can start to meanwhile.
    if (refused) QLocalServer::removeServer(path);
    onShow_ = std::move(onShow);
    return listen(path) ? Claim::listening : Claim::failed;
}

bool SingleInstanceGate::askToShow(const QString& path, bool& refused) {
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
    socket.write(kShowRequest);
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
                const bool show = socket->readLine().trimmed() == "show";
                socket->disconnectFromServer();
                if (show && onShow_) onShow_();
            });
        }
    });
    return true;
}

}  // namespace orvel

#include "app/shell/qt/single_instance_gate.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

#include <cstdlib>

#include "app/shared/app_support_location.h"

namespace orvel {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr char kShowRequest[] = "show\n";

}  // namespace

QString SingleInstanceGate::socketPath(const std::filesystem::path& runtimeFolder,
                                       const std::filesystem::path& dataFolder) {
    // A digest keeps the name short (a socket path has ~100 bytes) and says nothing of the home.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(dataFolder.lexically_normal().string()), QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QString::fromStdString((runtimeFolder / ("orvel-" + digest.toStdString() + ".sock")).string());
}

QString SingleInstanceGate::liveSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path folder =
        runtime && *runtime ? std::filesystem::path(runtime) : std::filesystem::path(QDir::tempPath().toStdString());
    return socketPath(folder, AppSupportLocation::containerURL());
}

bool SingleInstanceGate::askRunningInstanceToShow(const QString& path) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
    socket.write(kShowRequest);
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectTimeoutMs);
    return sent;
}

bool SingleInstanceGate::listen(const QString& path, std::function<void()> onShow) {
    onShow_ = std::move(onShow);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path)) {
        // Nobody answered at this path a moment ago: what is left there is an ended application's.
        QLocalServer::removeServer(path);
        if (!server_.listen(path)) return false;
    }
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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

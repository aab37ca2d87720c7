#include "app/launch/qt/single_instance_gate.h"

#include <QCryptographicHash>
#include <QLocalSocket>
#include <QTimer>

#include <sys/un.h>

#include <cstdio>
#include <cstdlib>

#include "app/runtime/app_support_location.h"
#include "app/launch/instance_folder.h"

namespace orvel::launch {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr char kShowRequest[] = "show";
// "show" and a startup id of at most 512 bytes fit well within a line of this size.
constexpr qint64 kMaxRequestLine = 1024;
constexpr std::chrono::milliseconds kRequestTime{1000};

// A startup id travels on the request line: one line of printable characters, of a sane length.
std::string sanitisedStartupId(const char* value) {
    std::string id = value ? value : "";
    if (id.size() > 512) return {};
    for (const char c : id)
        if (c <= ' ' || c > '~') return {};
    return id;
}

}  // namespace

std::optional<SingleInstanceGate::Address> SingleInstanceGate::socketAddress(const std::filesystem::path& folder,
                                                                             const std::filesystem::path& dataFolder) {
    // A digest keeps the name short and says nothing of the home.
    const auto digest = [](const std::string& text) {
        return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
            .toHex()
            .left(16)
            .toStdString();
    };
    const std::string data = dataFolder.lexically_normal().string();
    const std::string base = "orvel-" + digest(data);
    Address address;
    address.lockFile = folder / (base + ".lock");
    const std::filesystem::path path = folder / (base + ".sock");
    if (path.string().size() < sizeof(sockaddr_un::sun_path)) {
        address.name = QString::fromStdString(path.string());
        return address;
    }
    const auto key = InstanceFolder::privateKey(folder / "orvel-gate.key");
    if (!key) return std::nullopt;
    address.name = QString::fromStdString("orvel-" + digest(*key + "\n" + data));
    address.abstract = true;
    return address;
}

std::filesystem::path SingleInstanceGate::fallbackFolder() {
    // Inside the user's own state folder: the shared temporary folder would let another account
    // plant the name first and switch the gate off.
    return runtime::Paths::stateHome() / "orvel" / "instance";
}

std::optional<SingleInstanceGate::Address> SingleInstanceGate::systemAddress() {
    const auto folder = InstanceFolder::privateFolder(std::getenv("XDG_RUNTIME_DIR"), fallbackFolder());
    if (!folder) return std::nullopt;
    return socketAddress(*folder, runtime::AppSupportLocation::containerURL());
}

std::string SingleInstanceGate::launchStartupId() {
    if (auto id = sanitisedStartupId(std::getenv("DESKTOP_STARTUP_ID")); !id.empty()) return id;
    return sanitisedStartupId(std::getenv("XDG_ACTIVATION_TOKEN"));
}

SingleInstanceGate::Claim SingleInstanceGate::claim(const Address& address, std::function<void()> onShow,
                                                    std::chrono::milliseconds lockWait) {
    return claim(
        address,
        [onShow = std::move(onShow)](const std::string&) {
            if (onShow) onShow();
        },
        {}, lockWait);
}

SingleInstanceGate::Claim SingleInstanceGate::claim(const Address& address,
                                                    std::function<void(const std::string& startupId)> onShow,
                                                    const std::string& startupId, std::chrono::milliseconds lockWait) {
    InstanceLock lock(address.lockFile, lockWait);
    if (!lock.held()) return Claim::failed;
    bool refused = false;
    if (askToShow(address, refused, startupId)) return Claim::shownRunning;
    // Refused now, under the lock: nobody listens there and nobody can start to meanwhile. An
    // abstract name leaves nothing behind to remove.
    if (refused && !address.abstract) QLocalServer::removeServer(address.name);
    onShow_ = std::move(onShow);
    return listen(address) ? Claim::listening : Claim::failed;
}

bool SingleInstanceGate::askToShow(const Address& address, bool& refused, const std::string& startupId) {
    QLocalSocket socket;
    if (address.abstract) socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(address.name);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        refused = socket.error() == QLocalSocket::ConnectionRefusedError;
        return false;
    }
    // Only a copy run by this user may end this launch.
    if (!InstanceFolder::peerIs(static_cast<int>(socket.socketDescriptor()))) {
        std::fprintf(stderr, "single instance: %s is held by another account\n", address.name.toUtf8().constData());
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

bool SingleInstanceGate::listen(const Address& address) {
    // The folder is the user's own: the socket is bound in place, and binding fails while one exists
    // (an abstract name likewise while another socket holds it).
    server_.setSocketOptions(address.abstract ? QLocalServer::AbstractNamespaceOption : QLocalServer::NoOptions);
    if (!server_.listen(address.name)) return false;
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!InstanceFolder::peerIs(static_cast<int>(socket->socketDescriptor()))) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // A request is one short line, sent at once: a client that sends more, or takes longer,
            // is not a later launch, and must not hold memory or a descriptor here.
            socket->setReadBufferSize(kMaxRequestLine + 1);
            const auto drop = [socket] {
                socket->abort();
                socket->deleteLater();
            };
            QTimer::singleShot(kRequestTime, socket, drop);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, drop] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxRequestLine) drop();
                    return;
                }
                const QByteArray line = socket->readLine(kMaxRequestLine + 1).trimmed();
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

}  // namespace orvel::launch

#include "app/launch/qt/single_instance_gate.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "app/runtime/app_support_location.h"
#include "app/launch/instance_folder.h"

namespace orvel::launch {

namespace {

constexpr int kConnectTimeoutMs = 1000;
constexpr char kShowRequest[] = "show";
constexpr char kDictationRequest[] = "dictation";
// "show" and a startup id of at most 512 bytes fit well within a line of this size.
constexpr qint64 kMaxRequestLine = 1024;
constexpr std::chrono::milliseconds kRequestTime{1000};
// A copy whose socket was removed makes it again at once; a later launch waits this long for it.
constexpr std::chrono::milliseconds kRestoreWait{3000};
// Abstract names another process holds are given up for fresh ones this many times.
constexpr int kFreshNames = 4;

// A startup id travels on the request line: one line of printable characters, of a sane length.
std::string sanitisedStartupId(const char* value) {
    std::string id = value ? value : "";
    if (id.size() > 512) return {};
    for (const char c : id)
        if (c <= ' ' || c > '~') return {};
    return id;
}

// A digest keeps a name short and says nothing of the home.
std::string digest(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
        .toHex()
        .left(16)
        .toStdString();
}

QString abstractName(const std::string& key, const std::string& dataFolder) {
    return QString::fromStdString("orvel-" + digest(key + "\n" + dataFolder));
}

// The socket address of `name`: an abstract name has no trailing zero, as the toolkit's sockets
// spell it. None when it does not fit.
std::optional<std::pair<sockaddr_un, socklen_t>> socketAddressOf(const QString& name, bool abstract) {
    const QByteArray bytes = name.toUtf8();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (bytes.isEmpty() || static_cast<std::size_t>(bytes.size()) + 1 >= sizeof address.sun_path) return std::nullopt;
    const std::size_t start = abstract ? 1 : 0;
    std::memcpy(address.sun_path + start, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start +
                                               static_cast<std::size_t>(bytes.size()) + (abstract ? 0 : 1));
    return std::make_pair(address, length);
}

// What the running file says: "@name" for an abstract name, else the socket's path.
std::string recordOf(const QString& name, bool abstract) { return (abstract ? "@" : "") + name.toStdString() + "\n"; }

std::optional<std::pair<QString, bool>> readRecord(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) return std::nullopt;
    char text[sizeof(sockaddr_un::sun_path) + 2] = {};
    const ssize_t read = ::read(descriptor, text, sizeof text - 1);
    ::close(descriptor);
    if (read < 2 || text[read - 1] != '\n') return std::nullopt;
    std::string line(text, static_cast<std::size_t>(read - 1));
    const bool abstract = line.front() == '@';
    if (abstract) line.erase(0, 1);
    for (const char c : line)
        if (c < ' ' || c == 0x7f) return std::nullopt;
    if (line.empty()) return std::nullopt;
    return std::make_pair(QString::fromStdString(line), abstract);
}

// "show", with the launcher's startup id when there is one: the running copy raises its window
// with it, which a desktop's focus-stealing prevention allows for the launch the user made.
std::string showRequest(const std::string& startupId) {
    return std::string(kShowRequest) + (startupId.empty() ? "" : " " + startupId) + "\n";
}

// Sends the copy listening at `name` one request line. `refused`: nobody listens there.
bool askRunning(const QString& name, bool abstract, bool& refused, const std::string& request) {
    refused = false;
    if (name.isEmpty()) return false;
    QLocalSocket socket;
    if (abstract) socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(name);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        refused = socket.error() == QLocalSocket::ConnectionRefusedError ||
                  socket.error() == QLocalSocket::ServerNotFoundError;
        return false;
    }
    // Only a copy run by this user may end this launch.
    if (!InstanceFolder::peerIs(static_cast<int>(socket.socketDescriptor()))) {
        std::fprintf(stderr, "single instance: %s%s is held by another account\n", abstract ? "@" : "",
                     name.toUtf8().constData());
        socket.abort();
        return false;
    }
    socket.write(request.data(), static_cast<qint64>(request.size()));
    const bool sent = socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kConnectTimeoutMs);
    return sent;
}

}  // namespace

SingleInstanceGate::~SingleInstanceGate() { release(); }

void SingleInstanceGate::release() {
    // Nothing may make the files again meanwhile.
    watcher_.reset();
    notifier_.reset();
    if (!running_) {
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
        return;
    }
    // Under the lock no launch is between asking and listening: none can meet a half-removed copy.
    InstanceLock lock(address_.lockFile, std::chrono::milliseconds(500));
    if (listener_ >= 0) {
        ::close(listener_);
        if (!address_.abstract && running_->held()) ::unlink(name_.toStdString().c_str());
    }
    listener_ = -1;
    if (lock.held()) running_->removeFile(address_.runningFile);
    running_.reset();
    if (lock.held()) lock.removeFile(address_.lockFile);
}

std::optional<SingleInstanceGate::Address> SingleInstanceGate::socketAddress(const std::filesystem::path& folder,
                                                                             const std::filesystem::path& dataFolder) {
    const std::string data = dataFolder.lexically_normal().string();
    const std::string base = "orvel-" + digest(data);
    Address address;
    address.lockFile = folder / (base + ".lock");
    address.runningFile = folder / (base + ".running");
    address.dataFolder = data;
    const std::filesystem::path path = folder / (base + ".sock");
    if (path.string().size() < sizeof(sockaddr_un::sun_path)) {
        address.name = QString::fromStdString(path.string());
        return address;
    }
    address.abstract = true;
    address.keyFile = folder / "orvel-gate.key";
    // A key no launch can read yet is made under the gate's lock, by the launch that listens.
    if (const auto key = InstanceFolder::privateKey(address.keyFile)) address.name = abstractName(*key, data);
    return address;
}

std::filesystem::path SingleInstanceGate::fallbackFolder() {
    // Inside the user's own state folder: the shared temporary folder would let another account
    // plant the name first and switch the gate off.
    return runtime::Paths::stateHome() / "orvel" / "instance";
}

std::optional<SingleInstanceGate::Address> SingleInstanceGate::systemAddress(const std::filesystem::path& dataFolder) {
    const auto runtime = runtime::Paths::runtimeDir();
    const auto folder = InstanceFolder::privateFolder(runtime ? runtime->c_str() : nullptr, fallbackFolder());
    if (!folder) return std::nullopt;
    return socketAddress(*folder, dataFolder);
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
    return claimSending(address, std::move(onShow), showRequest(startupId), lockWait);
}

bool SingleInstanceGate::isCommandWord(const std::string& word) {
    if (word.empty() || word.size() > 16 || word.front() == '-' || word.back() == '-') return false;
    for (const char c : word)
        if ((c < 'a' || c > 'z') && c != '-') return false;
    return true;
}

bool SingleInstanceGate::sendCommandToRunningCopy(const Address& address, const std::string& word) {
    if (!isCommandWord(word)) return false;
    const auto record = readRecord(address.runningFile);
    if (!record) return false;
    const auto socketAddress = socketAddressOf(record->first, record->second);
    if (!socketAddress) return false;
    // Non-blocking: a copy whose queue is full, or that does not answer, is left to the usual road.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) return false;
    bool sent = false;
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&socketAddress->first), socketAddress->second) == 0 &&
        InstanceFolder::peerIs(descriptor)) {
        const std::string request = std::string(kDictationRequest) + " " + word + "\n";
        sent = ::send(descriptor, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
        // The copy closes its end once it has read the line.
        pollfd closed{descriptor, POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
        while (sent && std::chrono::steady_clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const int ready = ::poll(&closed, 1, static_cast<int>(std::max<long>(left.count(), 0)));
            if (ready < 0 && errno == EINTR) continue;
            char ignored[64];
            if (ready <= 0 || ::recv(descriptor, ignored, sizeof ignored, 0) <= 0) break;
        }
    }
    ::close(descriptor);
    return sent;
}

SingleInstanceGate::Claim SingleInstanceGate::claimWithCommand(const Address& address,
                                                               std::function<void(const std::string& startupId)> onShow,
                                                               const std::string& word,
                                                               std::chrono::milliseconds lockWait) {
    if (!isCommandWord(word)) return Claim::failed;
    return claimSending(address, std::move(onShow), std::string(kDictationRequest) + " " + word + "\n", lockWait);
}

SingleInstanceGate::Claim SingleInstanceGate::claimSending(const Address& address,
                                                           std::function<void(const std::string& startupId)> onShow,
                                                           const std::string& request,
                                                           std::chrono::milliseconds lockWait) {
    std::optional<InstanceLock> lock(std::in_place, address.lockFile, lockWait);
    if (!lock->held()) return Claim::failed;
    bool refused = false;
    auto running = std::make_unique<InstanceLock>(address.runningFile, std::chrono::milliseconds(0));
    if (!running->held()) {
        // A copy of this user runs and recorded where it listens. A socket it lost it makes again
        // at once, under this lock: the launch lets the lock go, then waits for that rather than
        // start a second copy (held, the copy could not have it until the launch gave up).
        lock.reset();
        const auto deadline = std::chrono::steady_clock::now() + kRestoreWait;
        while (true) {
            const auto record = readRecord(address.runningFile);
            if (record && askRunning(record->first, record->second, refused, request)) return Claim::shownRunning;
            if (std::chrono::steady_clock::now() >= deadline) return Claim::runningUnreachable;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // No copy holds the running lock; one of an earlier build would listen at the address's name.
    if (askRunning(address.name, address.abstract, refused, request)) return Claim::shownRunning;
    // Refused now, under the lock: nobody listens there and nobody can start to meanwhile. An
    // abstract name leaves nothing behind to remove.
    if (refused && !address.abstract) QLocalServer::removeServer(address.name);
    address_ = address;
    running_ = std::move(running);
    onShow_ = std::move(onShow);
    bool listening = !address.name.isEmpty() && listen(address, address.name);
    // An abstract name has no owner: one that is held (by another account, or any other process)
    // or whose key is lost is given up for a fresh key, which later launches read here.
    for (int fresh = 0; !listening && address.abstract && fresh < kFreshNames; ++fresh) {
        const auto key = InstanceFolder::freshKey(address.keyFile);
        if (!key) break;
        listening = listen(address, abstractName(*key, address.dataFolder));
    }
    if (!listening || !running_->record(recordOf(name_, address.abstract))) {
        running_.reset();
        return Claim::failed;
    }
    // A removed socket file or running file is made again, so later launches still find this copy.
    watcher_ = std::make_unique<QFileSystemWatcher>();
    watcher_->addPath(QString::fromStdString(address.runningFile.parent_path().string()));
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, &context_, [this] { restoreIfLost(); });
    return Claim::listening;
}

bool SingleInstanceGate::listen(const Address& address, const QString& name) {
    const auto socketAddress = socketAddressOf(name, address.abstract);
    if (!socketAddress) return false;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return false;
    // The folder is the user's own: the socket is bound in place, and binding fails while one exists
    // (an abstract name likewise while another socket holds it).
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&socketAddress->first), socketAddress->second) != 0 ||
        ::listen(listener, 16) != 0) {
        ::close(listener);
        return false;
    }
    notifier_.reset();
    if (listener_ >= 0) ::close(listener_);
    listener_ = listener;
    name_ = name;
    notifier_ = std::make_unique<QSocketNotifier>(listener_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &context_, [this] { acceptPending(); });
    resume_.setSingleShot(true);
    QObject::disconnect(&resume_, nullptr, &context_, nullptr);
    QObject::connect(&resume_, &QTimer::timeout, &context_, [this] {
        if (notifier_) notifier_->setEnabled(true);
        acceptPending();
    });
    return true;
}

void SingleInstanceGate::acceptPending() {
    while (listener_ >= 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now - windowStart_ >= std::chrono::seconds(1)) {
            windowStart_ = now;
            acceptedInWindow_ = 0;
        }
        if (acceptedInWindow_ >= kAcceptsPerSecond) {
            // The rest wait in the kernel's queue (and a full queue turns clients away) until the
            // second is over.
            notifier_->setEnabled(false);
            resume_.start(
                std::chrono::duration_cast<std::chrono::milliseconds>(windowStart_ + std::chrono::seconds(1) - now) +
                std::chrono::milliseconds(1));
            return;
        }
        const int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) return;  // none left (EAGAIN), or one that went before it was taken
        ++acceptedInWindow_;
        // Another account's connection is refused before anything is made for it.
        if (!InstanceFolder::peerIs(descriptor)) {
            ::close(descriptor);
            continue;
        }
        serve(descriptor);
    }
}

void SingleInstanceGate::serve(int descriptor) {
    auto* socket = new QLocalSocket(&context_);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A request is one short line, sent at once: a client that sends more, or takes longer, is not
    // a later launch, and must not hold memory or a descriptor here.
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
        const QByteArray verb = space < 0 ? line : line.left(space);
        const std::string rest = space < 0 ? std::string() : line.mid(space + 1).trimmed().toStdString();
        socket->disconnectFromServer();
        if (verb == kShowRequest) {
            if (onShow_) onShow_(sanitisedStartupId(rest.c_str()));
        } else if (verb == kDictationRequest && isCommandWord(rest) && onCommand_) {
            onCommand_(rest);
        }
    });
}

void SingleInstanceGate::restoreIfLost() {
    if (!running_) return;
    struct stat status {};
    const std::string path = name_.toStdString();
    const bool socketLost = !address_.abstract && ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
    const bool recordLost = !running_->stillAt(address_.runningFile);
    if (!socketLost && !recordLost) return;
    InstanceLock lock(address_.lockFile, std::chrono::milliseconds(500));
    if (!lock.held()) return;
    if (socketLost && ::lstat(path.c_str(), &status) != 0 && errno == ENOENT) {
        std::fprintf(stderr, "single instance: %s was removed: listening there again\n", path.c_str());
        listen(address_, name_);
    }
    if (!running_->stillAt(address_.runningFile)) {
        auto again = std::make_unique<InstanceLock>(address_.runningFile, std::chrono::milliseconds(0));
        if (again->held() && again->record(recordOf(name_, address_.abstract))) running_ = std::move(again);
    }
}

}  // namespace orvel::launch

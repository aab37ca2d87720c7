// One running application per data folder: the first launch listens on a local socket in a folder
// only this user can enter; a later launch asks it to bring its main window forward, and ends. The
// listening copy holds a lock for its whole life and records there where it listens, so a later
// launch finds it even when the key or the socket file was removed meanwhile.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/launch/instance_folder.h"

namespace orvel::launch {

class SingleInstanceGate final {
public:
    SingleInstanceGate() = default;
    ~SingleInstanceGate();
    SingleInstanceGate(const SingleInstanceGate&) = delete;
    SingleInstanceGate& operator=(const SingleInstanceGate&) = delete;

    // Where later launches find the running copy, and the lock that makes asking and listening one
    // step.
    struct Address {
        QString name;  // the socket's path, or its name in the abstract namespace (empty: no key yet)
        bool abstract = false;
        std::filesystem::path lockFile;
        // Held by the listening copy for its life, holding where it listens.
        std::filesystem::path runningFile;
        // Of an abstract name: the key it is made from, and what it names.
        std::filesystem::path keyFile;
        std::string dataFolder;
    };
    // The socket for `dataFolder`, in `folder` (a private one). A socket path has room for 107 bytes:
    // when the path in `folder` would not fit (a long home without a runtime folder), the socket
    // takes an abstract name instead, made from a key kept in `folder` so that no other account can
    // guess it. Abstract names have no owner: one another account holds is given up for a fresh key
    // by the launch that listens.
    static std::optional<Address> socketAddress(const std::filesystem::path& folder,
                                                const std::filesystem::path& dataFolder);
    // The socket of this user's data folder in their private runtime folder, else in `fallbackFolder`;
    // none when neither is private.
    // `dataFolder`: the application's, handed in by the root; one copy per data folder.
    static std::optional<Address> systemAddress(const std::filesystem::path& dataFolder);
    // $XDG_STATE_HOME/orvel/instance: where the socket goes without a private runtime folder.
    static std::filesystem::path fallbackFolder();

    // What the launcher gave this launch to bring a window forward with: the X startup id
    // (DESKTOP_STARTUP_ID), else the activation token (XDG_ACTIVATION_TOKEN); empty when neither. Read
    // it before the toolkit starts, which takes the startup id for its own first window.
    static std::string launchStartupId();

    enum class Claim {
        listening,     // this is the one running copy; `onShow` runs for every later launch
        shownRunning,  // another copy runs and was asked to show itself: end this launch
        failed,        // no socket could be made (the launch goes on without the gate)
        // A copy runs (it holds the running lock) but could not be asked: end this launch too
        // rather than run a second copy.
        runningUnreachable,
    };
    // Asks the copy listening at `address` to show itself, or else listens there, as one step under
    // its lock, so two launches at the same moment leave one listening. A socket file is replaced
    // only when a connection to it was refused just then (its application has ended). A lock not had
    // within `lockWait` (a copy hung between asking and listening) fails the claim.
    Claim claim(const Address& address, std::function<void()> onShow,
                std::chrono::milliseconds lockWait = InstanceLock::kDefaultWait);
    // As above; `onShow` gets the later launch's startup id (empty when it had none), and a later
    // launch asked from here hands over `startupId`, so the running copy may take the focus with it.
    Claim claim(const Address& address, std::function<void(const std::string& startupId)> onShow,
                const std::string& startupId = {}, std::chrono::milliseconds lockWait = InstanceLock::kDefaultWait);
    // A launch that carries a dictation command (`word`, a short lower-case word: "toggle", "paste-last"): a running
    // copy is asked to run it instead of showing itself (shownRunning); with none this one listens,
    // and its caller runs the command once it is up.
    Claim claimWithCommand(const Address& address, std::function<void(const std::string& startupId)> onShow,
                           const std::string& word, std::chrono::milliseconds lockWait = InstanceLock::kDefaultWait);
    // Hears each dictation command a later launch of this user sends (the word as sent, of the
    // shape above: telling the words apart is the caller's).
    void onDictationCommand(std::function<void(const std::string& word)> handler) { onCommand_ = std::move(handler); }
    // Whether `word` may travel as a command: 1 to 16 lower-case letters, inner ones joined by hyphens.
    static bool isCommandWord(const std::string& word);
    // Hands a dictation command to the copy of this user that runs, with no toolkit and no event
    // loop: the quick road of a desktop's hold-to-talk key, paid at every press and release. True
    // once the copy took the line; false where none runs, its socket does not take the line at once,
    // or it is another account's, and the launch then goes the usual way (claimWithCommand).
    static bool sendCommandToRunningCopy(const Address& address, const std::string& word);

    // The copy ends cleanly: it stops listening and removes its socket, running and lock files under
    // the lock, so a clean exit leaves nothing in the runtime folder. Also done by the destructor.
    void release();

    // Where this copy listens; empty before it does.
    const QString& listeningName() const { return name_; }

    // A later launch is served at most this many connections per second (any account's): a flood
    // costs the running copy little, and at worst delays a show.
    static constexpr int kAcceptsPerSecond = 20;

private:
    Claim claimSending(const Address& address, std::function<void(const std::string& startupId)> onShow,
                       const std::string& request, std::chrono::milliseconds lockWait);
    bool listen(const Address& address, const QString& name);
    void acceptPending();
    void serve(int descriptor);
    void restoreIfLost();

    QObject context_;  // parent of the connections, and the context of the gate's slots
    int listener_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer resume_;
    std::chrono::steady_clock::time_point windowStart_{};
    int acceptedInWindow_ = 0;
    std::unique_ptr<InstanceLock> running_;
    std::unique_ptr<QFileSystemWatcher> watcher_;
    Address address_;
    QString name_;
    std::function<void(const std::string&)> onShow_;
    std::function<void(const std::string&)> onCommand_;
};

}  // namespace orvel::launch

// The XDG desktop portal as every road of this application asks it: its bus (the session's, or the
// one at an address a test names; KWin's reconfigure goes over it too), the version one of its
// interfaces offers with the unique name of the process that holds the portal's name, and the
// Request a call answers through, and the session a client holds with one of its interfaces. A
// Response, or a session's Closed, counts only from that owner: any client on the bus may send a
// signal on the Request's or the session's path, and its Response is no consent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// GLib's own names for its types, so that this header brings no desktop library along.
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace orvel::runtime {

// The session bus, or the bus at `address` (a test's); null where none opens, `error` then saying
// why. The caller holds the reference.
GDBusConnection* openSessionBus(const std::string& address, std::string* error = nullptr);

}  // namespace orvel::runtime

namespace orvel::runtime::portal {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
// A Response's codes besides success: the user refused, or the portal ended the request otherwise
// (also what a caller makes of a call that failed outright).
inline constexpr std::uint32_t kResponseCancelled = 1;
inline constexpr std::uint32_t kResponseEnded = 2;
// The bound of each call to the portal; an answer a user gives through a dialog is awaited apart.
inline constexpr int kCallTimeoutMs = 5000;

struct Offer {
    std::uint32_t version = 0;
    std::string owner;  // the portal's unique name on the bus
};
// The version of `interface` the portal offers and the portal's owner; none where the bus has no
// portal offering it. Asking for the version starts the portal where it is not running yet.
std::optional<Offer> probe(GDBusConnection* bus, const char* interface, std::string* error = nullptr);

// A string or object path an answer holds; empty for anything else or none.
std::string variantString(GVariant* value);

// What the portal offers the recording key's roads. GlobalShortcuts alone says little: the portal
// before 1.19 (Debian 12's) offers it from whichever back-end has it, KDE's under GNOME 43, where it
// binds nothing; the host registry, through which an application outside a sandbox names itself,
// came with the portal that hands each interface to the running desktop's own back-end.
struct ShortcutsOffer {
    std::uint32_t globalShortcuts = 0;  // the GlobalShortcuts interface's version; 0: not offered
    bool hostRegistry = false;
    bool operator==(const ShortcutsOffer&) const = default;
};
inline constexpr const char* kGlobalShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* kHostRegistryInterface = "org.freedesktop.host.portal.Registry";
// Asked of the portal on `bus`, starting it where it is not running yet; a portal still starting
// that lets a question go unanswered is asked again, for up to `wait` in all. A bus without a portal
// answers at once: nothing offered.
ShortcutsOffer askShortcutsOffer(GDBusConnection* bus, std::chrono::milliseconds wait);
// This session's, asked once per process (within 15 s), so the launch's keys and the setup guide
// take the same road.
ShortcutsOffer sessionShortcutsOffer();

// The Request object the portal answers a call made with `token` on, named from this connection.
std::string requestPath(GDBusConnection* bus, const std::string& token);

// One call's Request: a fresh handle token for the call's options, and the Response to it from
// `owner` alone, heard on the main context that is the thread's default when `listen` is called.
class PortalRequest {
public:
    using Answer = std::function<void(std::uint32_t code, GVariant* results)>;

    PortalRequest(GDBusConnection* bus, std::string owner);
    ~PortalRequest();
    PortalRequest(const PortalRequest&) = delete;
    PortalRequest& operator=(const PortalRequest&) = delete;

    const std::string& token() const { return token_; }
    // Listens, before the call is made so that no answer is missed; `answer` runs once, on the first
    // Response of the owner's, and may end this request.
    void listen(Answer answer);
    bool answered() const { return answered_; }
    // Stops listening without an answer (the call failed, or its wait is over).
    void cancel();

private:
    static void onResponse(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                           GVariant* parameters, void* data);

    GDBusConnection* bus_;
    std::string owner_;
    std::string token_;
    unsigned subscription_ = 0;
    bool answered_ = false;
    Answer answer_;
};

// A session with one of the portal's interfaces, the base of every client that holds one: the bus and
// the portal's owner, the interface's calls (those answered through a Request among them), the
// session's opening and closing, and the desktop's ending of it (Session.Closed, heard from the owner
// alone), which the client hears through `sessionClosed`. Made shared: a call on its way keeps the
// client alive until it is answered. Everything runs on the thread's default main context.
class PortalSession : public std::enable_shared_from_this<PortalSession> {
public:
    using Option = std::pair<const char*, GVariant*>;
    using Answer = PortalRequest::Answer;

    // Closes the open session; the bus is flushed and let go.
    virtual ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // The portal's version of the interface, as it offered it; 0 before it was asked.
    std::uint32_t version() const { return version_; }

protected:
    // `bus`: a connection whose reference the session takes; none, `connect` opens one.
    explicit PortalSession(const char* interface, GDBusConnection* bus = nullptr);

    // Opens the bus at `address` (empty: the session's) where none is held yet; whether one is.
    bool connect(const std::string& address);
    // The portal's owner and its version of the interface, asked once; false where it offers none.
    bool probe(std::string* why = nullptr);
    GDBusConnection* bus() const { return bus_; }
    const std::string& owner() const { return owner_; }
    const char* interface() const { return interface_; }
    // The open session's handle; empty while none is open.
    const std::string& sessionHandle() const { return session_; }

    // A method of the interface; `reply` hears its reply, or null where the call failed.
    void call(const char* method, GVariant* parameters, std::function<void(GVariant* reply)> reply);
    // A method answered through a Request, heard before the call so no answer is missed: the
    // `leading` arguments, then the options (`options` and the handle token). The code is
    // kResponseEnded for a call that failed outright.
    void request(const char* method, std::vector<GVariant*> leading, std::vector<Option> options, Answer answer);
    // CreateSession with `sessionToken` and `options`: `opened` hears the Response's code (0 only
    // where the portal named a session, which is then open and watched).
    void openSession(const std::string& sessionToken, std::vector<Option> options,
                     std::function<void(std::uint32_t code)> opened);
    // Asks the portal to close the open session and stops watching it.
    void closeSession();
    // Stops watching the open session without asking the portal anything (it ended it already).
    void dropSession();

    // The desktop ended the open session; it is dropped already.
    virtual void sessionClosed() {}
    // A method call failed outright (for the client's log).
    virtual void callFailed(const char* /*method*/, const std::string& /*error*/) {}

private:
    static void onClosed(GDBusConnection*, const char* sender, const char*, const char*, const char*, GVariant*,
                         void* data);

    const char* interface_;
    GDBusConnection* bus_;
    std::string owner_;
    std::uint32_t version_ = 0;
    std::string session_;
    unsigned closedSubscription_ = 0;
};

}  // namespace orvel::runtime::portal

// The XDG desktop portal as every road of this application asks it: its bus (the session's, or the
// one at an address a test names; KWin's reconfigure goes over it too), the version one of its
// interfaces offers with the unique name of the process that holds the portal's name, and the
// Request a call answers through. A Response counts only from that owner: any client on the bus may
// send a signal on the Request's path, and its Response is no consent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

}  // namespace orvel::runtime::portal

/*
 * Talks to the desktop portal over GDBus: blocking calls open a bus and ask for an interface's
 * version and the portal's owner, while later method calls and signals arrive as callbacks on the
 * main context. A client derived from PortalSession connects, then probes, then calls request() or
 * openSession(); the probe must come first because the owner it stores is what Response and Closed
 * signals are matched against. request() pairs a PortalRequest, subscribed before the call goes
 * out, with the call's own failure path, and whichever ends first delivers the answer.
 */
#include "app/runtime/linux/desktop_portal.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include "app/runtime/random_id.h"

namespace orvel::runtime {

namespace {

void takeError(GError*& error, std::string* message) {
    if (message) *message = error ? error->message : "unknown error";
    g_clear_error(&error);
}

}  // namespace

// An empty address yields GLib's shared session connection with an added reference, any other a
// private connection. The message-bus flag makes GDBus say Hello to the daemon, which gives the
// private connection its unique name.
GDBusConnection* openSessionBus(const std::string& address, std::string* error) {
    GError* failure = nullptr;
    GDBusConnection* bus = address.empty()
                               ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure)
                               : g_dbus_connection_new_for_address_sync(
                                     address.c_str(),
                                     static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                     nullptr, nullptr, &failure);
    if (!bus) takeError(failure, error);
    return bus;
}

namespace portal {

namespace {

// The version `interface` offers on the portal's object; none where the call failed (`failure` then
// says why).
std::optional<std::uint32_t> interfaceVersion(GDBusConnection* bus, const char* interface, GError** failure) {
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, failure);
    if (!reply) return std::nullopt;
    // A property that is not a uint32 leaves 0, which differs from none: the portal answered, but
    // probe() treats 0 as not offered.
    std::uint32_t version = 0;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(boxed);
    if (boxed) g_variant_unref(boxed);
    g_variant_unref(reply);
    return version;
}

// A question a portal still starting left unanswered, as against an answer (no such interface, no
// portal on the bus).
bool unanswered(const GError* failure) {
    return failure && (g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                       g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                       g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                       g_error_matches(failure, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT));
}

}  // namespace

std::optional<Offer> probe(GDBusConnection* bus, const char* interface, std::string* error) {
    GError* failure = nullptr;
    Offer offer;
    // Asked before GetNameOwner, which starts nothing: with the portal not yet running, the owner
    // lookup alone would fail.
    const auto version = interfaceVersion(bus, interface, &failure);
    if (!version) {
        takeError(failure, error);
        return std::nullopt;
    }
    offer.version = *version;
    GVariant* owner =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetNameOwner", g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &failure);
    if (!owner) {
        takeError(failure, error);
        return std::nullopt;
    }
    const gchar* name = nullptr;
    g_variant_get(owner, "(&s)", &name);
    offer.owner = name ? name : "";
    g_variant_unref(owner);
    if (offer.version == 0 || offer.owner.empty()) {
        if (error) *error = std::string("the portal offers no ") + interface;
        return std::nullopt;
    }
    return offer;
}

ShortcutsOffer askShortcutsOffer(GDBusConnection* bus, std::chrono::milliseconds wait) {
    ShortcutsOffer offer;
    if (!bus) return offer;
    // One deadline covers both questions and decides only whether to ask again: if the first uses
    // up all of `wait`, the second is still asked once.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Each interface asked until it answers, whichever way: a missing one is an answer.
    const auto ask = [&](const char* interface) -> std::uint32_t {
        while (true) {
            GError* failure = nullptr;
            const auto version = interfaceVersion(bus, interface, &failure);
            // Judged before g_clear_error() frees `failure`. An unknown-interface error gives
            // false and ends the loop with 0; a timeout before the deadline sleeps 250 ms and asks
            // again.
            const bool again = unanswered(failure) && std::chrono::steady_clock::now() < deadline;
            g_clear_error(&failure);
            if (version || !again) return version.value_or(0);
            g_usleep(250 * 1000);
        }
    };
    offer.globalShortcuts = ask(kGlobalShortcutsInterface);
    offer.hostRegistry = ask(kHostRegistryInterface) > 0;
    return offer;
}

ShortcutsOffer sessionShortcutsOffer() {
    // Concurrent first callers wait for this one lookup. An empty offer from a bus that did not
    // open is kept for the process as well.
    static const ShortcutsOffer offer = [] {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        const ShortcutsOffer asked = askShortcutsOffer(bus, std::chrono::seconds(15));
        if (bus) g_object_unref(bus);
        return asked;
    }();
    return offer;
}

// Must match the path the portal derives from the caller's unique name and the token: sender
// ":1.42" with token "abc" gives "/org/freedesktop/portal/desktop/request/1_42/abc". Colons and
// dots are not legal in an object path.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Takes no reference on `bus`, which must outlive the request because cancel() still uses it.
PortalRequest::PortalRequest(GDBusConnection* bus, std::string owner)
    : bus_(bus), owner_(std::move(owner)), token_("orvel" + runtime::randomHex(8)) {}

PortalRequest::~PortalRequest() { cancel(); }

void PortalRequest::listen(Answer answer) {
    answer_ = std::move(answer);
    // GDBus keeps `this` as a bare pointer, so the subscription must not outlive the object; the
    // destructor removes it through cancel().
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, owner_.c_str(), "org.freedesktop.portal.Request", "Response", requestPath(bus_, token_).c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &PortalRequest::onResponse, this, nullptr);
}

void PortalRequest::cancel() {
    if (!subscription_) return;
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    subscription_ = 0;
}

void PortalRequest::onResponse(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                               GVariant* parameters, void* data) {
    auto* request = static_cast<PortalRequest*>(data);
    // The bus filters by the owner already; a sender named otherwise is still refused here.
    if (request->answered_ || !request->subscription_ || !sender || request->owner_ != sender) return;
    // A Response of the wrong shape is ignored without marking the request answered, so a later
    // well-formed one still counts.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    std::uint32_t code = kResponseEnded;
    GVariant* results = nullptr;
    // `@a{sv}` hands over a reference to the dictionary, held in a local across the callback and
    // released below, even if the answer destroys the request.
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    request->answered_ = true;
    request->cancel();
    // The answer may end the request: nothing of it is touched after.
    const Answer answer = std::move(request->answer_);
    if (answer) answer(code, results);
    g_variant_unref(results);
}

PortalSession::PortalSession(const char* interface, GDBusConnection* bus) : interface_(interface), bus_(bus) {}

PortalSession::~PortalSession() {
    closeSession();
    if (!bus_) return;
    // The close is on its way before the connection goes.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
}

bool PortalSession::connect(const std::string& address) {
    if (!bus_) bus_ = openSessionBus(address);
    return bus_ != nullptr;
}

bool PortalSession::probe(std::string* why) {
    // portal::probe() never returns version 0, so 0 means not yet known. A failure is not
    // remembered, and the next call asks again.
    if (version_) return true;
    if (!bus_) {
        if (why) *why = "no session bus";
        return false;
    }
    const auto offer = portal::probe(bus_, interface_, why);
    if (!offer) return false;
    version_ = offer->version;
    owner_ = offer->owner;
    return true;
}

namespace {

// One method call's reply: the answer runs with the reply, or null where the call failed.
struct Call {
    // Keeps the client alive until done() has run; `failed` captures the client's bare pointer and
    // depends on this.
    std::shared_ptr<PortalSession> session;
    std::function<void(GVariant*)> reply;
    std::function<void(const std::string&)> failed;
    static void done(GObject* source, GAsyncResult* result, void* data) {
        const std::unique_ptr<Call> call(static_cast<Call*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // On failure both callbacks run, `failed` first and then `reply` with null. A reply passed
        // in is released after the callback, so keeping it longer takes a reference of one's own.
        if (!reply) call->failed(error ? error->message : "unknown error");
        g_clear_error(&error);
        call->reply(reply);
        if (reply) g_variant_unref(reply);
    }
};

}  // namespace

std::string variantString(GVariant* value) {
    if (!value) return {};
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(value, nullptr);
    return {};
}

void PortalSession::call(const char* method, GVariant* parameters, std::function<void(GVariant* reply)> reply) {
    // Copied because the failure callback runs after this method has returned, when `method` may
    // no longer be valid.
    const std::string name = method;
    g_dbus_connection_call(bus_, kPortalName, kPortalPath, interface_, method, parameters, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &Call::done,
                           new Call{shared_from_this(), std::move(reply),
                                    [this, name](const std::string& error) { callFailed(name.c_str(), error); }});
}

// Pending owns the PortalRequest, whose stored answer holds Pending and the client, so all three
// stay alive while a dialog is open. Pending::end() breaks this cycle by resetting the request.
// Floating values in `leading` and `options` are taken over by the tuple and the builder.
void PortalSession::request(const char* method, std::vector<GVariant*> leading, std::vector<Option> options,
                            Answer answer) {
    // The Request and its answer, ended by the Response or by the call where that fails, whichever
    // comes first; the other then finds it answered.
    struct Pending {
        std::unique_ptr<PortalRequest> request;
        Answer answer;
        void end(std::uint32_t code, GVariant* results) {
            // Taken out and nulled first, since a moved-from std::function has no specified state;
            // a second end() then finds no answer and an empty `request`. The request is
            // unsubscribed before the callback runs.
            const Answer then = std::move(answer);
            answer = nullptr;
            request.reset();
            if (then) then(code, results);
        }
    };
    auto pending = std::make_shared<Pending>();
    pending->request = std::make_unique<PortalRequest>(bus_, owner_);
    pending->answer = std::move(answer);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(pending->request->token().c_str()));
    for (const auto& [name, value] : options) g_variant_builder_add(&builder, "{sv}", name, value);
    // The options dictionary goes last: with no `leading`, as for CreateSession, the arguments
    // become "(a{sv})".
    leading.push_back(g_variant_builder_end(&builder));
    pending->request->listen(
        [self = shared_from_this(), pending](std::uint32_t code, GVariant* results) { pending->end(code, results); });
    call(method, g_variant_new_tuple(leading.data(), leading.size()), [pending](GVariant* reply) {
        // The call itself failed: no Response will come.
        if (!reply) pending->end(kResponseEnded, nullptr);
    });
}

void PortalSession::openSession(const std::string& sessionToken, std::vector<Option> options,
                                std::function<void(std::uint32_t code)> opened) {
    options.emplace_back("session_handle_token", g_variant_new_string(sessionToken.c_str()));
    request("CreateSession", {}, std::move(options),
            [self = shared_from_this(), opened = std::move(opened)](std::uint32_t code, GVariant* results) {
                GVariant* handle = results ? g_variant_lookup_value(results, "session_handle", nullptr) : nullptr;
                const std::string session = variantString(handle);
                if (handle) g_variant_unref(handle);
                // Success without a usable handle becomes kResponseEnded, so `opened` sees code 0
                // only once session_ is set.
                if (code == 0 && session.empty()) code = kResponseEnded;
                if (code == 0) {
                    // Removes the watch on an earlier session; otherwise its subscription id would
                    // be overwritten and could no longer be unsubscribed.
                    self->dropSession();
                    self->session_ = session;
                    // The session's path is the portal's: only its owner's signal counts.
                    self->closedSubscription_ = g_dbus_connection_signal_subscribe(
                        self->bus_, self->owner_.c_str(), "org.freedesktop.portal.Session", "Closed", session.c_str(),
                        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalSession::onClosed, self.get(), nullptr);
                }
                opened(code);
            });
}

// Calls GDBus directly, without a callback, rather than through call(): the destructor runs this
// too, and shared_from_this() would throw there. Local state is cleared at once, without waiting
// for the portal.
void PortalSession::closeSession() {
    if (session_.empty() || !bus_) return dropSession();
    g_dbus_connection_call(bus_, kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
    dropSession();
}

// Harmless when no session is open: the subscription id is then 0, so a null bus_ is not touched
// either.
void PortalSession::dropSession() {
    if (closedSubscription_) g_dbus_connection_signal_unsubscribe(bus_, closedSubscription_);
    closedSubscription_ = 0;
    session_.clear();
}

void PortalSession::onClosed(GDBusConnection*, const char* sender, const char*, const char*, const char*, GVariant*,
                             void* data) {
    auto* session = static_cast<PortalSession*>(data);
    if (!sender || session->owner_ != sender || session->session_.empty()) return;
    // Dropped before the hook runs, so sessionClosed() sees an empty handle, and a session it
    // starts opening is not cleared from here afterwards.
    session->dropSession();
    session->sessionClosed();
}

}  // namespace portal
}  // namespace orvel::runtime

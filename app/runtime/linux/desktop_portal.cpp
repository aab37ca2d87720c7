#include "app/runtime/linux/desktop_portal.h"

#include <gio/gio.h>

#include <utility>

#include "app/runtime/random_id.h"

namespace orvel::runtime {

namespace {

void takeError(GError*& error, std::string* message) {
    if (message) *message = error ? error->message : "unknown error";
    g_clear_error(&error);
}

}  // namespace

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

std::optional<Offer> probe(GDBusConnection* bus, const char* interface, std::string* error) {
    GError* failure = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &failure);
    if (!reply) {
        takeError(failure, error);
        return std::nullopt;
    }
    Offer offer;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    if (boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32)) offer.version = g_variant_get_uint32(boxed);
    if (boxed) g_variant_unref(boxed);
    g_variant_unref(reply);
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

std::string requestPath(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

PortalRequest::PortalRequest(GDBusConnection* bus, std::string owner)
    : bus_(bus), owner_(std::move(owner)), token_("orvel" + runtime::randomHex(8)) {}

PortalRequest::~PortalRequest() { cancel(); }

void PortalRequest::listen(Answer answer) {
    answer_ = std::move(answer);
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
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    std::uint32_t code = kResponseEnded;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    request->answered_ = true;
    request->cancel();
    // The answer may end the request: nothing of it is touched after.
    const Answer answer = std::move(request->answer_);
    if (answer) answer(code, results);
    g_variant_unref(results);
}

}  // namespace portal
}  // namespace orvel::runtime

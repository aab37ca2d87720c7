/*
 * Asks the desktop's screensaver services over one D-Bus connection whether the screen is locked,
 * and holds callbacks back until it is not. locked() asks with blocking calls; whenUnlocked() runs
 * its callback at once or queues it, and the ActiveChanged handler empties the queue after asking
 * locked() again. The queue has no mutex, so whenUnlocked() belongs on the thread whose main
 * context delivers the signals.
 */
#include "app/delivery/linux/screen_lock_watch.h"

#include <gio/gio.h>

namespace orvel::delivery {

namespace {

struct Service {
    const char* name;
    const char* path;
    const char* interface;
};

constexpr Service kServices[] = {
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.freedesktop.ScreenSaver", "/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
};

}  // namespace

std::shared_ptr<ScreenLockWatch> ScreenLockWatch::open(const std::string& busAddress) {
    GError* error = nullptr;
    GDBusConnection* bus = busAddress.empty()
                               ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                               : g_dbus_connection_new_for_address_sync(
                                     busAddress.c_str(),
                                     static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                     nullptr, nullptr, &error);
    if (error) g_error_free(error);
    if (!bus) return nullptr;
    return std::shared_ptr<ScreenLockWatch>(new ScreenLockWatch(bus));
}

ScreenLockWatch::ScreenLockWatch(GDBusConnection* bus) : bus_(bus) {
    // Neither sender nor object path is given, so one subscription per interface hears both paths
    // of org.freedesktop.ScreenSaver.
    for (const char* interface : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"})
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_, nullptr, interface, "ActiveChanged", nullptr,
                                                                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                    &ScreenLockWatch::onActiveChanged, this, nullptr));
}

ScreenLockWatch::~ScreenLockWatch() {
    // The handler gets a bare `this`, so the subscriptions end before the object does, and while
    // the connection their ids belong to is still held.
    for (const unsigned id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
    g_object_unref(bus_);
}

bool ScreenLockWatch::locked() const {
    for (const auto& service : kServices) {
        // The calls run one after another, so three silent services cost up to 3 × 250 = 750 ms.
        // An error or a timeout gives no reply and passes on to the next.
        GVariant* reply = g_dbus_connection_call_sync(bus_, service.name, service.path, service.interface, "GetActive",
                                                      nullptr, G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                      kAnswerTimeLimitMs, nullptr, nullptr);
        if (!reply) continue;
        gboolean active = FALSE;
        g_variant_get(reply, "(b)", &active);
        g_variant_unref(reply);
        if (active) return true;
    }
    return false;
}

void ScreenLockWatch::whenUnlocked(std::function<void()> then) {
    if (!locked()) return then();
    waiting_.push_back(std::move(then));
}

void ScreenLockWatch::onActiveChanged(GDBusConnection*, const char*, const char*, const char*, const char*,
                                      GVariant* parameters, void* data) {
    auto* self = static_cast<ScreenLockWatch*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean active = TRUE;
    g_variant_get(parameters, "(b)", &active);
    // One service's word is not the session's: another may still hold the lock.
    if (active || self->waiting_.empty() || self->locked()) return;
    // Moved out before running: a callback that calls whenUnlocked() again then adds to the
    // member, not to the vector being looped over.
    auto waiting = std::move(self->waiting_);
    self->waiting_.clear();
    for (auto& then : waiting) then();
}

}  // namespace orvel::delivery

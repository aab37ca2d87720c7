#include "app/dictation/linux/global_shortcuts_portal.h"

#include <gio/gio.h>

#include "app/dictation/linux/gnome_custom_shortcut_binding.h"
#include "app/runtime/linux/desktop_portal.h"
#include "app/runtime/logger.h"
#include "app/text/interface_text.h"

namespace orvel::dictation {

namespace portal = runtime::portal;

namespace {

const runtime::Logger& logger() {
    static const runtime::Logger log("com.orvelapp.orvel.shell", "Hotkey");
    return log;
}

std::string variantString(GVariant* value) {
    if (!value) return {};
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(value, nullptr);
    return {};
}

// GNOME describes the trigger as a sentence around its accelerator ("Press <Control><Alt>d"): the
// key is named as its keyboard settings name it ("Ctrl+Alt+D"), as KDE names it already.
std::string triggerAsShown(const std::string& described) {
    const auto accelerator = described.find('<');
    if (accelerator == std::string::npos) return described;
    return GnomeCustomShortcutBinding::keyDescription(described.substr(accelerator));
}

// Names the application to the portal, where it offers a host registry (xdg-desktop-portal 1.19 and
// later): GNOME keeps a shortcut the user added under that id, and without one it binds nothing.
void registerApplication(GDBusConnection* bus, const std::string& appId) {
    GError* failure = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, portal::kPortalName, portal::kPortalPath, portal::kHostRegistryInterface,
                                    "Register", g_variant_new("(sa{sv})", appId.c_str(), nullptr), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, portal::kCallTimeoutMs, nullptr, &failure);
    if (reply) {
        logger().notice("shortcuts portal knows the application as " + appId);
        g_variant_unref(reply);
    } else {
        logger().notice(std::string("shortcuts portal did not register the application: ") +
                        (failure ? failure->message : "?"));
    }
    g_clear_error(&failure);
}

}  // namespace

std::shared_ptr<GlobalShortcutsPortal> GlobalShortcutsPortal::open(const std::string& busAddress, std::string* why,
                                                                   const std::string& appId) {
    // A connection of its own: the registry takes an id only before the connection's first portal call.
    std::string address = busAddress;
    if (address.empty()) {
        GError* failure = nullptr;
        gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
        if (!session) {
            if (why) *why = failure ? failure->message : "no session bus";
            g_clear_error(&failure);
            return nullptr;
        }
        address = session;
        g_free(session);
    }
    GDBusConnection* bus = runtime::openSessionBus(address, why);
    if (!bus) return nullptr;
    if (!appId.empty()) registerApplication(bus, appId);
    std::shared_ptr<GlobalShortcutsPortal> portal(new GlobalShortcutsPortal(bus));
    if (!portal->probe(why)) return nullptr;
    return portal;
}

GlobalShortcutsPortal::GlobalShortcutsPortal(GDBusConnection* bus) : PortalSession(kInterface, bus) {}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
    if (activatedSubscription_) g_dbus_connection_signal_unsubscribe(bus(), activatedSubscription_);
    if (deactivatedSubscription_) g_dbus_connection_signal_unsubscribe(bus(), deactivatedSubscription_);
}

void GlobalShortcutsPortal::callFailed(const char* method, const std::string& error) {
    logger().notice(std::string("shortcuts portal call ") + method + " failed: " + error);
}

void GlobalShortcutsPortal::sessionClosed() {
    // The binding was the session's: Settings and the guide now say so, and a chord held as it
    // ended is let go, or the recording it started would never stop.
    logger().notice("the desktop ended the shortcuts session: the recording chord is not bound");
    bound_ = false;
    shown_.clear();
    // A re-paste chord held as the session ended pastes nothing: its release never comes.
    pasteLastShown_.reset();
    pasteLastHeld_ = false;
    if (held_) {
        held_ = false;
        if (key_) key_(false);
    }
    if (!keptDone_ || binding_) return;
    if (boundAgain_ >= kBindsAgain) {
        logger().notice("the desktop keeps ending the shortcuts session: the recording chord is not bound again");
        return;
    }
    ++boundAgain_;
    logger().notice("binding the recording chord again in a new session");
    bind(keptTrigger_, keptDone_);
}

void GlobalShortcutsPortal::keepBound(const std::string& trigger,
                                      std::function<void(bool bound, const std::string& shown)> done) {
    keptTrigger_ = trigger;
    keptDone_ = done;
    bind(trigger, std::move(done));
}

void GlobalShortcutsPortal::bind(const std::string& trigger,
                                 std::function<void(bool bound, const std::string& shown)> done) {
    binding_ = true;
    auto finished = [self = shared(), done](bool bound, const std::string& shown) {
        self->binding_ = false;
        self->bound_ = bound;
        self->shown_ = shown;
        done(bound, shown);
    };
    if (!sessionHandle().empty()) return bindShortcuts(trigger, finished);
    // The same session token at every launch: KDE keeps an application's shortcuts under its token, so
    // a new token each launch left the chord with the first launch's shortcut, listed as bound and
    // never fired; with one token a relaunch takes up the shortcut the desktop kept.
    openSession(kSessionToken, {}, [self = shared(), trigger, finished](std::uint32_t code) {
        if (code != 0) {
            logger().notice("shortcuts portal gave no session (response " + std::to_string(code) + ")");
            return finished(false, {});
        }
        self->watchKeys();
        self->bindShortcuts(trigger, finished);
    });
}

void GlobalShortcutsPortal::bindShortcuts(const std::string& trigger,
                                          std::function<void(bool bound, const std::string& shown)> done) {
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    const auto add = [&shortcuts](const char* id, const std::string& description, const std::string& preferred) {
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&shortcut, "{sv}", "description", g_variant_new_string(description.c_str()));
        g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger", g_variant_new_string(preferred.c_str()));
        g_variant_builder_add(&shortcuts, "(sa{sv})", id, &shortcut);
    };
    // Both in one bind: GNOME asks once, in one window, for all a bind holds.
    add(kShortcutId, text::tx("Hold to talk, release to finish"), trigger);
    add(kPasteLastShortcutId, text::tx("Paste the last dictation again"), kPasteLastTrigger);
    request("BindShortcuts",
            {g_variant_new_object_path(sessionHandle().c_str()), g_variant_builder_end(&shortcuts),
             g_variant_new_string("")},
            {}, [self = shared(), done](std::uint32_t bindCode, GVariant*) {
                // The code is only noted: the list read back says what the desktop bound.
                logger().notice("shortcuts portal bind answered " + std::to_string(bindCode));
                self->listShortcuts(done);
            });
}

void GlobalShortcutsPortal::listShortcuts(std::function<void(bool bound, const std::string& shown)> done) {
    request("ListShortcuts", {g_variant_new_object_path(sessionHandle().c_str())}, {},
            [self = shared(), done](std::uint32_t code, GVariant* results) {
                GVariant* list =
                    results ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
                bool bound = false;
                std::string shown;
                std::optional<std::string> pasteLast;
                if (list) {
                    GVariantIter iter;
                    g_variant_iter_init(&iter, list);
                    const gchar* id = nullptr;
                    GVariant* properties = nullptr;
                    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
                        GVariant* trigger = g_variant_lookup_value(properties, "trigger_description", nullptr);
                        const std::string named = triggerAsShown(variantString(trigger));
                        // A desktop that names no trigger left the shortcut unassigned.
                        const bool assigned = !trigger || !named.empty();
                        if (std::string(id) == kShortcutId) {
                            bound = assigned;
                            shown = named;
                        } else if (std::string(id) == kPasteLastShortcutId && assigned) {
                            pasteLast =
                                named.empty() ? GnomeCustomShortcutBinding::keyDescription("<Control><Alt>v") : named;
                        }
                        if (trigger) g_variant_unref(trigger);
                        g_variant_unref(properties);
                    }
                    g_variant_unref(list);
                }
                self->pasteLastShown_ = pasteLast;
                logger().notice("shortcuts portal list (response " + std::to_string(code) + "): recording key " +
                                (bound ? "bound as " + (shown.empty() ? std::string("?") : shown) : "not bound") +
                                ", re-paste key " + (pasteLast ? "bound as " + *pasteLast : "not bound"));
                done(bound, shown);
            });
}

void GlobalShortcutsPortal::watchKeys() {
    // Only the portal's own signals; the session is checked on each (a match on the first argument
    // holds only for strings, and the session is an object path).
    if (activatedSubscription_) return;
    for (const char* signal : {"Activated", "Deactivated"}) {
        const unsigned id = g_dbus_connection_signal_subscribe(bus(), owner().c_str(), kInterface, signal,
                                                               portal::kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                               &GlobalShortcutsPortal::onSignal, this, nullptr);
        (std::string(signal) == "Activated" ? activatedSubscription_ : deactivatedSubscription_) = id;
    }
}

void GlobalShortcutsPortal::onSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                                     GVariant* parameters, void* data) {
    auto* self = static_cast<GlobalShortcutsPortal*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    if (std::string(signal) == "Activated")
        self->activated(session, id);
    else
        self->deactivated(session, id);
}

bool GlobalShortcutsPortal::ours(const std::string& session, const std::string& id) const {
    return session == sessionHandle() && (id == kShortcutId || id == kPasteLastShortcutId);
}

void GlobalShortcutsPortal::activated(const std::string& session, const std::string& id) {
    if (!ours(session, id)) return;
    // The desktop repeats Activated while a chord is held: only the first is a press.
    if (id == kPasteLastShortcutId) {
        pasteLastHeld_ = true;
        return;
    }
    if (held_) return;
    held_ = true;
    logger().notice("recording chord pressed");
    if (key_) key_(true);
}

void GlobalShortcutsPortal::deactivated(const std::string& session, const std::string& id) {
    if (!ours(session, id)) return;
    if (id == kPasteLastShortcutId) {
        if (!pasteLastHeld_) return;
        pasteLastHeld_ = false;
        logger().notice("re-paste chord pressed");
        if (pasteLast_) pasteLast_();
        return;
    }
    if (!held_) return;
    held_ = false;
    logger().notice("recording chord released");
    if (key_) key_(false);
}

}  // namespace orvel::dictation

// A stand-in for the desktop's portal on a test's private bus (testsupport/private_bus.h): the client
// connections, and the portal's well-known name and object taken as the real portal holds them.
#pragma once

#include <gio/gio.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/private_bus.h"

namespace orvel::testsupport {

// Runs the default main context (where a portal client's answers arrive) until `done` holds, at most
// `limit`; whether it holds.
inline bool runMainContextUntil(const std::function<bool()>& done,
                                std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE), ::usleep(1000);
    return done();
}

inline GDBusConnection* connectTo(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// `bus` owns org.freedesktop.portal.Desktop and serves the first interface of `introspection` at the
// portal's object path through `vtable`, with `self` as its user data.
inline void servePortal(GDBusConnection* bus, const char* introspection, const GDBusInterfaceVTable* vtable,
                        void* self) {
    GVariant* owned =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned) g_variant_unref(owned);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], vtable, self,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

// The stand-in portal on a thread and main context of its own, as a portal is a process of its own
// and its callers' waits rely on that: `make` builds it there, and it lives until this ends.
template <typename Portal>
class PortalThread {
public:
    explicit PortalThread(std::function<std::unique_ptr<Portal>()> make) {
        std::promise<Portal*> up;
        thread_ = std::thread([this, &up, &make] {
            g_main_context_push_thread_default(context_);
            {
                const std::unique_ptr<Portal> served = make();
                up.set_value(served.get());
                g_main_loop_run(loop_);
            }
            g_main_context_pop_thread_default(context_);
        });
        portal_ = up.get_future().get();
    }
    ~PortalThread() {
        g_main_loop_quit(loop_);
        g_main_context_wakeup(context_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    PortalThread(const PortalThread&) = delete;
    PortalThread& operator=(const PortalThread&) = delete;
    Portal* portal() const { return portal_; }

private:
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    Portal* portal_ = nullptr;
    std::thread thread_;
};

// A stand-in portal served on a private bus of its own, in a scratch folder named from `prefix`:
// `make` builds the portal from the bus's address and that folder. The portal goes first, then the
// bus, then the folder.
template <typename Portal>
class PortalOnPrivateBus {
public:
    using Make =
        std::function<std::unique_ptr<Portal>(const std::string& address, const std::filesystem::path& folder)>;
    PortalOnPrivateBus(const std::string& prefix, const Make& make)
        : folder(std::filesystem::temp_directory_path() / (prefix + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(folder);
        bus.emplace(folder);
        served.emplace([this, &make] { return make(bus->address(), folder); });
        portal = served->portal();
    }
    ~PortalOnPrivateBus() {
        served.reset();
        bus.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    PortalOnPrivateBus(const PortalOnPrivateBus&) = delete;
    PortalOnPrivateBus& operator=(const PortalOnPrivateBus&) = delete;
    // The methods the portal was called with, for a portal that records them.
    std::vector<std::string> calls() {
        const std::lock_guard<std::mutex> held(portal->lock);
        return portal->calls;
    }

    const std::filesystem::path folder;
    std::optional<PrivateBus> bus;
    std::optional<PortalThread<Portal>> served;
    Portal* portal = nullptr;
};

}  // namespace orvel::testsupport

// The desktop portal's shared pieces against a portal of the test's own on a private bus: the
// version probe names the portal's owner, a bus without the portal offers nothing, and a Request
// takes its answer once and only from that owner (another client's Response on the Request's path
// is no answer, nor is one that comes after the request was given up), and what the portal offers
// the recording key's roads, waited for while it is starting.
#include "app/runtime/linux/desktop_portal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testsupport/eventually.h"
#include "testsupport/portal_bus.h"
#include "testsupport/private_bus.h"

namespace orvel::runtime::portal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.Example">
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// The portal's connection, holding its name and serving the interface's version from a thread of its own.
struct StandInPortal {
    GDBusConnection* bus;
    explicit StandInPortal(const std::string& address) : bus(testsupport::connectTo(address)) {
        static const GDBusInterfaceVTable vtable = {nullptr, &StandInPortal::onGet, nullptr, {}};
        testsupport::servePortal(bus, kIntrospection, &vtable, this);
    }
    ~StandInPortal() { g_object_unref(bus); }
    static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                           gpointer) {
        return g_variant_new_uint32(3);
    }
};

struct Rig {
    fs::path folder = fs::temp_directory_path() / ("orvel-portal-" + std::to_string(std::random_device{}()));
    std::optional<testsupport::PrivateBus> privateBus;
    GMainContext* context = g_main_context_new();
    GDBusConnection* client = nullptr;
    GDBusConnection* rogue = nullptr;  // another client on the bus

    Rig() {
        fs::create_directories(folder);
        privateBus.emplace(folder);
        g_main_context_push_thread_default(context);
        client = openSessionBus(privateBus->address());
        rogue = testsupport::connectTo(privateBus->address());
    }
    ~Rig() {
        g_object_unref(rogue);
        if (client) g_object_unref(client);
        while (g_main_context_iteration(context, FALSE)) {}
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        privateBus.reset();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void respond(GDBusConnection* from, const PortalRequest& request, std::uint32_t code) const {
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        g_dbus_connection_emit_signal(from, g_dbus_connection_get_unique_name(client),
                                      requestPath(client, request.token()).c_str(), "org.freedesktop.portal.Request",
                                      "Response", g_variant_new("(ua{sv})", code, &results), nullptr);
        g_dbus_connection_flush_sync(from, nullptr, nullptr);
    }
    // Until every signal sent before it has reached this thread: a round trip to the portal, whose
    // reply comes after what it sent first, then the dispatches it queued.
    void settle() const {
        ASSERT_TRUE(probe(client, "org.freedesktop.portal.Example"));
        while (g_main_context_iteration(context, FALSE)) {}
    }
};

TEST(DesktopPortal, TheProbeNamesThePortalsOwnerAndABusWithoutItOffersNothing) {
    Rig rig;
    ASSERT_TRUE(rig.client);
    std::string why;
    EXPECT_FALSE(probe(rig.client, "org.freedesktop.portal.Example", &why));
    EXPECT_FALSE(why.empty());
    const testsupport::PortalThread<StandInPortal> served(
        [&] { return std::make_unique<StandInPortal>(rig.privateBus->address()); });
    const auto offer = probe(rig.client, "org.freedesktop.portal.Example");
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->version, 3u);
    EXPECT_EQ(offer->owner, g_dbus_connection_get_unique_name(served.portal()->bus));
    EXPECT_EQ(openSessionBus("unix:path=" + (rig.folder / "no-bus").string(), &why), nullptr);
    EXPECT_FALSE(why.empty());
}

const char* kShortcutsIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// A portal offering GlobalShortcuts, with the host registry or without (Debian 12's, KDE's back-end
// under GNOME 43), whose first questions go unanswered while it starts (the bus gives up on them).
struct ShortcutsPortal {
    GDBusConnection* bus;
    std::atomic<int> unansweredLeft;
    explicit ShortcutsPortal(const std::string& address, bool registry, int unanswered)
        : bus(testsupport::connectTo(address)), unansweredLeft(unanswered) {
        static const GDBusInterfaceVTable vtable = {nullptr, &ShortcutsPortal::onGet, nullptr, {}};
        testsupport::servePortal(bus, kShortcutsIntrospection, &vtable, this);
        if (!registry) return;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kShortcutsIntrospection, nullptr);
        g_dbus_connection_register_object(bus, kPortalPath, node->interfaces[1], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
    }
    ~ShortcutsPortal() { g_object_unref(bus); }
    static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError** error,
                           gpointer data) {
        auto* portal = static_cast<ShortcutsPortal*>(data);
        if (portal->unansweredLeft.fetch_sub(1) > 0) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY, "the portal is still starting");
            return nullptr;
        }
        return g_variant_new_uint32(1);
    }
};

TEST(DesktopPortal, TheShortcutsOfferTellsAPortalWithTheHostRegistryAndWaitsForOneStillStarting) {
    struct Case {
        const char* what;
        std::optional<bool> registry;  // none: no portal on the bus
        int unanswered;
        ShortcutsOffer offer;
    };
    for (const auto& c : std::vector<Case>{
             {"no portal", std::nullopt, 0, {0, false}},
             {"Debian 12's under GNOME 43", false, 0, {1, false}},
             {"GNOME 48's", true, 0, {1, true}},
             {"GNOME 48's, still starting", true, 3, {1, true}},
         }) {
        SCOPED_TRACE(c.what);
        Rig rig;
        std::optional<testsupport::PortalThread<ShortcutsPortal>> served;
        if (c.registry)
            served.emplace([&] {
                return std::make_unique<ShortcutsPortal>(rig.privateBus->address(), *c.registry, c.unanswered);
            });
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(askShortcutsOffer(rig.client, 15s), c.offer);
        // A bus without a portal answers at once: the launch does not wait out the bound.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    }
}

TEST(DesktopPortal, ARequestTakesOneAnswerAndOnlyFromThePortal) {
    Rig rig;
    const testsupport::PortalThread<StandInPortal> served(
        [&] { return std::make_unique<StandInPortal>(rig.privateBus->address()); });
    const auto offer = probe(rig.client, "org.freedesktop.portal.Example");
    ASSERT_TRUE(offer);
    GDBusConnection* portal = served.portal()->bus;

    PortalRequest request(rig.client, offer->owner);
    int answers = 0;
    std::uint32_t code = 99;
    request.listen([&](std::uint32_t answered, GVariant*) {
        ++answers;
        code = answered;
    });
    // Another client answers first: seen on the Request's path, and no answer.
    int rogueSignals = 0;
    const guint watch = g_dbus_connection_signal_subscribe(
        rig.client, g_dbus_connection_get_unique_name(rig.rogue), "org.freedesktop.portal.Request", "Response",
        requestPath(rig.client, request.token()).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer seen) {
            ++*static_cast<int*>(seen);
        },
        &rogueSignals, nullptr);
    rig.respond(rig.rogue, request, 0);
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            while (g_main_context_iteration(rig.context, FALSE)) {}
            return rogueSignals > 0;
        },
        5s, 5ms));
    g_dbus_connection_signal_unsubscribe(rig.client, watch);
    EXPECT_FALSE(request.answered()) << "another client's Response was taken for the portal's";
    // The portal's own refusal is the answer, once.
    rig.respond(portal, request, kResponseCancelled);
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            g_main_context_iteration(rig.context, FALSE);
            return request.answered();
        },
        5s, 5ms));
    EXPECT_EQ(code, kResponseCancelled);
    rig.respond(portal, request, 0);
    rig.settle();
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(code, kResponseCancelled);

    // Given up before the portal answers (its wait is over): what comes later is taken for nothing.
    PortalRequest late(rig.client, offer->owner);
    late.listen([&](std::uint32_t, GVariant*) { ++answers; });
    EXPECT_NE(late.token(), request.token());
    late.cancel();
    rig.respond(portal, late, 0);
    rig.settle();
    EXPECT_FALSE(late.answered());
    EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace orvel::runtime::portal

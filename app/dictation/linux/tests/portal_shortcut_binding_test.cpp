// The recording chord bound through a shortcuts portal of the test's own on a private bus, as GNOME
// 48's and KDE's portals answer: the application named to the host registry before anything else;
// GNOME 48.0's failure code for a chord it bound taken for nothing, the list read back deciding, and
// GNOME's accelerator named as its settings name it; a second bind reusing the session; a chord the
// user did not add reported as not added and not remembered; a session the desktop ends taking the
// chord with it (bound again by itself where the launch bound it); and where the desktop asks nothing
// and its portal bound nothing (Plasma 5.27), the older road's state and writing.
#include "app/dictation/linux/portal_shortcut_binding.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/portal_bus.h"
#include "testsupport/private_bus.h"

namespace orvel::dictation {
namespace {

namespace fs = std::filesystem;

const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/></method>
  </interface>
</node>)xml";

// The portal: answers each request through its Request object as GNOME 48.0's does (its bind with
// code 2 whatever it bound), and records what it was asked, in order.
struct FakePortal {
    GDBusConnection* bus = nullptr;
    std::atomic<bool> userAdds = true;       // the user presses Add in the desktop's window
    std::atomic<bool> namesATrigger = true;  // KDE 5.27 lists nothing for an unsandboxed application
    std::mutex lock;
    std::vector<std::string> calls;
    bool bound = false;
    // What the last bind asked for: each shortcut's id and preferred trigger, in order.
    std::vector<std::pair<std::string, std::string>> asked;
    std::string session;  // the newest session's handle

    explicit FakePortal(const std::string& address) {
        bus = testsupport::connectTo(address);
        static const GDBusInterfaceVTable vtable = {&FakePortal::onCall, &FakePortal::onGet, nullptr, {}};
        testsupport::servePortal(bus, kIntrospection, &vtable, this);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[1], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(node);
    }
    ~FakePortal() { g_object_unref(bus); }

    static std::string objectName(const gchar* sender) {
        std::string name = sender + 1;
        for (char& c : name)
            if (c == '.') c = '_';
        return name;
    }

    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* portal = static_cast<FakePortal*>(data);
        const std::lock_guard<std::mutex> held(portal->lock);
        const std::string name = method;
        if (name == "Register") {
            const gchar* id = nullptr;
            g_variant_get(parameters, "(&sa{sv})", &id, nullptr);
            portal->calls.push_back("Register " + std::string(id));
            return g_dbus_method_invocation_return_value(invocation, nullptr);
        }
        portal->calls.push_back(name);
        GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
        const gchar* token = "";
        g_variant_lookup(options, "handle_token", "&s", &token);
        const std::string request = "/org/freedesktop/portal/desktop/request/" + objectName(sender) + "/" + token;
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        std::uint32_t code = 0;
        if (name == "CreateSession") {
            const gchar* session = "";
            g_variant_lookup(options, "session_handle_token", "&s", &session);
            const std::string path = "/org/freedesktop/portal/desktop/session/" + objectName(sender) + "/" + session;
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(path.c_str()));
            portal->session = path;
        } else if (name == "BindShortcuts") {
            portal->bound = portal->userAdds;
            portal->asked.clear();
            GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
            GVariantIter iter;
            g_variant_iter_init(&iter, shortcuts);
            const gchar* id = nullptr;
            GVariant* properties = nullptr;
            while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
                const gchar* preferred = "";
                g_variant_lookup(properties, "preferred_trigger", "&s", &preferred);
                portal->asked.emplace_back(id, preferred);
                g_variant_unref(properties);
            }
            g_variant_unref(shortcuts);
            code = 2;
        } else {
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
            // Each shortcut asked for, given its preferred trigger, in GNOME's words for it
            // ("CTRL+ALT+V" as "Press <Control><Alt>v").
            for (const auto& [id, preferred] : portal->bound && portal->namesATrigger
                                                   ? portal->asked
                                                   : std::vector<std::pair<std::string, std::string>>{}) {
                const std::string key(1, static_cast<char>(std::tolower(preferred.back())));
                GVariantBuilder shortcut;
                g_variant_builder_init(&shortcut, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&shortcut, "{sv}", "trigger_description",
                                      g_variant_new_string(("Press <Control><Alt>" + key).c_str()));
                g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &shortcut);
            }
            g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
        }
        g_variant_unref(options);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        g_dbus_connection_emit_signal(portal->bus, sender, request.c_str(), "org.freedesktop.portal.Request",
                                      "Response", g_variant_new("(ua{sv})", code, &results), nullptr);
    }

    static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                           gpointer) {
        return g_variant_new_uint32(1);
    }
};

struct PortalRig : testsupport::PortalOnPrivateBus<FakePortal> {
    PortalRig()
        : PortalOnPrivateBus("orvel-shortcuts-", [](const std::string& address, const fs::path&) {
              return std::make_unique<FakePortal>(address);
          }) {}
    std::string session() {
        const std::lock_guard<std::mutex> held(portal->lock);
        return portal->session;
    }
    // The chord of shortcut `id` pressed (Activated) or let go, in the newest session.
    void chord(bool down, const char* id = "recording") {
        g_dbus_connection_emit_signal(portal->bus, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.GlobalShortcuts", down ? "Activated" : "Deactivated",
                                      g_variant_new("(osta{sv})", session().c_str(), id, 0, nullptr), nullptr);
    }
    std::vector<std::pair<std::string, std::string>> asked() {
        const std::lock_guard<std::mutex> held(portal->lock);
        return portal->asked;
    }
    // The desktop ends the newest session (its portal restarted, say).
    void endSession() {
        g_dbus_connection_emit_signal(portal->bus, nullptr, session().c_str(), "org.freedesktop.portal.Session",
                                      "Closed", g_variant_new("(a{sv})", nullptr), nullptr);
    }
    long sessionsMade() {
        const auto made = calls();
        return std::count(made.begin(), made.end(), "CreateSession");
    }
};

// The older road: KWin's Legacy X11 App Support, as the guide writes it.
class OlderRoad final : public DesktopShortcutBinding {
public:
    std::string desktopName() const override { return "KDE Plasma"; }
    bool canWrite() const override { return true; }
    DesktopShortcutState state() override { return {written, true, written ? "Right Control" : "", {}}; }
    std::optional<std::string> write() override {
        written = true;
        return std::nullopt;
    }
    std::string instructions() const override { return "Legacy X11 App Support"; }
    bool written = false;
};

TEST(PortalShortcutBinding, GnomesChordIsBoundFromTheListReadBackAndAChordNotAddedIsSaidSo) {
    for (const bool adds : {true, false}) {
        SCOPED_TRACE(adds ? "the user adds it" : "the user cancels");
        PortalRig rig;
        rig.portal->userAdds = adds;
        const auto portal = GlobalShortcutsPortal::open(rig.bus->address(), nullptr, "com.orvelapp.orvel");
        ASSERT_TRUE(portal);
        int remembered = 0;
        PortalShortcutBinding binding("GNOME", portal, [&] { ++remembered; });
        EXPECT_FALSE(binding.state().bound) << "bound before the user was asked";
        EXPECT_NE(binding.desktopAsks().find("\"Add Keyboard Shortcuts\""), std::string::npos);
        const auto problem = binding.write();
        const auto state = binding.state();
        if (adds) {
            EXPECT_EQ(problem, std::nullopt);
            EXPECT_TRUE(state.bound);
            EXPECT_TRUE(state.holdToTalk);
            EXPECT_EQ(state.keyDescription, "Ctrl+Alt+D");
            EXPECT_EQ(state.asked, "added once in GNOME's window, not asked again");
            EXPECT_EQ(state.rePasteKey, "Ctrl+Alt+V");
            EXPECT_EQ(remembered, 1);
        } else {
            EXPECT_EQ(problem, "GNOME did not add the recording shortcut.");
            EXPECT_FALSE(state.bound);
            EXPECT_EQ(portal->pasteLastTrigger(), std::nullopt);
            EXPECT_EQ(remembered, 0);
        }
        // Both chords in the one bind, so GNOME's window asks once for both.
        EXPECT_EQ(rig.asked(), (std::vector<std::pair<std::string, std::string>>{{"recording", "CTRL+ALT+D"},
                                                                                 {"paste-last", "CTRL+ALT+V"}}));
        // Asked again from the step: the same session.
        binding.write();
        EXPECT_EQ(rig.calls(),
                  (std::vector<std::string>{"Register com.orvelapp.orvel", "CreateSession", "BindShortcuts",
                                            "ListShortcuts", "BindShortcuts", "ListShortcuts"}));
    }
}

// A session the desktop ends takes the chord with it: while the chord is held there the recording is
// let go, Settings and the guide say it is not bound (no dead chord shown as bound), and the guide's
// ask binds it in a new session whose chord records again. Bound by the launch (KDE, or GNOME once the
// user added it), it is bound again by itself, as often as the desktop ends a session within reason.
TEST(PortalShortcutBinding, AChordWhoseSessionTheDesktopEndsIsNotBoundUntilBoundAgain) {
    for (const bool launchBinds : {false, true}) {
        SCOPED_TRACE(launchBinds ? "bound by the launch" : "bound by the guide");
        PortalRig rig;
        const auto portal = GlobalShortcutsPortal::open(rig.bus->address(), nullptr, "com.orvelapp.orvel");
        ASSERT_TRUE(portal);
        std::vector<bool> keys;
        portal->onKey([&](bool down) { keys.push_back(down); });
        int launchAnswers = 0;
        PortalShortcutBinding binding("GNOME", portal, nullptr);
        if (launchBinds) {
            portal->keepBound(GlobalShortcutsPortal::kProposedTrigger,
                              [&](bool, const std::string&) { ++launchAnswers; });
            ASSERT_TRUE(testsupport::runMainContextUntil([&] { return launchAnswers == 1; }));
        } else {
            ASSERT_EQ(binding.write(), std::nullopt);
        }
        ASSERT_TRUE(binding.state().bound);
        rig.chord(true);
        ASSERT_TRUE(testsupport::runMainContextUntil([&] { return keys.size() == 1; })) << "the chord's press";

        EXPECT_EQ(portal->pasteLastTrigger(), std::optional<std::string>("Ctrl+Alt+V"));
        int pasted = 0;
        portal->onPasteLast([&] { ++pasted; });
        rig.chord(true, "paste-last");  // held as the session ends: its release never comes

        rig.endSession();
        ASSERT_TRUE(testsupport::runMainContextUntil([&] { return keys.size() == 2; }))
            << "the held chord was not let go when its session ended";
        EXPECT_FALSE(keys[1]);
        if (launchBinds) {
            ASSERT_TRUE(testsupport::runMainContextUntil([&] { return launchAnswers == 2; }))
                << "not bound again in a new session";
        } else {
            ASSERT_TRUE(testsupport::runMainContextUntil([&] { return !portal->bound(); }, std::chrono::seconds(3)))
                << "the ended session's chord is still shown as bound";
            EXPECT_FALSE(binding.state().bound);
            EXPECT_EQ(portal->boundTrigger(), std::nullopt);
            EXPECT_EQ(portal->pasteLastTrigger(), std::nullopt) << "the ended session's re-paste chord is shown";
            EXPECT_EQ(rig.sessionsMade(), 1) << "bound again without the guide's ask";
            ASSERT_EQ(binding.write(), std::nullopt);
        }
        EXPECT_EQ(rig.sessionsMade(), 2);
        EXPECT_TRUE(binding.state().bound);
        EXPECT_EQ(binding.state().keyDescription, "Ctrl+Alt+D");
        EXPECT_EQ(binding.state().rePasteKey, "Ctrl+Alt+V") << "the re-paste chord was not bound again";
        rig.chord(true);
        rig.chord(false);
        ASSERT_TRUE(testsupport::runMainContextUntil([&] { return keys.size() == 4; }))
            << "the new session's chord is not heard";
        EXPECT_EQ(keys, (std::vector<bool>{true, false, true, false}));
        EXPECT_EQ(pasted, 0) << "a re-paste chord held as its session ended pasted";
        rig.chord(true, "paste-last");
        rig.chord(false, "paste-last");
        ASSERT_TRUE(testsupport::runMainContextUntil([&] { return pasted == 1; }))
            << "the new session's re-paste chord is not heard";
    }
}

// The re-paste chord pastes once a press, at its release, whatever the desktop repeats while it is
// held; it is never the recording key, nor the recording chord a re-paste; a signal of another
// session's is no press of either.
TEST(PortalShortcutBinding, TheRePasteChordPastesOnceAtEachReleaseAndIsNeverTheRecordingKey) {
    PortalRig rig;
    const auto portal = GlobalShortcutsPortal::open(rig.bus->address(), nullptr, "com.orvelapp.orvel");
    ASSERT_TRUE(portal);
    std::vector<bool> keys;
    int pasted = 0;
    portal->onKey([&](bool down) { keys.push_back(down); });
    portal->onPasteLast([&] { ++pasted; });
    bool answered = false;
    portal->keepBound(GlobalShortcutsPortal::kProposedTrigger, [&](bool, const std::string&) { answered = true; });
    ASSERT_TRUE(testsupport::runMainContextUntil([&] { return answered; }));

    for (int repeat = 0; repeat < 3; ++repeat) rig.chord(true, "paste-last");
    // Signals reach the application in order: once the recording chord's press is heard, every
    // earlier one was.
    rig.chord(true);
    ASSERT_TRUE(testsupport::runMainContextUntil([&] { return keys.size() == 1; }));
    EXPECT_EQ(pasted, 0) << "pasted at the press, before the chord's keys were let go";
    rig.chord(false, "paste-last");
    rig.chord(false);
    ASSERT_TRUE(testsupport::runMainContextUntil([&] { return keys.size() == 2; }));
    EXPECT_EQ(pasted, 1);
    EXPECT_EQ(keys, (std::vector<bool>{true, false})) << "the re-paste chord moved the recording key";

    // A release with no press before it, and another session's chord, paste nothing.
    rig.chord(false, "paste-last");
    g_dbus_connection_emit_signal(
        rig.portal->bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
        "Activated",
        g_variant_new("(osta{sv})", "/org/freedesktop/portal/desktop/session/other/x", "paste-last", 0, nullptr),
        nullptr);
    rig.chord(false, "paste-last");
    rig.chord(true);
    ASSERT_TRUE(testsupport::runMainContextUntil([&] { return keys.size() == 3; }));
    EXPECT_EQ(pasted, 1);
}

// A desktop that ends every session is not asked again and again.
TEST(PortalShortcutBinding, ADesktopThatKeepsEndingTheSessionIsAskedAFewTimesAtMost) {
    PortalRig rig;
    const auto portal = GlobalShortcutsPortal::open(rig.bus->address(), nullptr, "com.orvelapp.orvel");
    ASSERT_TRUE(portal);
    int answers = 0;
    portal->keepBound(GlobalShortcutsPortal::kProposedTrigger, [&](bool, const std::string&) { ++answers; });
    for (int ended = 0; ended <= GlobalShortcutsPortal::kBindsAgain; ++ended) {
        ASSERT_TRUE(testsupport::runMainContextUntil([&] { return answers == ended + 1 && portal->bound(); }));
        rig.endSession();
        ASSERT_TRUE(testsupport::runMainContextUntil([&] { return !portal->bound() || answers > ended + 1; }));
    }
    ASSERT_TRUE(testsupport::runMainContextUntil([&] { return !portal->bound(); }));
    EXPECT_EQ(rig.sessionsMade(), 1 + GlobalShortcutsPortal::kBindsAgain);
    EXPECT_FALSE(portal->binding());
}

TEST(PortalShortcutBinding, WhereTheDesktopAsksNothingAndItsPortalBoundNothingTheOlderRoadStays) {
    PortalRig rig;
    rig.portal->namesATrigger = false;
    const auto portal = GlobalShortcutsPortal::open(rig.bus->address(), nullptr, "com.orvelapp.orvel");
    ASSERT_TRUE(portal);
    bool launched = false;
    portal->bind(GlobalShortcutsPortal::kProposedTrigger, [&](bool, const std::string&) { launched = true; });
    ASSERT_TRUE(testsupport::runMainContextUntil([&] { return launched; })) << "the launch's bind never answered";
    auto older = std::make_shared<OlderRoad>();
    PortalShortcutBinding binding("KDE Plasma", portal, nullptr, older);
    EXPECT_EQ(binding.desktopAsks(), "");
    EXPECT_EQ(binding.instructions(), "Legacy X11 App Support");
    EXPECT_FALSE(binding.state().bound);
    EXPECT_EQ(binding.write(), std::nullopt);
    EXPECT_TRUE(older->written);
    EXPECT_EQ(binding.state().keyDescription, "Right Control");
    EXPECT_EQ(rig.calls().back(), "ListShortcuts") << "the older road's write asked the portal";
}

}  // namespace
}  // namespace orvel::dictation

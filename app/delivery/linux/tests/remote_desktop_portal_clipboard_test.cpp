// The remote desktop session's clipboard against a portal of the test's own on a private bus: asked
// for in the keyboard's session before its start and only where the portal offers it; a text offered
// in its plain-text forms and each paste's transfer answered with its bytes through the descriptor the
// portal hands out; another program's copy read whole, every type announced, and offered again
// together; what cannot be read whole, or was never announced, not kept; an announcement from anyone
// but the portal taken for nothing.
#include "app/delivery/linux/remote_desktop_portal_clipboard.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/delivery/linux/remote_desktop_portal_keyboard.h"
#include "testsupport/portal_bus.h"
#include "testsupport/private_bus.h"

namespace orvel::delivery {
namespace session_clipboard_test {

namespace fs = std::filesystem;

const char* kRemoteDesktopXml = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

const char* kClipboardXml = R"(<node>
  <interface name="org.freedesktop.portal.Clipboard">
    <method name="RequestClipboard"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="SetSelection"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="SelectionWrite"><arg type="o" direction="in"/><arg type="u" direction="in"/>
      <arg type="h" direction="out"/></method>
    <method name="SelectionWriteDone"><arg type="o" direction="in"/><arg type="u" direction="in"/>
      <arg type="b" direction="in"/></method>
    <method name="SelectionRead"><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

using testsupport::connectTo;
using testsupport::PrivateBus;

// The desktop's portal with both interfaces, on a thread of its own: records the calls in order, hands
// out descriptors as the real one does, and plays the desktop's side of the clipboard.
struct FakePortal {
    GDBusConnection* bus = nullptr;
    GDBusConnection* rogue = nullptr;
    std::mutex lock;  // over everything below
    std::vector<std::string> calls;
    std::string client;                  // the keyboard's unique name
    std::string session;                 // the newest session's handle
    std::vector<std::string> selection;  // the types of the newest SetSelection
    // What another program copied, served to SelectionRead; a type missing here is refused.
    std::map<std::string, std::string> otherCopy;
    // Transfers answered: serial -> (success, the bytes written).
    std::map<std::uint32_t, std::pair<bool, std::string>> written;
    std::map<std::uint32_t, int> readEnds;

    FakePortal(const std::string& address, bool offersClipboard) {
        bus = connectTo(address);
        rogue = connectTo(address);
        static const GDBusInterfaceVTable vtable = {&FakePortal::onCall, &FakePortal::onGet, nullptr, {}};
        testsupport::servePortal(bus, kRemoteDesktopXml, &vtable, this);
        if (offersClipboard) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kClipboardXml, nullptr);
            g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
        }
    }
    ~FakePortal() {
        for (const auto& [serial, fd] : readEnds) ::close(fd);
        g_object_unref(rogue);
        g_object_unref(bus);
    }

    static std::string option(GVariant* options, const char* key) {
        GVariant* value = g_variant_lookup_value(options, key, G_VARIANT_TYPE_STRING);
        std::string text = value ? g_variant_get_string(value, nullptr) : "";
        if (value) g_variant_unref(value);
        return text;
    }

    static GVariant* emptyDictionary() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

    // The list takes the descriptor over: it is closed once sent.
    static void returnDescriptor(GDBusMethodInvocation* invocation, int fd) {
        GUnixFDList* list = g_unix_fd_list_new_from_array(&fd, 1);
        g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), list);
        g_object_unref(list);
    }

    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* portal = static_cast<FakePortal*>(data);
        const std::lock_guard<std::mutex> held(portal->lock);
        const std::string name = method;
        portal->calls.push_back(name);
        portal->client = sender;
        if (std::string(interface) == "org.freedesktop.portal.Clipboard")
            return portal->onClipboard(name, parameters, invocation);
        if (name == "NotifyKeyboardKeycode") return g_dbus_method_invocation_return_value(invocation, nullptr);
        GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
        std::string caller = sender + 1;
        for (char& c : caller)
            if (c == '.') c = '_';
        const std::string path =
            "/org/freedesktop/portal/desktop/request/" + caller + "/" + option(options, "handle_token");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        if (name == "CreateSession") {
            portal->session = "/org/freedesktop/portal/desktop/session/s" + option(options, "session_handle_token");
            g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(portal->session.c_str()));
        } else if (name == "Start") {
            g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(1));
            // Granted where it was asked for, as the desktop does.
            const bool asked =
                std::find(portal->calls.begin(), portal->calls.end(), "RequestClipboard") != portal->calls.end();
            if (asked) g_variant_builder_add(&results, "{sv}", "clipboard_enabled", g_variant_new_boolean(TRUE));
        }
        g_dbus_connection_emit_signal(portal->bus, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)), nullptr);
        g_variant_unref(options);
    }

    void onClipboard(const std::string& name, GVariant* parameters, GDBusMethodInvocation* invocation) {
        if (name == "SetSelection") {
            GVariant* options = g_variant_get_child_value(parameters, 1);
            selection.clear();
            if (GVariant* types = g_variant_lookup_value(options, "mime_types", G_VARIANT_TYPE_STRING_ARRAY)) {
                const gchar** strings = g_variant_get_strv(types, nullptr);
                for (const gchar** at = strings; *at; ++at) selection.emplace_back(*at);
                g_free(strings);
                g_variant_unref(types);
            }
            g_variant_unref(options);
        } else if (name == "SelectionWrite") {
            guint32 serial = 0;
            g_variant_get(parameters, "(&ou)", nullptr, &serial);
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) return g_dbus_method_invocation_return_value(invocation, nullptr);
            readEnds[serial] = ends[0];
            returnDescriptor(invocation, ends[1]);
            return;
        } else if (name == "SelectionWriteDone") {
            guint32 serial = 0;
            gboolean success = FALSE;
            g_variant_get(parameters, "(&oub)", nullptr, &serial, &success);
            std::string bytes;
            if (const auto end = readEnds.find(serial); end != readEnds.end()) {
                char buffer[4096];
                for (ssize_t n; (n = ::read(end->second, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
                ::close(end->second);
                readEnds.erase(end);
            }
            written[serial] = {success != FALSE, bytes};
        } else if (name == "SelectionRead") {
            const gchar* type = nullptr;
            g_variant_get(parameters, "(&o&s)", nullptr, &type);
            const auto copied = otherCopy.find(type);
            if (copied == otherCopy.end())
                return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                                  "the owner refused");
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) return g_dbus_method_invocation_return_value(invocation, nullptr);
            // Small enough for the pipe: written whole before the reader looks.
            const ssize_t n = ::write(ends[1], copied->second.data(), copied->second.size());
            (void)n;
            ::close(ends[1]);
            returnDescriptor(invocation, ends[0]);
            return;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                           gpointer) {
        return g_variant_new_uint32(2);
    }

    // The desktop tells the session what the clipboard holds, the list of types wrapped in a tuple of
    // one as GNOME 48's portal sends it, or bare; `from` another client than the portal plays a forger.
    void announce(const std::vector<const char*>& types, bool ours, GDBusConnection* from = nullptr,
                  bool wrapped = true) {
        const std::lock_guard<std::mutex> held(lock);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        std::vector<const gchar*> strings(types.begin(), types.end());
        strings.push_back(nullptr);
        GVariant* list = g_variant_new_strv(strings.data(), -1);
        g_variant_builder_add(&options, "{sv}", "mime_types", wrapped ? g_variant_new_tuple(&list, 1) : list);
        g_variant_builder_add(&options, "{sv}", "session_is_owner", g_variant_new_boolean(ours));
        g_dbus_connection_emit_signal(from ? from : bus, client.c_str(), "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Clipboard", "SelectionOwnerChanged",
                                      g_variant_new("(oa{sv})", session.c_str(), &options), nullptr);
    }

    // A window pastes: the desktop asks the session for one type.
    void transfer(const std::string& type, std::uint32_t serial) {
        const std::lock_guard<std::mutex> held(lock);
        g_dbus_connection_emit_signal(bus, client.c_str(), "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Clipboard", "SelectionTransfer",
                                      g_variant_new("(osu)", session.c_str(), type.c_str(), serial), nullptr);
    }
};

using testsupport::runMainContextUntil;

// The clipboard and its keyboard go before the portal (members end before the base).
struct Rig : testsupport::PortalOnPrivateBus<FakePortal> {
    std::shared_ptr<RemoteDesktopPortalKeyboard> keyboard;
    std::optional<RemoteDesktopPortalClipboard> clipboard;

    explicit Rig(bool offersClipboard = true)
        : PortalOnPrivateBus("orvel-portal-clipboard-", [offersClipboard](const std::string& address, const fs::path&) {
              return std::make_unique<FakePortal>(address, offersClipboard);
          }) {
        keyboard = std::make_shared<RemoteDesktopPortalKeyboard>(folder / "state", nullptr, bus->address());
        keyboard->shareClipboard();
        clipboard.emplace(keyboard);
    }
    std::optional<std::pair<bool, std::string>> written(std::uint32_t serial) {
        const std::lock_guard<std::mutex> held(portal->lock);
        const auto found = portal->written.find(serial);
        if (found == portal->written.end()) return std::nullopt;
        return found->second;
    }
};

TEST(RemoteDesktopPortalClipboard, AskedForBeforeTheSessionStartsOnlyWhereThePortalOffersIt) {
    {
        Rig rig;
        EXPECT_FALSE(rig.clipboard->available()) << "no session yet";
        ASSERT_TRUE(rig.keyboard->startSessionNow(std::chrono::seconds(10)));
        EXPECT_TRUE(rig.clipboard->available());
        EXPECT_EQ(rig.calls(),
                  (std::vector<std::string>{"CreateSession", "SelectDevices", "RequestClipboard", "Start"}));
    }
    Rig without(false);
    ASSERT_TRUE(without.keyboard->startSessionNow(std::chrono::seconds(10)));
    EXPECT_FALSE(without.clipboard->available());
    EXPECT_FALSE(without.clipboard->writeText("你好"));
    EXPECT_EQ(without.calls(), (std::vector<std::string>{"CreateSession", "SelectDevices", "Start"}));
}

// A dictation offered in its plain-text forms, each window's paste answered with its bytes; a type
// never offered is answered as failed, not with empty bytes.
TEST(RemoteDesktopPortalClipboard, ATextIsOfferedInItsFormsAndEachPasteIsServedItsBytes) {
    Rig rig;
    ASSERT_TRUE(rig.keyboard->startSessionNow(std::chrono::seconds(10)));
    ASSERT_TRUE(rig.clipboard->writeText("Grüße aus Köln: 你好"));
    {
        const std::lock_guard<std::mutex> held(rig.portal->lock);
        EXPECT_EQ(rig.portal->selection, (std::vector<std::string>{"text/plain;charset=utf-8", "text/plain",
                                                                   "UTF8_STRING", "STRING", "TEXT"}));
    }
    rig.portal->announce({"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"}, true, nullptr,
                         false);
    rig.portal->transfer("text/plain;charset=utf-8", 7);
    rig.portal->transfer("UTF8_STRING", 8);
    rig.portal->transfer("image/png", 9);
    ASSERT_TRUE(runMainContextUntil([&] { return rig.written(7) && rig.written(8) && rig.written(9); }));
    EXPECT_EQ(*rig.written(7), std::make_pair(true, std::string("Grüße aus Köln: 你好")));
    EXPECT_EQ(*rig.written(8), std::make_pair(true, std::string("Grüße aus Köln: 你好")));
    EXPECT_EQ(*rig.written(9), std::make_pair(false, std::string()));
    // Its own offer is read back without a round through the desktop.
    EXPECT_EQ(rig.clipboard->readText(), std::optional<std::string>("Grüße aus Köln: 你好"));
    const auto calls = rig.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SelectionRead"), 0);
}

// Another program's copy, a picture with its text beside it: kept whole, every type, and offered
// again together, each paste then served the bytes of its own type.
TEST(RemoteDesktopPortalClipboard, AnotherProgramsCopyIsKeptWholeAndOfferedAgainTogether) {
    Rig rig;
    ASSERT_TRUE(rig.keyboard->startSessionNow(std::chrono::seconds(10)));
    EXPECT_EQ(rig.clipboard->keep(), std::nullopt) << "nothing announced yet: what the clipboard holds is unknown";
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    {
        const std::lock_guard<std::mutex> held(rig.portal->lock);
        rig.portal->otherCopy = {{"image/png", png}, {"text/html", "<img src=a.png>"}};
    }
    // A forger's announcement is no news of the clipboard.
    rig.portal->announce({"text/plain"}, false, rig.portal->rogue);
    rig.portal->announce({"image/png", "TARGETS", "text/html"}, false);
    ASSERT_TRUE(runMainContextUntil([&] { return rig.keyboard->clipboardAnnouncement().has_value(); }));
    EXPECT_EQ(rig.keyboard->clipboardAnnouncement()->types,
              (std::vector<std::string>{"image/png", "TARGETS", "text/html"}));
    const auto kept = rig.clipboard->keep();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->type, "image/png");
    EXPECT_EQ(kept->bytes, png);
    EXPECT_EQ(kept->alongside, (std::vector<std::pair<std::string, std::string>>{{"text/html", "<img src=a.png>"}}));
    EXPECT_EQ(rig.clipboard->readText(), std::nullopt) << "a copy with no text form holds no text";

    ASSERT_TRUE(rig.clipboard->writeText("你好"));
    ASSERT_TRUE(rig.clipboard->offerAgain(*kept));
    {
        const std::lock_guard<std::mutex> held(rig.portal->lock);
        EXPECT_EQ(rig.portal->selection, (std::vector<std::string>{"image/png", "text/html"}));
    }
    rig.portal->transfer("image/png", 1);
    rig.portal->transfer("text/html", 2);
    ASSERT_TRUE(runMainContextUntil([&] { return rig.written(1) && rig.written(2); }));
    EXPECT_EQ(*rig.written(1), std::make_pair(true, png));
    EXPECT_EQ(*rig.written(2), std::make_pair(true, std::string("<img src=a.png>")));

    // One type the holder refuses: the copy cannot be kept whole, so it is not kept at all.
    {
        const std::lock_guard<std::mutex> held(rig.portal->lock);
        rig.portal->otherCopy.erase("text/html");
    }
    const auto number = rig.keyboard->clipboardAnnouncement()->number;
    rig.portal->announce({"image/png", "text/html"}, false);
    ASSERT_TRUE(runMainContextUntil([&] { return rig.keyboard->clipboardAnnouncement()->number > number; }));
    EXPECT_EQ(rig.clipboard->keep(), std::nullopt);
    // An empty clipboard is kept as nothing copied.
    rig.portal->announce({}, false);
    ASSERT_TRUE(runMainContextUntil([&] { return rig.keyboard->clipboardAnnouncement()->types.empty(); }));
    EXPECT_EQ(rig.clipboard->keep(), std::optional<WaylandClipboard::Copy>(WaylandClipboard::Copy{}));
}

}  // namespace session_clipboard_test
}  // namespace orvel::delivery

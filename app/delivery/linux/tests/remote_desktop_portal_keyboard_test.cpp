// The remote desktop portal's keyboard against a portal of the test's own on a private bus: the
// keyboard-only session and its Request/Response exchange, the keys of the paste chord, the restore
// token kept 0600 and handed back at the next launch (dropped once refused), the desktop's consent
// kept for the next launch until revoked or refused, and a Response from anyone but the portal taken
// for nothing.
#include "app/delivery/linux/remote_desktop_portal_keyboard.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "testsupport/other_account.h"
#include "testsupport/portal_bus.h"
#include "testsupport/private_bus.h"

namespace orvel::delivery {
namespace {

namespace fs = std::filesystem;

const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyKeyboardKeysym"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

using testsupport::PrivateBus;

using testsupport::connectTo;

// A key event as the portal took it: by evdev code or by key symbol.
struct Key {
    bool byCode = false;
    int key = 0;
    std::uint32_t state = 0;
    bool operator==(const Key&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Key& key) {
    return out << (key.byCode ? "code " : "sym 0x") << std::hex << key.key << std::dec << (key.state ? " down" : " up");
}

// The portal: answers each request through its Request object, records what it was asked. It runs
// on a thread of its own, as a portal is a process of its own: the keyboard's calls wait for it.
struct FakePortal {
    GDBusConnection* bus = nullptr;
    GDBusConnection* rogue = nullptr;  // another client on the bus
    std::mutex lock;                   // over the records below
    std::atomic<std::uint32_t> version = 2;
    std::atomic<std::uint32_t> startCode = 0;
    // A portal that takes requests and never answers them (a hung backend).
    std::atomic<bool> silent = false;
    std::atomic<bool> rogueAnswersFirst = false;
    std::vector<std::string> restoreTokensAsked;  // "" where SelectDevices carried none
    std::vector<std::uint32_t> persistModes;
    std::vector<std::string> sessions;  // each session's handle, in the order created
    std::vector<Key> keys;
    std::vector<std::chrono::steady_clock::time_point> keysTakenAt;  // one for each of `keys`
    int issued = 0;

    explicit FakePortal(const std::string& address) {
        bus = connectTo(address);
        rogue = connectTo(address);
        static const GDBusInterfaceVTable vtable = {&FakePortal::onCall, &FakePortal::onGet, nullptr, {}};
        testsupport::servePortal(bus, kIntrospection, &vtable, this);
    }
    ~FakePortal() {
        g_object_unref(rogue);
        g_object_unref(bus);
    }

    static std::string option(GVariant* options, const char* key) {
        GVariant* value = g_variant_lookup_value(options, key, G_VARIANT_TYPE_STRING);
        std::string text = value ? g_variant_get_string(value, nullptr) : "";
        if (value) g_variant_unref(value);
        return text;
    }

    std::string requestPath(const char* sender, GVariant* options) const {
        std::string name = sender + 1;
        for (char& c : name)
            if (c == '.') c = '_';
        return "/org/freedesktop/portal/desktop/request/" + name + "/" + option(options, "handle_token");
    }

    void respond(GDBusConnection* from, const char* sender, const std::string& path, std::uint32_t code,
                 GVariant* results) const {
        if (silent) {
            g_variant_unref(g_variant_ref_sink(results));
            return;
        }
        g_dbus_connection_emit_signal(from, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(u@a{sv})", code, results), nullptr);
    }

    static GVariant* dictionary(std::initializer_list<std::pair<const char*, GVariant*>> entries) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        for (const auto& [key, value] : entries) g_variant_builder_add(&builder, "{sv}", key, value);
        return g_variant_builder_end(&builder);
    }

    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* portal = static_cast<FakePortal*>(data);
        const std::lock_guard<std::mutex> held(portal->lock);
        const std::string name = method;
        if (name == "NotifyKeyboardKeysym" || name == "NotifyKeyboardKeycode") {
            gint32 key = 0;
            guint32 state = 0;
            g_variant_get(parameters, "(&o@a{sv}iu)", nullptr, nullptr, &key, &state);
            portal->keys.push_back({name == "NotifyKeyboardKeycode", key, state});
            portal->keysTakenAt.push_back(std::chrono::steady_clock::now());
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
        const std::string path = portal->requestPath(sender, options);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        if (name == "CreateSession") {
            const std::string session =
                "/org/freedesktop/portal/desktop/session/s" + option(options, "session_handle_token");
            portal->sessions.push_back(session);
            portal->respond(portal->bus, sender, path, 0,
                            dictionary({{"session_handle", g_variant_new_string(session.c_str())}}));
        } else if (name == "SelectDevices") {
            portal->restoreTokensAsked.push_back(option(options, "restore_token"));
            std::uint32_t persist = 0;
            g_variant_lookup(options, "persist_mode", "u", &persist);
            portal->persistModes.push_back(persist);
            portal->respond(portal->bus, sender, path, 0, dictionary({}));
        } else if (name == "Start") {
            const std::string token = "token-" + std::to_string(++portal->issued);
            // A token only where the portal keeps consent (version 2) and was asked to.
            const bool persists = !portal->persistModes.empty() && portal->persistModes.back() != 0;
            GVariant* granted = persists ? dictionary({{"devices", g_variant_new_uint32(1)},
                                                       {"restore_token", g_variant_new_string(token.c_str())}})
                                         : dictionary({{"devices", g_variant_new_uint32(1)}});
            GVariant* results = granted;
            if (portal->startCode != 0) {
                g_variant_unref(g_variant_ref_sink(granted));
                results = dictionary({});
            }
            if (!portal->rogueAnswersFirst) {
                portal->respond(portal->bus, sender, path, portal->startCode, results);
            } else {
                // Another client answers at once with a grant; the portal's own answer comes later.
                portal->respond(portal->rogue, sender, path, 0, dictionary({{"devices", g_variant_new_uint32(1)}}));
                struct Later {
                    FakePortal* portal;
                    std::string sender, path;
                    std::uint32_t code;
                    GVariant* results;
                };
                GSource* later = g_timeout_source_new(300);
                g_source_set_callback(
                    later,
                    [](gpointer data) -> gboolean {
                        std::unique_ptr<Later> answer(static_cast<Later*>(data));
                        answer->portal->respond(answer->portal->bus, answer->sender.c_str(), answer->path, answer->code,
                                                answer->results);
                        g_variant_unref(answer->results);
                        return G_SOURCE_REMOVE;
                    },
                    new Later{portal, sender, path, portal->startCode, g_variant_ref_sink(results)}, nullptr);
                g_source_attach(later, g_main_context_get_thread_default());
                g_source_unref(later);
            }
        }
        g_variant_unref(options);
    }

    static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                           gpointer data) {
        return g_variant_new_uint32(static_cast<FakePortal*>(data)->version);
    }
};

using testsupport::runMainContextUntil;

// The chord, the default main context (where the keyboard's answers arrive) run until it is answered.
std::optional<bool> chord(RemoteDesktopPortalKeyboard& keyboard) {
    std::optional<bool> sent;
    keyboard.sendPasteChord([&](bool ok) { sent = ok; });
    runMainContextUntil([&] { return sent.has_value(); });
    return sent;
}

struct PortalRig : testsupport::PortalOnPrivateBus<FakePortal> {
    PortalRig()
        : PortalOnPrivateBus("orvel-portal-", [](const std::string& address, const fs::path&) {
              return std::make_unique<FakePortal>(address);
          }) {}
    fs::path state() const { return folder / "state"; }
    fs::path token() const { return state() / RemoteDesktopPortalKeyboard::kTokenFileName; }
    fs::path consent() const { return state() / RemoteDesktopPortalKeyboard::kConsentFileName; }
    // The desktop ends the newest session (the user stopped it from the desktop's indicator).
    void closeSession() {
        std::string session;
        {
            const std::lock_guard<std::mutex> held(portal->lock);
            session = portal->sessions.back();
        }
        g_dbus_connection_emit_signal(portal->bus, nullptr, session.c_str(), "org.freedesktop.portal.Session", "Closed",
                                      g_variant_new("(a{sv})", nullptr), nullptr);
    }
    std::size_t sessionsAsked() {
        const std::lock_guard<std::mutex> held(portal->lock);
        return portal->sessions.size();
    }
};

std::vector<Key> keysOf(PortalRig& rig) {
    const std::lock_guard<std::mutex> held(rig.portal->lock);
    return rig.portal->keys;
}

TEST(RemoteDesktopPortalKeyboard, AKeyboardSessionSendsTheChordAndItsConsentIsKeptForTheNextLaunch) {
    PortalRig rig;
    {
        RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
        ASSERT_TRUE(keyboard.available());
        EXPECT_EQ(chord(keyboard), std::optional<bool>(true));
        // Control, V down and up, Control up, in that order, by the keys' places (evdev codes): a
        // symbol the active layout lacks (`v` under Russian) the compositor drops. The session's new
        // keyboard gets one Shift tap first, whose modifier a first chord would lose.
        const std::vector<Key> expected = {{true, 29, 1}, {true, 47, 1}, {true, 47, 0}, {true, 29, 0}};
        auto sent = std::vector<Key>{{true, 42, 1}, {true, 42, 0}};
        sent.insert(sent.end(), expected.begin(), expected.end());
        EXPECT_EQ(keysOf(rig), sent);
        // That chord opened the session, which the desktop may still have lost; the next ones did not.
        EXPECT_TRUE(keyboard.lastChordOpenedSession());
        // One session for the run: the second chord asks nothing. A terminal in front takes
        // Ctrl+Shift+V, the modifiers let go in the reverse order.
        bool terminal = true;
        keyboard.setWindowIsTerminal([&] { return terminal; });
        EXPECT_EQ(chord(keyboard), std::optional<bool>(true));
        auto withTerminal = sent;
        withTerminal.insert(withTerminal.end(),
                            {{true, 29, 1}, {true, 42, 1}, {true, 47, 1}, {true, 47, 0}, {true, 42, 0}, {true, 29, 0}});
        EXPECT_EQ(keysOf(rig), withTerminal);
        EXPECT_FALSE(keyboard.lastChordOpenedSession());
        terminal = false;
        EXPECT_EQ(chord(keyboard), std::optional<bool>(true));
        withTerminal.insert(withTerminal.end(), expected.begin(), expected.end());
        EXPECT_EQ(keysOf(rig), withTerminal);
        const std::lock_guard<std::mutex> held(rig.portal->lock);
        EXPECT_EQ(rig.portal->restoreTokensAsked, std::vector<std::string>{""});
        EXPECT_EQ(rig.portal->persistModes, std::vector<std::uint32_t>{2});
        // Only keys every layout has go out as characters.
        std::optional<bool> typed;
        keyboard.typeText("grüße", [&](bool ok) { typed = ok; });
        EXPECT_EQ(typed, std::optional<bool>(false));
    }
    struct stat info {};
    ASSERT_EQ(::stat(rig.token().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    {
        RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
        EXPECT_EQ(chord(keyboard), std::optional<bool>(true));
        const std::lock_guard<std::mutex> held(rig.portal->lock);
        EXPECT_EQ(rig.portal->restoreTokensAsked, (std::vector<std::string>{"", "token-1"}));
    }
    // Refused: the kept token goes, no key is sent, and this run asks no more.
    rig.portal->startCode = 1;
    {
        const std::lock_guard<std::mutex> held(rig.portal->lock);
        rig.portal->keys.clear();
    }
    RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
    EXPECT_EQ(chord(keyboard), std::optional<bool>(false));
    EXPECT_TRUE(keysOf(rig).empty());
    EXPECT_FALSE(fs::exists(rig.token()));
    EXPECT_FALSE(keyboard.available());
}

// The setup guide asks ahead of the first dictation: the session it opens is the one the keys take,
// and a refusal is an answer, not a wait.
TEST(RemoteDesktopPortalKeyboard, TheGuidesAskOpensTheSessionTheKeysThenUse) {
    PortalRig rig;
    {
        RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
        EXPECT_FALSE(keyboard.sessionStarted());
        ASSERT_TRUE(keyboard.startSessionNow(std::chrono::seconds(10)));
        EXPECT_TRUE(keyboard.sessionStarted());
        EXPECT_EQ(chord(keyboard), std::optional<bool>(true));
        const std::lock_guard<std::mutex> held(rig.portal->lock);
        EXPECT_EQ(rig.portal->restoreTokensAsked, std::vector<std::string>{""});
    }
    rig.portal->startCode = 1;
    RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(keyboard.startSessionNow(std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_FALSE(keyboard.sessionStarted());
    EXPECT_FALSE(keyboard.available());
}

// GNOME's dialog each session: a dictation never opens the session; the guide's ask does.
TEST(RemoteDesktopPortalKeyboard, AKeyboardThatOpensOnlyWhenAskedIsNoRoadUntilTheGuideAsks) {
    PortalRig rig;
    RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
    keyboard.openOnlyWhenAsked();
    EXPECT_FALSE(keyboard.available());
    EXPECT_FALSE(keyboard.sessionStarted());
    ASSERT_TRUE(keyboard.startSessionNow(std::chrono::seconds(10)));
    EXPECT_TRUE(keyboard.available());
    EXPECT_EQ(chord(keyboard), std::optional<bool>(true));
}

// KDE's keys open the session themselves, and the launch opens it before any dictation: the first chord
// then goes into the session the launch made, asking nothing more. A keyboard that opens only when
// asked (GNOME) opens nothing at launch this way.
TEST(RemoteDesktopPortalKeyboard, TheLaunchOpensTheSessionTheFirstChordThenTakes) {
    PortalRig rig;
    {
        RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
        keyboard.openOnlyWhenAsked();
        keyboard.openAtLaunch();
        EXPECT_EQ(rig.sessionsAsked(), 0u);
        EXPECT_FALSE(keyboard.sessionStarted());
    }
    RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
    keyboard.openAtLaunch();
    ASSERT_TRUE(runMainContextUntil([&] { return keyboard.sessionStarted(); }));
    EXPECT_TRUE(keysOf(rig).empty()) << "the launch types nothing";
    keyboard.openAtLaunch();
    EXPECT_EQ(chord(keyboard), std::optional<bool>(true));
    EXPECT_EQ(rig.sessionsAsked(), 1u) << "the chord took the launch's session";
    EXPECT_FALSE(keyboard.lastChordOpenedSession()) << "the launch's keyboard was made long before the chord";
    const std::vector<Key> sent = {{true, 42, 1}, {true, 42, 0}, {true, 29, 1},
                                   {true, 47, 1}, {true, 47, 0}, {true, 29, 0}};
    EXPECT_EQ(keysOf(rig), sent);
}

// The desktop makes a session's keyboard some time after its start and drops keys sent before: a
// new session's first keys wait until it is old enough, and are not sent at all where the session
// closes meanwhile. A session the launch opened long before types at once.
TEST(RemoteDesktopPortalKeyboard, ANewSessionsFirstKeysWaitForItsKeyboardToSettle) {
    using namespace std::chrono_literals;
    constexpr auto settle = 400ms;
    PortalRig rig;
    std::vector<std::string> log;
    const auto waited = [&] {
        return std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.find("its first keys wait") != std::string::npos;
        });
    };
    {
        // The chord opens the session: none of its keys, the Shift tap first, goes out before the settle.
        RemoteDesktopPortalKeyboard keyboard(
            rig.state(), [&](const std::string& line) { log.push_back(line); }, rig.bus->address());
        keyboard.setKeyboardSettle(settle);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(chord(keyboard), std::optional<bool>(true));
        {
            const std::lock_guard<std::mutex> held(rig.portal->lock);
            ASSERT_EQ(rig.portal->keysTakenAt.size(), 6u);
            EXPECT_GE(rig.portal->keysTakenAt.front() - asked, settle);
            EXPECT_EQ(rig.portal->keys.front(), (Key{true, 42, 1}));
        }
        EXPECT_EQ(waited(), 1);
        EXPECT_TRUE(keyboard.lastChordOpenedSession());
        // Settled once: the next chord waits no more.
        EXPECT_EQ(chord(keyboard), std::optional<bool>(true));
        EXPECT_EQ(waited(), 1);
    }
    {
        // The desktop ends the session while the first keys wait: they count as not sent, none goes out.
        RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
        keyboard.setKeyboardSettle(settle);
        keyboard.openAtLaunch();
        ASSERT_TRUE(runMainContextUntil([&] { return keyboard.sessionStarted(); }));
        const std::size_t keysBefore = keysOf(rig).size();
        std::optional<bool> sent;
        keyboard.sendPasteChord([&](bool ok) { sent = ok; });
        rig.closeSession();
        ASSERT_TRUE(runMainContextUntil([&] { return sent.has_value(); }));
        EXPECT_EQ(sent, std::optional<bool>(false));
        EXPECT_EQ(keysOf(rig).size(), keysBefore);
    }
    log.clear();
    RemoteDesktopPortalKeyboard keyboard(
        rig.state(), [&](const std::string& line) { log.push_back(line); }, rig.bus->address());
    keyboard.setKeyboardSettle(settle);
    keyboard.openAtLaunch();
    ASSERT_TRUE(runMainContextUntil([&] { return keyboard.sessionStarted(); }));
    const auto started = std::chrono::steady_clock::now();
    // The user dictates a while after the launch.
    runMainContextUntil([&] { return std::chrono::steady_clock::now() - started > settle; });
    EXPECT_EQ(chord(keyboard), std::optional<bool>(true));
    EXPECT_EQ(waited(), 0) << "the launch's session settled before the first dictation";
    EXPECT_FALSE(keyboard.lastChordOpenedSession());
}

// A portal that keeps no consent (version 1: GNOME 43, Plasma 5.27) still allowed typing: that is kept
// 0600 for the next launch, read there without a word on the bus, and asked for again at launch where
// the keys never ask; the desktop ending the session or the user refusing takes it back.
TEST(RemoteDesktopPortalKeyboard, TheDesktopsConsentOutlivesTheRunUntilRevokedOrRefused) {
    PortalRig rig;
    rig.portal->version = 1;
    {
        RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
        keyboard.openOnlyWhenAsked();
        EXPECT_FALSE(keyboard.consentGiven());
        keyboard.reopenKeptConsent();
        EXPECT_EQ(rig.sessionsAsked(), 0u) << "nothing allowed before: nothing is asked at launch";
        ASSERT_TRUE(keyboard.startSessionNow(std::chrono::seconds(10)));
        EXPECT_TRUE(keyboard.consentGiven());
    }
    EXPECT_FALSE(fs::exists(rig.token())) << "a version 1 portal hands out no token";
    struct stat info {};
    ASSERT_EQ(::stat(rig.consent().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(RemoteDesktopPortalKeyboard::consentKept(rig.state()));
    // The next launch reads it before any bus (here none that answers).
    EXPECT_TRUE(RemoteDesktopPortalKeyboard(rig.state(), {}, "unix:path=/nonexistent/bus").consentGiven());

    {
        RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
        keyboard.openOnlyWhenAsked();
        keyboard.reopenKeptConsent();
        ASSERT_TRUE(runMainContextUntil([&] { return keyboard.sessionStarted(); }));
        EXPECT_EQ(rig.sessionsAsked(), 2u) << "the launch asked for the consent kept";
        EXPECT_EQ(chord(keyboard), std::optional<bool>(true));
        // Revoked by the desktop: the keys will not ask again, so the consent goes.
        rig.closeSession();
        ASSERT_TRUE(runMainContextUntil([&] { return !keyboard.consentGiven(); }));
        EXPECT_FALSE(fs::exists(rig.consent()));
        EXPECT_FALSE(keyboard.available());
    }

    // Allowed again, then refused at a later launch's ask.
    {
        RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
        ASSERT_TRUE(keyboard.startSessionNow(std::chrono::seconds(10)));
    }
    ASSERT_TRUE(fs::exists(rig.consent()));
    rig.portal->startCode = 1;
    RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
    keyboard.openOnlyWhenAsked();
    keyboard.reopenKeptConsent();
    ASSERT_TRUE(runMainContextUntil([&] { return !keyboard.consentGiven(); }));
    EXPECT_FALSE(fs::exists(rig.consent()));
    EXPECT_FALSE(RemoteDesktopPortalKeyboard::consentKept(rig.state()));
}

// A kept consent or token that this account did not make counts for nothing and is removed: a link
// planted in its place (its target left alone), or a file another account owns.
TEST(RemoteDesktopPortalKeyboard, AConsentOrTokenNotOfThisAccountsMakingIsRefusedAndRemoved) {
    PortalRig rig;
    fs::create_directories(rig.state());
    const fs::path elsewhere = rig.folder / "elsewhere";
    std::ofstream(elsewhere) << "allowed\n";
    for (const auto& kept : {rig.consent(), rig.token()}) {
        SCOPED_TRACE(kept.filename().string());
        fs::create_symlink(elsewhere, kept);
        EXPECT_FALSE(RemoteDesktopPortalKeyboard::consentKept(rig.state()));
        EXPECT_FALSE(fs::exists(fs::symlink_status(kept))) << "the link stayed";
        EXPECT_TRUE(fs::exists(elsewhere)) << "the link's target went";

        std::ofstream(kept) << (kept == rig.token() ? "token-1\n" : "allowed\n");
        EXPECT_TRUE(RemoteDesktopPortalKeyboard::consentKept(rig.state())) << "this account's own file";
        if (::chown(kept.c_str(), testsupport::OtherAccount::kNobody, testsupport::OtherAccount::kNobody) != 0) {
            fs::remove(kept);
            continue;  // not root: no file of another account's can be made here
        }
        EXPECT_FALSE(RemoteDesktopPortalKeyboard::consentKept(rig.state()));
        EXPECT_FALSE(fs::exists(kept)) << "another account's file stayed";
    }
    // And a consent kept after that is this account's own again.
    RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
    ASSERT_TRUE(keyboard.startSessionNow(std::chrono::seconds(10)));
    struct stat info {};
    ASSERT_EQ(::lstat(rig.consent().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
}

// A portal that never answers leaves the keys not sent within their wait, so the dictation goes to
// the clipboard instead of waiting for ever.
TEST(RemoteDesktopPortalKeyboard, APortalThatNeverAnswersLeavesTheKeysNotSent) {
    PortalRig rig;
    rig.portal->silent = true;
    // A wait of its own: the application's ten seconds would only be sat out.
    RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address(), std::chrono::milliseconds(300));
    ASSERT_TRUE(keyboard.available());
    std::optional<bool> sent;
    keyboard.sendPasteChord([&](bool ok) { sent = ok; });
    runMainContextUntil([&] { return sent.has_value(); }, std::chrono::seconds(30));
    EXPECT_EQ(sent, std::optional<bool>(false));
    EXPECT_TRUE(keysOf(rig).empty());
}

TEST(RemoteDesktopPortalKeyboard, AResponseFromAnyoneButThePortalIsNoConsent) {
    PortalRig rig;
    rig.portal->rogueAnswersFirst = true;
    rig.portal->startCode = 1;  // the portal itself refuses
    RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
    EXPECT_EQ(chord(keyboard), std::optional<bool>(false));
    EXPECT_TRUE(keysOf(rig).empty());
}

// The keys type through the layout in front, whose keymap the system's XKB data gives: a text it
// has every key for goes out, one it lacks a character of sends no key at all (not the digits and
// commas a Russian layout has, with the letters dropped), and the chord goes out by place regardless.
TEST(RemoteDesktopPortalKeyboard, KeysTypeOnlyATextTheActiveLayoutHasEveryKeyFor) {
    PortalRig rig;
    RemoteDesktopPortalKeyboard keyboard(rig.state(), {}, rig.bus->address());
    std::vector<KeyboardLayout> layout = {KeyboardLayout{"ru", ""}};
    keyboard.setActiveLayouts([&] { return layout; });
    struct Case {
        std::vector<KeyboardLayout> layout;
        std::string text;
        bool typed;
    };
    const KeyboardLayout russian{"ru", ""}, us{"us", ""};
    const std::vector<Case> cases = {
        {{russian}, "Hello, 3 cats.", false},
        {{russian}, "3, 4.\n", true},
        {{us}, "Hello, 3 cats.\n", true},
        {{KeyboardLayout{"us", "dvorak"}}, "Hello, 3 cats.", true},
        {{KeyboardLayout{"gr", ""}}, "a b", false},
        // Which of two is in front cannot be told: the text must fit both.
        {{us, russian}, "Hello", false},
        {{us, russian}, "3, 4.", true},
    };
    for (const auto& one : cases) {
        layout = one.layout;
        {
            const std::lock_guard<std::mutex> held(rig.portal->lock);
            rig.portal->keys.clear();
        }
        EXPECT_EQ(!keyboard.cannotType(one.text).has_value(), one.typed)
            << one.layout.front().layout << " " << one.text;
        std::optional<bool> typed;
        keyboard.typeText(one.text, [&](bool ok) { typed = ok; });
        runMainContextUntil([&] { return typed.has_value(); });
        EXPECT_EQ(typed, std::optional<bool>(one.typed)) << one.layout.front().layout << " " << one.text;
        // The text's keys by symbol (the new keyboard's Shift tap goes by place).
        const auto keys = keysOf(rig);
        const auto symbols = std::count_if(keys.begin(), keys.end(), [](const Key& key) { return !key.byCode; });
        EXPECT_EQ(static_cast<std::size_t>(symbols), one.typed ? one.text.size() * 2 : 0u)
            << one.layout.front().layout << " " << one.text;
    }
    // Under Russian the chord still goes out, by the keys' places, though not every window takes it.
    layout = {us};
    EXPECT_TRUE(keyboard.pasteChordTaken());
    layout = {KeyboardLayout{"ru", ""}};
    EXPECT_FALSE(keyboard.pasteChordTaken());
    {
        const std::lock_guard<std::mutex> held(rig.portal->lock);
        rig.portal->keys.clear();
    }
    EXPECT_EQ(chord(keyboard), std::optional<bool>(true));
    EXPECT_EQ(keysOf(rig), (std::vector<Key>{{true, 29, 1}, {true, 47, 1}, {true, 47, 0}, {true, 29, 0}}));
    // A layout the system cannot compile (or none known) is no reason to refuse: the ASCII keys go out.
    layout = {KeyboardLayout{"nosuchlayout", ""}};
    EXPECT_FALSE(keyboard.cannotType("Hello").has_value());
    layout.clear();
    EXPECT_FALSE(keyboard.cannotType("Hello").has_value());
}

// Where each desktop keeps the layout in front: GNOME's input source ids and KDE's kxkbrc with the
// keyboard daemon's index; a name that could reach past an XKB include line is no layout.
TEST(ActiveKeyboardLayout, TheDesktopsOwnSettingsNameTheLayoutInFront) {
    EXPECT_EQ(layoutFromGnomeSource("ru"), (std::optional<KeyboardLayout>(KeyboardLayout{"ru", ""})));
    EXPECT_EQ(layoutFromGnomeSource("us+dvorak"), (std::optional<KeyboardLayout>(KeyboardLayout{"us", "dvorak"})));
    EXPECT_EQ(layoutFromGnomeSource("ru\" }; xkb_symbols { include \"us"), std::nullopt);
    EXPECT_EQ(layoutFromGnomeSource(""), std::nullopt);
    // The source in use: the first recent one still configured; none recent, the only one
    // configured, else each (which is in front cannot be told).
    using Layouts = std::vector<KeyboardLayout>;
    const std::vector<InputSource> usRu = {{"xkb", "us"}, {"xkb", "ru"}};
    EXPECT_EQ(gnomeActiveLayouts(usRu, {}), (Layouts{KeyboardLayout{"us", ""}, KeyboardLayout{"ru", ""}}));
    EXPECT_EQ(gnomeActiveLayouts(usRu, {{"xkb", "ru"}, {"xkb", "us"}}), (Layouts{KeyboardLayout{"ru", ""}}));
    EXPECT_EQ(gnomeActiveLayouts(usRu, {{"xkb", "de"}, {"xkb", "us"}}), (Layouts{KeyboardLayout{"us", ""}}));
    EXPECT_EQ(gnomeActiveLayouts({{"xkb", "ru"}}, {}), (Layouts{KeyboardLayout{"ru", ""}}));
    EXPECT_EQ(gnomeActiveLayouts({{"ibus", "libpinyin"}, {"xkb", "us"}}, {{"ibus", "libpinyin"}}), Layouts{});
    EXPECT_EQ(gnomeActiveLayouts({}, {}), (Layouts{KeyboardLayout{"us", ""}}));
    // A source per window: the recent ones name the window last switched in, not the one in front.
    EXPECT_EQ(gnomeActiveLayouts(usRu, {{"xkb", "us"}, {"xkb", "ru"}}, true),
              (Layouts{KeyboardLayout{"us", ""}, KeyboardLayout{"ru", ""}}));
    EXPECT_EQ(gnomeActiveLayouts({{"xkb", "ru"}}, {{"xkb", "ru"}}, true), (Layouts{KeyboardLayout{"ru", ""}}));
    const std::string kxkbrc =
        "[$Version]\nupdate_info=kxkb.upd:remove-empty-lists\n\n[Layout]\nDisplayNames=,\nLayoutList=us,ru,de\n"
        "Use=true\nVariantList=dvorak,,nodeadkeys\n";
    const Layouts all = {KeyboardLayout{"us", "dvorak"}, KeyboardLayout{"ru", ""}, KeyboardLayout{"de", "nodeadkeys"}};
    EXPECT_EQ(kdeActiveLayouts(kxkbrc, 1u), (Layouts{KeyboardLayout{"ru", ""}}));
    EXPECT_EQ(kdeActiveLayouts(kxkbrc, 2u), (Layouts{KeyboardLayout{"de", "nodeadkeys"}}));
    EXPECT_EQ(kdeActiveLayouts(kxkbrc, std::nullopt), all);
    EXPECT_EQ(kdeActiveLayouts(kxkbrc, 7u), all);
    EXPECT_EQ(kdeActiveLayouts("[Layout]\nLayoutList=ru\n", std::nullopt), (Layouts{KeyboardLayout{"ru", ""}}));
    EXPECT_EQ(kdeActiveLayouts("[Layout]\nUse=false\n", 0u), Layouts{});
    EXPECT_EQ(kdeActiveLayouts("[Other]\nLayoutList=ru\n", 0u), Layouts{});
}

TEST(RemoteDesktopPortalKeyboard, WithNoPortalOnTheBusTheRoadIsNotOffered) {
    const fs::path folder = fs::temp_directory_path() / ("orvel-portal-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    {
        PrivateBus bus(folder);
        RemoteDesktopPortalKeyboard keyboard(folder / "state", {}, bus.address());
        EXPECT_FALSE(keyboard.available());
        EXPECT_EQ(chord(keyboard), std::optional<bool>(false));
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace orvel::delivery

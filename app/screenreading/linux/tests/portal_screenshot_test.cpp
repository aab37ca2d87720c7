// The Screenshot portal against a portal of the test's own on a private bus: the non-interactive
// request and its Response, the picture read and its file deleted, a refusal, a portal that never
// answers or is not there (each bounded, no picture), a Response from anyone but the portal taken
// for nothing, and a URI that names anything but the portal's own regular file left alone.
#include "app/screenreading/linux/portal_screenshot.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "testsupport/portal_bus.h"
#include "testsupport/private_bus.h"

namespace orvel::screenreading {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = PortalScreenshot::Failure::Kind;

const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using testsupport::connectTo;

// The portal: writes a picture file for each request and answers through its Request object, as
// the desktops' portals do; records what it was asked. On a thread of its own, as a portal is a
// process of its own.
struct FakePortal {
    GDBusConnection* bus = nullptr;
    GDBusConnection* rogue = nullptr;  // another client on the bus
    fs::path folder;
    std::atomic<std::uint32_t> code = 0;
    std::atomic<bool> silent = false;
    // Another client answers first, naming a file of the user's.
    std::atomic<bool> rogueAnswersFirst = false;
    std::mutex lock;  // over the records and the URI below
    std::string uri;  // what the answer names; empty: the file written for the request
    std::vector<bool> interactiveAsked;
    std::vector<std::string> parentWindows;
    int written = 0;

    FakePortal(const std::string& address, fs::path pictures) : folder(std::move(pictures)) {
        bus = connectTo(address);
        rogue = connectTo(address);
        static const GDBusInterfaceVTable vtable = {&FakePortal::onCall, &FakePortal::onGet, nullptr, {}};
        testsupport::servePortal(bus, kIntrospection, &vtable, this);
    }
    ~FakePortal() {
        g_object_unref(rogue);
        g_object_unref(bus);
    }

    static void answer(GDBusConnection* from, const char* sender, const std::string& path, std::uint32_t code,
                       const std::string& uri) {
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        if (!uri.empty()) g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri.c_str()));
        g_dbus_connection_emit_signal(from, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", code, &results), nullptr);
    }

    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* portal = static_cast<FakePortal*>(data);
        const std::lock_guard<std::mutex> held(portal->lock);
        const gchar* parent = nullptr;
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
        gboolean interactive = TRUE;
        g_variant_lookup(options, "interactive", "b", &interactive);
        const gchar* token = "";
        g_variant_lookup(options, "handle_token", "&s", &token);
        portal->interactiveAsked.push_back(interactive);
        portal->parentWindows.push_back(parent);
        std::string name = sender + 1;
        for (char& c : name)
            if (c == '.') c = '_';
        const std::string path = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
        g_variant_unref(options);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        if (portal->silent) return;
        const fs::path picture = portal->folder / ("Screenshot-" + std::to_string(++portal->written) + ".png");
        std::ofstream(picture, std::ios::binary) << "PNG picture " << portal->written;
        const std::string uri = portal->code != 0     ? std::string()
                                : portal->uri.empty() ? "file://" + picture.string()
                                                      : portal->uri;
        if (!portal->rogueAnswersFirst) return answer(portal->bus, sender, path, portal->code, uri);
        // Another client answers at once; the portal's own answer comes later.
        answer(portal->rogue, sender, path, 0, "file://" + (portal->folder / "notes.txt").string());
        struct Later {
            FakePortal* portal;
            std::string sender, path, uri;
        };
        GSource* later = g_timeout_source_new(300);
        g_source_set_callback(
            later,
            [](gpointer data) -> gboolean {
                std::unique_ptr<Later> own(static_cast<Later*>(data));
                answer(own->portal->bus, own->sender.c_str(), own->path, 0, own->uri);
                return G_SOURCE_REMOVE;
            },
            new Later{portal, sender, path, uri}, nullptr);
        g_source_attach(later, g_main_context_get_thread_default());
        g_source_unref(later);
    }

    static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                           gpointer) {
        return g_variant_new_uint32(1);
    }
};

struct PortalRig : testsupport::PortalOnPrivateBus<FakePortal> {
    PortalRig()
        : PortalOnPrivateBus("orvel-screenshot-", [](const std::string& address, const fs::path& folder) {
              fs::create_directories(folder / "pictures");
              return std::make_unique<FakePortal>(address, folder / "pictures");
          }) {}
    std::size_t picturesLeft() const {
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator(folder / "pictures"))
            if (entry.path().filename().string().rfind("Screenshot-", 0) == 0) ++n;
        return n;
    }
};

TEST(PortalScreenshot, ThePictureIsReadAndItsFileDeletedAndARefusalGivesNone) {
    PortalRig rig;
    PortalScreenshot portal(rig.bus->address());
    auto taken = portal.take(5s);
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_EQ(taken.value(), "PNG picture 1");
    EXPECT_EQ(rig.picturesLeft(), 0u) << "the screenshot of the user's screen is left behind";
    {
        const std::lock_guard<std::mutex> held(rig.portal->lock);
        EXPECT_EQ(rig.portal->interactiveAsked, std::vector<bool>{false}) << "the portal's own dialog was asked for";
        EXPECT_EQ(rig.portal->parentWindows, std::vector<std::string>{""});
    }
    for (const std::uint32_t code : {1u, 2u}) {
        rig.portal->code = code;
        auto refused = portal.take(5s);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Kind::refused);
        EXPECT_NE(refused.error().message.find("response " + std::to_string(code)), std::string::npos);
    }
}

// A portal that takes the request and never answers, and a bus without a portal: no picture, within
// the wait, so the dictation's context never waits longer.
TEST(PortalScreenshot, APortalThatNeverAnswersOrIsNotThereGivesNoneWithinTheWait) {
    {
        PortalRig rig;
        rig.portal->silent = true;
        const auto asked = std::chrono::steady_clock::now();
        auto taken = PortalScreenshot(rig.bus->address()).take(300ms);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().kind, Kind::noAnswer);
    }
    const fs::path folder = fs::temp_directory_path() / ("orvel-screenshot-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    {
        testsupport::PrivateBus bus(folder);
        const auto asked = std::chrono::steady_clock::now();
        auto taken = PortalScreenshot(bus.address()).take(5s);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().kind, Kind::notOffered);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Another client's Response naming a file of the user's is no answer: that file is neither read nor
// deleted, and the portal's own picture is the one taken.
TEST(PortalScreenshot, AResponseFromAnyoneButThePortalIsTakenForNothing) {
    PortalRig rig;
    const fs::path notes = rig.folder / "pictures" / "notes.txt";
    std::ofstream(notes) << "the user's notes";
    rig.portal->rogueAnswersFirst = true;
    auto taken = PortalScreenshot(rig.bus->address()).take(5s);
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_EQ(taken.value(), "PNG picture 1");
    EXPECT_EQ(readWhole(notes), "the user's notes");
}

// Only the portal's own file is deleted: a URI of another kind or machine, a link, a file with a
// second name, a folder or a file of another account is refused and left as it is.
TEST(PortalScreenshot, AnythingButAPlainFileOfThisAccountIsLeftAlone) {
    PortalRig rig;
    const fs::path pictures = rig.folder / "pictures";
    const fs::path notes = pictures / "notes.txt";
    std::ofstream(notes) << "the user's notes";
    fs::create_symlink(notes, pictures / "link.png");
    fs::create_hard_link(notes, pictures / "second-name.png");
    fs::create_directories(pictures / "folder.png");
    for (const std::string& uri : std::vector<std::string>{
             "https://example.invalid/shot.png", "file://elsewhere" + notes.string(), "file:relative.png",
             "file://" + (pictures / ".." / "pictures" / "notes.txt").string(),
             "file://" + (pictures / "link.png").string(), "file://" + (pictures / "second-name.png").string(),
             "file://" + (pictures / "folder.png").string(), "file://" + (pictures / "missing.png").string()}) {
        SCOPED_TRACE(uri);
        {
            const std::lock_guard<std::mutex> held(rig.portal->lock);
            rig.portal->uri = uri;
        }
        auto taken = PortalScreenshot(rig.bus->address()).take(5s);
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().kind, Kind::unreadable);
    }
    EXPECT_EQ(readWhole(notes), "the user's notes");
    EXPECT_TRUE(fs::is_symlink(pictures / "link.png"));
    EXPECT_TRUE(fs::exists(pictures / "second-name.png"));
    EXPECT_TRUE(fs::is_directory(pictures / "folder.png"));
    if (::geteuid() == 0) {
        // A file of another account, as root can make one.
        const fs::path other = pictures / "other.png";
        std::ofstream(other) << "not ours";
        ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(PortalScreenshot::readAndDelete(other));
        EXPECT_TRUE(fs::exists(other));
    }
    EXPECT_EQ(PortalScreenshot::localFile("file:///tmp/Screenshot%20from%20today.png"),
              fs::path("/tmp/Screenshot from today.png"));
    EXPECT_EQ(PortalScreenshot::localFile("file://localhost/tmp/out.png"), fs::path("/tmp/out.png"));
}

}  // namespace
}  // namespace orvel::screenreading

#include "app/screenreading/linux/portal_screenshot.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "app/runtime/random_id.h"

namespace orvel::screenreading {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshot = "org.freedesktop.portal.Screenshot";
constexpr std::uint32_t kResponseCancelled = 1;
constexpr int kCallTimeoutMs = 5000;

using Failure = PortalScreenshot::Failure;

struct Answer {
    std::string portalOwner;  // the only sender whose Response counts
    bool answered = false;
    std::uint32_t code = 2;
    std::string uri;
};

void onResponse(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    if (answer->answered || !sender || answer->portalOwner != sender) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &answer->code, &results);
    if (GVariant* uri = g_variant_lookup_value(results, "uri", G_VARIANT_TYPE_STRING)) {
        answer->uri = g_variant_get_string(uri, nullptr);
        g_variant_unref(uri);
    }
    g_variant_unref(results);
    answer->answered = true;
}

// The Request object the portal answers a call with `token` on: derived from the connection's name.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::string takeError(GError*& error) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

struct Unref {
    void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
};

// A main context of this call's own, the thread's default while the call waits.
class CallContext {
public:
    CallContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~CallContext() {
        // What an unsubscription scheduled (the subscription's end) runs before the context goes.
        drain();
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;
    GMainContext* get() const { return context_; }
    void drain() {
        while (g_main_context_iteration(context_, FALSE)) {}
    }

private:
    GMainContext* context_;
};

}  // namespace

PortalScreenshot::PortalScreenshot(std::string busAddress) : busAddress_(std::move(busAddress)) {}

std::optional<std::filesystem::path> PortalScreenshot::localFile(const std::string& uri) {
    if (uri.rfind("file:", 0) != 0) return std::nullopt;
    gchar* host = nullptr;
    gchar* name = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const bool local = !host || std::string(host).empty() || std::string(host) == "localhost";
    g_free(host);
    if (!name) return std::nullopt;
    const std::filesystem::path path(name);
    g_free(name);
    if (!local || !path.is_absolute() || path.lexically_normal() != path || !path.has_filename()) return std::nullopt;
    return path;
}

runtime::Result<std::string, Failure> PortalScreenshot::readAndDelete(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const auto unreadable = [&path](const std::string& why) {
        return Failure{Failure::Kind::unreadable, why + ": " + path.string()};
    };
    if (fd < 0) return unreadable("the picture file cannot be opened (or is a link)");
    struct stat opened {};
    std::string why;
    if (::fstat(fd, &opened) != 0)
        why = "the picture file cannot be read";
    else if (!S_ISREG(opened.st_mode))
        why = "the picture is not a regular file";
    else if (opened.st_uid != ::geteuid())
        why = "the picture file belongs to another account";
    else if (opened.st_nlink != 1)
        why = "the picture file has other names";
    else if (static_cast<std::uintmax_t>(opened.st_size) > kMaxImageBytes)
        why = "the picture file is too large";
    std::string bytes;
    if (why.empty()) {
        bytes.resize(static_cast<std::size_t>(opened.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got != bytes.size()) why = "the picture file was cut short";
    }
    ::close(fd);
    if (!why.empty()) return unreadable(why);
    // Deleted only while the name still is the file that was read.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return unreadable("the picture file was replaced while it was read");
    if (::unlink(path.c_str()) != 0) return unreadable("the picture file could not be deleted");
    return bytes;
}

runtime::Result<std::string, Failure> PortalScreenshot::take(std::chrono::milliseconds limit, bool runDefaultContext) {
    CallContext context;
    GError* error = nullptr;
    std::unique_ptr<GDBusConnection, Unref> bus(
        busAddress_.empty() ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
                            : g_dbus_connection_new_for_address_sync(
                                  busAddress_.c_str(),
                                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                  nullptr, nullptr, &error));
    if (!bus) return Failure{Failure::Kind::notOffered, "no session bus: " + takeError(error)};

    // Asking for the version starts the portal where it is not running yet.
    GVariant* version =
        g_dbus_connection_call_sync(bus.get(), kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", kScreenshot, "version"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!version) return Failure{Failure::Kind::notOffered, "no Screenshot portal: " + takeError(error)};
    g_variant_unref(version);
    GVariant* owner = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", kPortal), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!owner) return Failure{Failure::Kind::notOffered, "no Screenshot portal: " + takeError(error)};
    Answer answer;
    const gchar* ownerName = nullptr;
    g_variant_get(owner, "(&s)", &ownerName);
    answer.portalOwner = ownerName ? ownerName : "";
    g_variant_unref(owner);

    // Subscribed before the call, so no answer is missed.
    const std::string token = "orvel" + runtime::randomHex(8);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus.get(), answer.portalOwner.c_str(), "org.freedesktop.portal.Request", "Response",
        requestPath(bus.get(), token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &onResponse, &answer, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int callLimit =
        static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(kCallTimeoutMs, limit.count())));
    GVariant* handle = g_dbus_connection_call_sync(bus.get(), kPortal, kPortalPath, kScreenshot, "Screenshot",
                                                   g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                                   G_DBUS_CALL_FLAGS_NONE, callLimit, nullptr, &error);
    if (!handle) {
        g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        context.drain();
        return Failure{Failure::Kind::refused, "the Screenshot call failed: " + takeError(error)};
    }
    g_variant_unref(handle);
    while (!answer.answered && std::chrono::steady_clock::now() < deadline) {
        bool busy = g_main_context_iteration(context.get(), FALSE);
        if (runDefaultContext) busy = g_main_context_iteration(nullptr, FALSE) || busy;
        if (!busy) g_usleep(5000);
    }
    g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
    context.drain();
    if (!answer.answered) return Failure{Failure::Kind::noAnswer, "no answer from the Screenshot portal in time"};
    if (answer.code != 0)
        return Failure{Failure::Kind::refused,
                       answer.code == kResponseCancelled
                           ? "the Screenshot portal was refused (response 1)"
                           : "the Screenshot portal gave no screen (response " + std::to_string(answer.code) + ")"};
    const auto path = localFile(answer.uri);
    if (!path) return Failure{Failure::Kind::unreadable, "the Screenshot portal named no local file"};
    return readAndDelete(*path);
}

}  // namespace orvel::screenreading

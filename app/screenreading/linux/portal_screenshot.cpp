/*
 * Asks the desktop's Screenshot portal for a picture over D-Bus and returns the file's bytes.
 * take() sets up its listener before it makes the call, waits by running a main context of its
 * own, then passes the returned URI to localFile() and the path to readAndDelete(). A stage that
 * fails ends the chain with a Failure whose kind tells how far it got. The object keeps only the
 * bus address between calls.
 */
#include "app/screenreading/linux/portal_screenshot.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "app/runtime/linux/desktop_portal.h"

namespace orvel::screenreading {

namespace {

constexpr const char* kScreenshot = "org.freedesktop.portal.Screenshot";

using Failure = PortalScreenshot::Failure;
namespace portal = runtime::portal;

struct Unref {
    void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
};

// A main context of this call's own, the thread's default while the call waits.
class CallContext {
public:
    // GDBus delivers a signal to the context that was the thread's default when it was subscribed
    // to, so this must be pushed before take() listens.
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
    // A path that normalising would change is refused: /a/../b becomes /b and no longer matches.
    // One that ends in a slash has no file name.
    if (!local || !path.is_absolute() || path.lexically_normal() != path || !path.has_filename()) return std::nullopt;
    return path;
}

runtime::Result<std::string, Failure> PortalScreenshot::readAndDelete(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail where the last part of the path is a link, and O_NONBLOCK
    // keeps a FIFO without a writer from holding the call up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const auto unreadable = [&path](const std::string& why) {
        return Failure{Failure::Kind::unreadable, why + ": " + path.string()};
    };
    if (fd < 0) return unreadable("the picture file cannot be opened (or is a link)");
    struct stat opened {};
    std::string why;
    // The checks ask the open descriptor, not the path, so they describe the very file the bytes
    // come from even if the name changes hands.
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
        // One read may return less than asked, so each goes on from got. If the file shrank after
        // fstat, the count stays short.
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
    // Declared first, so destroyed last: what the request and the bus schedule as they close can
    // still run on it.
    CallContext context;
    std::string why;
    std::unique_ptr<GDBusConnection, Unref> bus(runtime::openSessionBus(busAddress_, &why));
    if (!bus) return Failure{Failure::Kind::notOffered, "no session bus: " + why};
    const auto offer = portal::probe(bus.get(), kScreenshot, &why);
    if (!offer) return Failure{Failure::Kind::notOffered, "no Screenshot portal: " + why};

    std::uint32_t code = portal::kResponseEnded;
    std::string uri;
    portal::PortalRequest request(bus.get(), offer->owner);
    // The listener writes to code and uri, which are declared before the request and so outlive
    // it. Without a string uri in the results, uri stays empty and localFile() turns it down.
    request.listen([&code, &uri](std::uint32_t answered, GVariant* results) {
        code = answered;
        if (GVariant* named = g_variant_lookup_value(results, "uri", G_VARIANT_TYPE_STRING)) {
            uri = g_variant_get_string(named, nullptr);
            g_variant_unref(named);
        }
    });
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(request.token().c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // GDBus reads a timeout of -1 as its own default, hence the floor of 1 ms. A limit of 300 ms
    // lets the call take at most 300, and the deadline above already counts that time.
    const int callLimit =
        static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(portal::kCallTimeoutMs, limit.count())));
    GError* error = nullptr;
    GVariant* handle =
        g_dbus_connection_call_sync(bus.get(), portal::kPortalName, portal::kPortalPath, kScreenshot, "Screenshot",
                                    g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"),
                                    G_DBUS_CALL_FLAGS_NONE, callLimit, nullptr, &error);
    if (!handle) {
        request.cancel();
        context.drain();
        const std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        return Failure{Failure::Kind::refused, "the Screenshot call failed: " + message};
    }
    g_variant_unref(handle);
    while (!request.answered() && std::chrono::steady_clock::now() < deadline) {
        bool busy = g_main_context_iteration(context.get(), FALSE);
        // The iteration stands left of the || so that it runs even when the call's own context was
        // busy. Neither blocks, and the thread sleeps 5 ms only when nothing was ready.
        if (runDefaultContext) busy = g_main_context_iteration(nullptr, FALSE) || busy;
        if (!busy) g_usleep(5000);
    }
    request.cancel();
    context.drain();
    if (!request.answered()) return Failure{Failure::Kind::noAnswer, "no answer from the Screenshot portal in time"};
    if (code != 0)
        return Failure{Failure::Kind::refused,
                       code == portal::kResponseCancelled
                           ? "the Screenshot portal was refused (response 1)"
                           : "the Screenshot portal gave no screen (response " + std::to_string(code) + ")"};
    const auto path = localFile(uri);
    if (!path) return Failure{Failure::Kind::unreadable, "the Screenshot portal named no local file"};
    return readAndDelete(*path);
}

}  // namespace orvel::screenreading

/*
 * Asks KWin for its active window by loading a short script into it and waiting for that script to
 * call back over the session bus. One call looks up KWin's unique bus name, registers an object to
 * receive the report, writes and loads the script, then runs a private main context until the
 * report lands or the limit passes. The report handler fills an answer held on the caller's stack,
 * so the object must be unregistered before the call returns. The terminal check builds on the
 * same query and adds the program path from /proc.
 */
#include "app/delivery/linux/kwin_active_window.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/delivery/frontmost_application.h"
#include "app/runtime/private_file.h"

namespace orvel::delivery {

namespace {

constexpr const char* kKwin = "org.kde.KWin";
constexpr const char* kReportInterface = "org.orvel.KWinActiveWindow";
constexpr int kKwinCallTimeoutMs = 1000;

// The argument types, string, int, string, must stay in step with the script's callDBus arguments
// and with the format the handler unpacks: class, process id, window id.
constexpr const char* kReportIntrospection =
    "<node><interface name='org.orvel.KWinActiveWindow'><method name='Report'>"
    "<arg type='s' direction='in'/><arg type='i' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

struct ActiveWindowAnswer {
    std::string kwin;  // KWin's unique name: no one else's report is taken
    std::optional<KwinActiveWindow> window;
    // Kept apart from `window`: a report with an empty class means no active window, and it still
    // has to end the wait.
    bool answered = false;
};

void onActiveWindowReport(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* answer = static_cast<ActiveWindowAnswer*>(data);
    if (!sender || answer->kwin != sender || g_strcmp0(method, "Report") != 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "not KWin");
        return;
    }
    const gchar* resourceClass = nullptr;
    gint32 pid = 0;
    const gchar* id = nullptr;
    // The & forms borrow the strings from `parameters`, so they are copied into the answer before
    // the handler returns.
    g_variant_get(parameters, "(&si&s)", &resourceClass, &pid, &id);
    answer->answered = true;
    if (resourceClass && *resourceClass) answer->window = KwinActiveWindow{resourceClass, pid, id ? id : ""};
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// A D-Bus name a script may call: unique names only (":1.42").
bool isUniqueBusName(const std::string& name) {
    // The name is spliced into a quoted string of the script, so quotes, backslashes and spaces
    // must not pass. A lone ":" is refused by the length check.
    if (name.size() < 2 || name[0] != ':' || name.size() > 255) return false;
    for (const char c : name.substr(1))
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

// Null on an error or a timeout; otherwise the caller owns the reply and must unref it.
GVariant* kwinCall(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus, kKwin, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       kKwinCallTimeoutMs, nullptr, nullptr);
}

}  // namespace

// `limit` bounds only the wait for the report. Each bus call before and after it has its own
// timeout of 1000 ms, so the whole call can take longer than `limit`.
std::optional<KwinActiveWindow> kwinActiveWindow(std::chrono::milliseconds limit) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> busHeld(bus, g_object_unref);
    ActiveWindowAnswer answer;
    if (GVariant* owner =
            g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "GetNameOwner", g_variant_new("(s)", kKwin), G_VARIANT_TYPE("(s)"),
                                        G_DBUS_CALL_FLAGS_NONE, kKwinCallTimeoutMs, nullptr, nullptr)) {
        const gchar* name = nullptr;
        g_variant_get(owner, "(&s)", &name);
        answer.kwin = name ? name : "";
        g_variant_unref(owner);
    }
    const std::string self = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "";
    if (answer.kwin.empty() || !isUniqueBusName(self)) return std::nullopt;

    // The report arrives on a context of this call's own, so nothing else of the application runs
    // while it waits.
    static std::atomic<unsigned> asked{0};
    // Makes the object path, folder and plugin name distinct for each call: the third call in
    // process 4120 gets "4120_3".
    const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(++asked);
    const std::string objectPath = "/org/orvel/KWinActiveWindow/q" + tag;
    GMainContext* context = g_main_context_new();
    // GDBus delivers an object's calls on the context that is thread-default when it is
    // registered, so the push must come before the registration and can be undone right after it.
    g_main_context_push_thread_default(context);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kReportIntrospection, nullptr);
    const GDBusInterfaceVTable table{onActiveWindowReport, nullptr, nullptr, {}};
    const guint registration = node ? g_dbus_connection_register_object(bus, objectPath.c_str(), node->interfaces[0],
                                                                        &table, &answer, nullptr, nullptr)
                                    : 0;
    g_main_context_pop_thread_default(context);

    // The script lives in a private folder of this run for as long as KWin loads it.
    std::error_code error;
    const char* runtimeDir = g_get_user_runtime_dir();
    const std::filesystem::path folder =
        std::filesystem::path(runtimeDir ? runtimeDir : "/tmp") / ("orvel-kwin-" + tag);
    const std::filesystem::path script = folder / "active-window.js";
    const std::string plugin = "orvel_active_window_" + tag;
    bool loaded = false;
    // False when the folder already exists, so the script is written only into a folder this call
    // has just created.
    if (registration && std::filesystem::create_directory(folder, error)) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
        // Plasma 6 names the window in front activeWindow; Plasma 5 activeClient.
        const std::string source =
            "var w = workspace.activeWindow || workspace.activeClient;\n"
            "callDBus(\"" +
            self + "\", \"" + objectPath + "\", \"" + kReportInterface +
            "\", \"Report\", w ? String(w.resourceClass) : \"\", w ? w.pid : 0, w ? String(w.internalId) : \"\");\n";
        if (runtime::PrivateFile::write(script, source)) {
            if (GVariant* id = kwinCall(bus, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                                        g_variant_new("(ss)", script.c_str(), plugin.c_str()))) {
                // From here KWin holds the script under its plugin name, so it is unloaded below
                // even if starting it fails or no report comes.
                loaded = true;
                g_variant_unref(id);
                if (GVariant* started = kwinCall(bus, "/Scripting", "org.kde.kwin.Scripting", "start", nullptr))
                    g_variant_unref(started);
                const auto deadline = std::chrono::steady_clock::now() + limit;
                while (!answer.answered && std::chrono::steady_clock::now() < deadline)
                    if (!g_main_context_iteration(context, FALSE)) g_usleep(2000);
            }
        }
    }
    if (loaded) {
        if (GVariant* unloaded = kwinCall(bus, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                                          g_variant_new("(s)", plugin.c_str())))
            g_variant_unref(unloaded);
    }
    std::filesystem::remove_all(folder, error);
    // The registration points at `answer` on this stack frame, so it must end before the return.
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    if (node) g_dbus_node_info_unref(node);
    // Dispatches what is still queued on the context before it is released.
    while (g_main_context_iteration(context, FALSE)) {}
    g_main_context_unref(context);
    return answer.window;
}

bool kwinActiveWindowIsTerminal() {
    const auto window = kwinActiveWindow();
    if (!window) return false;
    FrontmostApplication application;
    application.processIdentifier = window->pid;
    application.bundleIdentifier = window->resourceClass;
    std::error_code error;
    // The script sends 0 when it has no window to take a process id from, and an unreadable link
    // leaves the path unset; the application id then decides alone.
    if (window->pid > 0) {
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(window->pid) + "/exe", error);
        if (!error) application.executablePath = exe;
    }
    return application.isTerminalEmulator();
}

}  // namespace orvel::delivery

// A stand-in for the desktop's file manager on the test session bus: owns
// "org.freedesktop.FileManager1" and appends the items of every ShowItems call to the file named by
// its argument, one URI a line, after a first line "ready".
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks incoming arguments against this signature before onMethodCall runs, so it must stay
// in step with the "(as&s)" format there.
const char* kInterface =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

std::string outputFile;
GDBusNodeInfo* introspection = nullptr;

void append(const std::string& line) {
    // Opened and closed for each line, so a line is on disk as soon as append returns; a file that
    // can't be opened drops the line silently.
    if (FILE* out = std::fopen(outputFile.c_str(), "a")) {
        std::fputs((line + "\n").c_str(), out);
        std::fclose(out);
    }
}

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer) {
    if (std::string(method) != "ShowItems") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // "as" allocates an iterator that has to be freed below, while "&s" only borrows the string
    // from `parameters`.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) append(uri);
    g_variant_iter_free(uris);
    // Null stands for an empty reply. It goes out after the appends, so a caller that waits for it
    // can already read its URIs.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {onMethodCall, nullptr, nullptr, {}};

// Runs before the name is requested, so the object is in place by the time "ready" is written.
void onBusAcquired(GDBusConnection* connection, const gchar*, gpointer) {
    g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", introspection->interfaces[0],
                                      &kVTable, nullptr, nullptr, nullptr);
}

void onNameAcquired(GDBusConnection*, const gchar*, gpointer) { append("ready"); }

// Also called when the bus can't be reached or the name already has an owner.
void onNameLost(GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    // Set before the loop starts, as the callbacks read both globals.
    outputFile = argv[1];
    introspection = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                       onBusAcquired, onNameAcquired, onNameLost, loop, nullptr);
    g_main_loop_run(loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(introspection);
    // Reached only through onNameLost, hence a failure code.
    return 1;
}

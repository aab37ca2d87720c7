// The desktop's screensaver service on the session bus (org.freedesktop.ScreenSaver), standing in
// for a locker's in desktop tests that have none. Standard input: "lock" and "unlock", each
// answered "locked" or "unlocked" on standard output once ActiveChanged went out; "ready" once the
// name is held. Exits when standard input closes.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// GDBus checks incoming calls against this XML, so a method has to be declared here before onCall
// can serve it. main registers interfaces[0], the single interface declared.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.ScreenSaver'>"
    "<method name='GetActive'><arg type='b' direction='out'/></method>"
    "<signal name='ActiveChanged'><arg type='b'/></signal>"
    "</interface></node>";

// Shared by both callbacks through their data pointer. It lives on main's stack, which is enough
// because the callbacks run only while main's loop does. `pending` keeps input that has no newline
// yet.
struct State {
    GDBusConnection* bus = nullptr;
    GMainLoop* loop = nullptr;
    bool active = false;
    std::string pending;
};

// Every invocation has to be answered exactly once, or its caller waits until its timeout. Either
// return call also takes over the invocation, so it must not be touched afterwards.
void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
            GDBusMethodInvocation* invocation, void* data) {
    auto* state = static_cast<State*>(data);
    if (std::strcmp(method, "GetActive") == 0)
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", state->active));
    else
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

gboolean onInput(GIOChannel* channel, GIOCondition, void* data) {
    auto* state = static_cast<State*>(data);
    char buffer[256];
    // One read per wake-up, since a second could block the loop and leave GetActive unanswered.
    // The bytes may hold part of a line or several lines.
    const ssize_t n = ::read(g_io_channel_unix_get_fd(channel), buffer, sizeof buffer);
    // Zero is the end of input and a negative value a failed read. Both end the program, dropping
    // any unfinished line, and FALSE removes the watch.
    if (n <= 0) {
        g_main_loop_quit(state->loop);
        return FALSE;
    }
    state->pending.append(buffer, static_cast<std::size_t>(n));
    // With "lock\nunl" read, "lock" is handled now and "unl" stays until "ock\n" completes it.
    for (std::size_t end; (end = state->pending.find('\n')) != std::string::npos;) {
        const std::string line = state->pending.substr(0, end);
        state->pending.erase(0, end + 1);
        if (line != "lock" && line != "unlock") continue;
        // Set before the signal goes out, so a client that reacts to it with GetActive gets the
        // new state. A repeated "lock" signals again.
        state->active = line == "lock";
        g_dbus_connection_emit_signal(state->bus, nullptr, "/org/freedesktop/ScreenSaver",
                                      "org.freedesktop.ScreenSaver", "ActiveChanged",
                                      g_variant_new("(b)", state->active), nullptr);
        // Emitting only queues the message. The flush makes sure it has left this process before
        // the answer is printed, which is what lets a test wait for that line.
        g_dbus_connection_flush_sync(state->bus, nullptr, nullptr);
        std::printf("%s\n", state->active ? "locked" : "unlocked");
        std::fflush(stdout);
    }
    return TRUE;
}

}  // namespace

int main() {
    State state;
    state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!state.bus) return 1;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever sees the name appear also
    // finds the object behind it.
    if (!g_dbus_connection_register_object(state.bus, "/org/freedesktop/ScreenSaver", node->interfaces[0], &vtable,
                                           &state, nullptr, nullptr))
        return 1;
    GVariant* reply = g_dbus_connection_call_sync(
        state.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    // Stays 0 when the call fails, which is refused below just like any reply other than 1, the
    // bus's answer for a new primary owner.
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    if (answer != 1) return 1;  // another service holds the name
    std::printf("ready\n");
    std::fflush(stdout);
    state.loop = g_main_loop_new(nullptr, FALSE);
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    // G_IO_HUP is watched too because a closed pipe can report a hang-up without readable data;
    // onInput then reads zero bytes and quits.
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, &state);
    g_main_loop_run(state.loop);
    g_io_channel_unref(input);
    g_dbus_node_info_unref(node);
    g_object_unref(state.bus);
    return 0;
}

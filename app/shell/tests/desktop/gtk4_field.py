#!/usr/bin/python3
# A GTK 4 window with one focused entry, standing in for a native GTK 4 application under Wayland
# (GDK_BACKEND=wayland). Argument 1: the entry's text at start (caret at its end); argument 2
# "password": a password entry, which masks what it holds. Like the Qt field
# window it answers on standard output: "ready" once the window is active and the entry has the
# focus; to "field?" on standard input "field:<text>".
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

initial = sys.argv[1] if len(sys.argv) > 1 else ""
loop = GLib.MainLoop()
window = Gtk.Window(title="Orvel GTK 4 test field")
window.set_default_size(480, 80)
entry = Gtk.PasswordEntry() if len(sys.argv) > 2 and sys.argv[2] == "password" else Gtk.Entry()
entry.set_text(initial)
window.set_child(entry)
window.connect("close-request", lambda *_: loop.quit())
window.present()


def ready_check():
    # The entry's focus is its inner text widget's.
    focus = window.get_focus()
    if window.is_active() and focus is not None and (focus == entry or focus.is_ancestor(entry)):
        # Taking the focus selected the text: the caret goes back to its end.
        entry.select_region(-1, -1)
        entry.set_position(-1)
        print("ready", flush=True)
        return False
    entry.grab_focus()
    return True


def on_input(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    if "field?" in line:
        print("field:" + entry.get_text(), flush=True)
    return True


GLib.timeout_add(50, ready_check)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
loop.run()

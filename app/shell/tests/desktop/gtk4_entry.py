#!/usr/bin/python3
# A native GTK 4 window with one focused entry, standing in for a GTK 4 application on a Wayland
# desktop (run with GDK_BACKEND=wayland). Argument 1: the entry's text at start (caret at its end).
# Like the Qt field window it answers on standard output: "ready" once the window is active; to
# "field?" on standard input "field:<text>".
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

entry = None
window = None


def ready_check():
    # The entry hands the focus to the text widget inside it.
    focus = window.get_focus()
    if window.is_active() and focus is not None and (focus == entry or focus.is_ancestor(entry)):
        # Taking the focus selected the text: the caret goes back to its end.
        entry.select_region(-1, -1)
        entry.set_position(-1)
        print("ready", flush=True)
        return False
    entry.grab_focus()
    return True


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        app.quit()
        return False
    if "field?" in line:
        print("field:" + entry.get_text(), flush=True)
    return True


def activate(application):
    global entry, window
    window = Gtk.ApplicationWindow(application=application, title="Orvel GTK 4 test field")
    window.set_default_size(480, 80)
    entry = Gtk.Entry()
    entry.set_text(sys.argv[1] if len(sys.argv) > 1 else "")
    window.set_child(entry)
    window.present()
    entry.grab_focus()
    entry.set_position(-1)
    GLib.timeout_add(50, ready_check)
    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)


app = Gtk.Application(application_id="com.orvelapp.tests.Gtk4Entry")
app.connect("activate", activate)
app.run([])

#!/usr/bin/python3
# A GTK 4 window with one focused multi-line text view, standing in for a native GTK 4 application
# (GDK_BACKEND=wayland) in desktop tests. Argument 1: the view's text at start (caret at its end).
# Like the Qt field window it answers on standard output: "ready" once the view has focus; to
# "field?" on standard input "field:<text>", to "clipboard?" "clipboard:<text>" (line breaks as "\n").
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

app_loop = GLib.MainLoop()
window = Gtk.Window(title="Orvel GTK 4 test field")
window.set_default_size(480, 160)
view = Gtk.TextView()
buffer = view.get_buffer()
buffer.set_text(sys.argv[1] if len(sys.argv) > 1 else "")
buffer.place_cursor(buffer.get_end_iter())
window.set_child(view)
window.connect("close-request", lambda *_: app_loop.quit())
window.present()
view.grab_focus()


def text():
    return buffer.get_text(buffer.get_start_iter(), buffer.get_end_iter(), True)


def ready_check():
    if view.has_focus() and window.is_active():
        print("ready", flush=True)
        return False
    window.present()
    view.grab_focus()
    return True


def answer_clipboard(clipboard, result):
    try:
        value = clipboard.read_text_finish(result) or ""
    except GLib.Error:
        value = ""
    print("clipboard:" + value.replace("\n", "\\n"), flush=True)


def on_input(source, condition):
    line = sys.stdin.readline()
    if not line:
        app_loop.quit()
        return False
    if "field?" in line:
        print("field:" + text().replace("\n", "\\n"), flush=True)
    elif "clipboard?" in line:
        clipboard = window.get_clipboard()
        clipboard.read_text_async(None, answer_clipboard)
    return True


GLib.timeout_add(50, ready_check)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
app_loop.run()

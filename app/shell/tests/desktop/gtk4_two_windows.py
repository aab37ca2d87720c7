#!/usr/bin/python3
# Two GTK 4 windows of one process, each with an entry, standing in for two windows of one program
# (two konsole windows, two of a browser's) under Wayland (GDK_BACKEND=wayland). Answers on standard
# output "ready first" once the first window is active; to "second" on standard input it opens the
# second and answers "ready second" once that one is active.
import sys

import gi

gi.require_version("Gtk", "4.0")
from gi.repository import GLib, Gtk  # noqa: E402

loop = GLib.MainLoop()


def open_window(title, name):
    window = Gtk.Window(title=title)
    window.set_default_size(360, 80)
    window.set_child(Gtk.Entry())
    window.connect("close-request", lambda *_: loop.quit())
    window.present()

    def ready_check():
        if window.is_active():
            print("ready " + name, flush=True)
            return False
        window.present()
        return True

    GLib.timeout_add(50, ready_check)
    return window


windows = [open_window("Orvel first window", "first")]


def on_input(channel, condition):
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    if "second" in line:
        windows.append(open_window("Orvel second window", "second"))
    return True


GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
loop.run()

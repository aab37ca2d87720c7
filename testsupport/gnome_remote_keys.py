#!/usr/bin/python3
# Presses keys on a GNOME (mutter) desktop through org.gnome.Mutter.RemoteDesktop, as a user's
# keyboard would: each argument is one chord ("super+alt+d", "ctrl+v", "Return"), its keys pressed
# in order and released in reverse. The session lives only while this runs; mutter drops the first
# event after Start, so a harmless Shift goes first. Exit status 0 when every event was sent.
# With --keyboard it presses nothing and keeps its session until it is ended: the headless desktop's
# seat then has a keyboard, without which no window is ever active (GTK 4 asks for that).
# With --hold CHORD it presses the chord, says "held", and releases it when a line (or the end) comes
# on its standard input, then says "released": a hold whose length the caller decides.
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

KEYSYMS = {
    "super": 0xFFEB, "alt": 0xFFE9, "ctrl": 0xFFE3, "control": 0xFFE3, "shift": 0xFFE1,
    "return": 0xFF0D, "enter": 0xFF0D, "escape": 0xFF1B, "tab": 0xFF09, "space": 0x20,
    "backspace": 0xFF08,
}


def keysym(name):
    lowered = name.lower()
    if lowered in KEYSYMS:
        return KEYSYMS[lowered]
    if len(name) == 1:
        return ord(lowered)
    raise SystemExit("unknown key: " + name)


def call(bus, path, interface, method, args, reply="()"):
    return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, args,
                         GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 5000, None)


def main():
    hold = sys.argv[1:2] == ["--hold"]
    names = sys.argv[2:] if hold else sys.argv[1:]
    chords = [] if sys.argv[1:] == ["--keyboard"] else [[keysym(k) for k in chord.split("+")] for chord in names]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    session = call(bus, "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                   None, "(o)").unpack()[0]
    interface = "org.gnome.Mutter.RemoteDesktop.Session"
    call(bus, session, interface, "Start", None)
    def key(sym, pressed):
        call(bus, session, interface, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (sym, pressed)))
    try:
        # The session's keyboard comes with its first key.
        key(KEYSYMS["shift"], True)
        key(KEYSYMS["shift"], False)
        if sys.argv[1:] == ["--keyboard"]:
            print("keyboard", flush=True)
            GLib.MainLoop().run()
        for chord in chords:
            for sym in chord:
                key(sym, True)
            if hold:
                print("held", flush=True)
                sys.stdin.readline()
            for sym in reversed(chord):
                key(sym, False)
            if hold:
                print("released", flush=True)
    finally:
        call(bus, session, interface, "Stop", None)


main()

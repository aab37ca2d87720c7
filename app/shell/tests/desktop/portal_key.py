#!/usr/bin/python3
# Holds one key down through the XDG remote desktop portal (a keyboard-only session), as a user's
# keyboard would on a Wayland desktop whose seat this test drives. Argument 1: the key symbol
# (hexadecimal), or a chord's symbols joined by "+" (pressed in order, released the other way).
# Prints "pressed" once the key is down; "release" on standard input lets it go and prints
# "released", and "press" holds it down again (taps in one session, as one keyboard gives them);
# "tap SYMBOL" presses and lets go another key in the same session and prints "tapped".
import sys

from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION)
sender = bus.get_unique_name()[1:].replace(".", "_")
loop = GLib.MainLoop()
PORTAL, PATH, IFACE = "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.RemoteDesktop"


def request(method, signature, args, token):
    path = f"{PATH}/request/{sender}/{token}"
    answer = {}

    def on_response(connection, sender_name, object_path, interface, signal, parameters):
        answer["code"], answer["results"] = parameters.unpack()
        loop.quit()

    subscription = bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", path, None, 0,
                                        on_response)
    bus.call_sync(PORTAL, PATH, IFACE, method, GLib.Variant(signature, args), None, 0, -1, None)
    loop.run()
    bus.signal_unsubscribe(subscription)
    if answer["code"] != 0:
        sys.exit(f"{method} refused: {answer['code']}")
    return answer["results"]


def token(value):
    return GLib.Variant("s", value)


session = request("CreateSession", "(a{sv})", ({"handle_token": token("k1"), "session_handle_token": token("ks")},),
                  "k1")["session_handle"]
request("SelectDevices", "(oa{sv})", (session, {"handle_token": token("k2"), "types": GLib.Variant("u", 1)}), "k2")
request("Start", "(osa{sv})", (session, "", {"handle_token": token("k3")}), "k3")


def key(symbol, down):
    bus.call_sync(PORTAL, PATH, IFACE, "NotifyKeyboardKeysym",
                  GLib.Variant("(oa{sv}iu)", (session, {}, symbol, 1 if down else 0)), None, 0, -1, None)


symbols = [int(part, 16) for part in sys.argv[1].split("+")]


def press():
    for symbol in symbols:
        key(symbol, True)
    print("pressed", flush=True)


def release():
    for symbol in reversed(symbols):
        key(symbol, False)
    print("released", flush=True)


press()
held = True
for line in sys.stdin:
    word = line.strip()
    if word == "release" and held:
        release()
        held = False
    elif word == "press" and not held:
        press()
        held = True
    elif word.startswith("tap "):
        other = int(word.split()[1], 16)
        key(other, True)
        key(other, False)
        print("tapped", flush=True)
if held:
    release()

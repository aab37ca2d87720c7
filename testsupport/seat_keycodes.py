#!/usr/bin/python3
# Holds a key on a wlroots desktop (sway) as a physical keyboard of the given layout would: a
# virtual keyboard (zwp_virtual_keyboard_v1) whose keymap is that layout's, with a layout group
# active and modifiers held, presses the key by its evdev code and lets it go after the hold.
# Unlike wtype, whose keymap holds the symbols it types, the key sent is the physical key, so the
# compositor sees what the user's layout makes of it.
#
#   seat_keycodes.py --layout us,ru --group 1 --mods mod4,mod1 --key 32 --hold 9
#
# Exit status 0 when every event was sent. Speaks the Wayland wire protocol itself: Debian has no
# Python binding for it.
import argparse
import array
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

REAL_MODS = {"shift": 0, "lock": 1, "control": 2, "mod1": 3, "mod2": 4, "mod3": 5, "mod4": 6, "mod5": 7}
MOD_KEYS = {"shift": 42, "control": 29, "mod1": 56, "mod4": 125}  # left-hand keys, evdev codes


class Wire:
    def __init__(self):
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ.get("WAYLAND_DISPLAY", "wayland-0"))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2
        self.buffer = b""

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    @staticmethod
    def string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * ((4 - len(data) % 4) % 4)

    def send(self, obj, opcode, payload=b"", fds=()):
        message = struct.pack("<II", obj, ((8 + len(payload)) << 16) | opcode) + payload
        ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))] if fds else []
        self.sock.sendmsg([message], ancillary)

    def events(self):
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack("<II", self.buffer[:8])
                size = word >> 16
                if len(self.buffer) < size:
                    break
                payload = self.buffer[8:size]
                self.buffer = self.buffer[size:]
                yield obj, word & 0xFFFF, payload
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit("the compositor closed the connection")
            self.buffer += chunk

    def roundtrip(self, on_event=None):
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        for obj, opcode, payload in self.events():
            if obj == callback:
                return
            if obj == 1 and opcode == 0:  # wl_display.error
                raise SystemExit("protocol error: " + repr(payload))
            if on_event:
                on_event(obj, opcode, payload)


def keymap_text(layout):
    # The layout's whole keymap, as the X keymap compiler writes it (xkbcommon reads that form).
    printed = subprocess.run(["setxkbmap", "-print", "-layout", layout], check=True, capture_output=True,
                             text=True).stdout
    # Under XWayland a warning comes first, on the same output.
    components = printed[printed.index("xkb_keymap"):]
    return subprocess.run(["xkbcomp", "-w0", "-xkb", "-", "-"], input=components, check=True, capture_output=True,
                          text=True).stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--layout", required=True)
    parser.add_argument("--group", type=int, default=0)
    parser.add_argument("--mods", default="")
    parser.add_argument("--key", type=int, required=True)
    parser.add_argument("--hold", type=float, default=0.05)
    args = parser.parse_args()
    mods = [m for m in args.mods.lower().split(",") if m]

    wire = Wire()
    registry = wire.new_id()
    wire.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
    globals_ = {}

    def on_global(obj, opcode, payload):
        if obj == registry and opcode == 0:
            name, length = struct.unpack("<II", payload[:8])
            interface = payload[8:8 + length - 1].decode()
            version = struct.unpack("<I", payload[8 + length + (4 - length % 4) % 4:][:4])[0]
            globals_.setdefault(interface, (name, version))

    wire.roundtrip(on_global)
    for needed in ("wl_seat", "zwp_virtual_keyboard_manager_v1"):
        if needed not in globals_:
            raise SystemExit("no " + needed)

    def bind(interface, version):
        obj = wire.new_id()
        name = globals_[interface][0]
        wire.send(registry, 0, struct.pack("<I", name) + Wire.string(interface) + struct.pack("<II", version, obj))
        return obj

    seat = bind("wl_seat", 1)
    manager = bind("zwp_virtual_keyboard_manager_v1", 1)
    keyboard = wire.new_id()
    wire.send(manager, 0, struct.pack("<II", seat, keyboard))  # create_virtual_keyboard

    text = keymap_text(args.layout).encode() + b"\0"
    with tempfile.TemporaryFile() as keymap:
        keymap.write(text)
        keymap.flush()
        wire.send(keyboard, 0, struct.pack("<II", 1, len(text)), fds=[keymap.fileno()])  # keymap, XKB v1
        wire.roundtrip()

    start = time.monotonic()

    def stamp():
        return int((time.monotonic() - start) * 1000) & 0xFFFFFFFF

    def modifiers(mask):
        wire.send(keyboard, 2, struct.pack("<IIII", mask, 0, 0, args.group))

    def key(code, pressed):
        wire.send(keyboard, 1, struct.pack("<III", stamp(), code, 1 if pressed else 0))

    modifiers(0)
    mask = 0
    for m in mods:
        key(MOD_KEYS.get(m, 0), True)
        mask |= 1 << REAL_MODS[m]
        modifiers(mask)
    key(args.key, True)
    wire.roundtrip()
    time.sleep(args.hold)
    key(args.key, False)
    for m in reversed(mods):
        key(MOD_KEYS.get(m, 0), False)
        mask &= ~(1 << REAL_MODS[m])
        modifiers(mask)
    wire.roundtrip()
    wire.send(keyboard, 3)  # destroy
    wire.roundtrip()
    return 0


if __name__ == "__main__":
    sys.exit(main())

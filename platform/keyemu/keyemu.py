#!/usr/bin/python3
"""Software bank key emulator.

Serves one or more virtual keys, each on a UNIX socket named
"<node>-1677-<pid>.sock" in the emulator folder, speaking the vendor SCSI
framing of the key's transport. Card state is shared by every connection and
saved to an image file. A control socket "control.sock" in the same folder
takes one JSON object per line:

  {"cmd": "plug", "name": "sg0", "pid": "7007", "profile": "blank"}
      (profiles: blank, nochannel, enrolled, fewtries, bank; see provision.py;
      a card plugged again under its name keeps its state, unless "new": true
      puts another card, with a serial of its own, in the port)
  {"cmd": "unplug", "name": "sg0"}
  {"cmd": "fault", "name": "sg0", "layer": "inner", "match": "00b0",
   "action": "sw", "value": "6a82", "after": 0, "times": 1}
  {"cmd": "button", "name": "sg0", "value": "press" | "refuse" | "none"}
  {"cmd": "pin_button", "name": "sg0", "tries": 2}
      (the user PIN waits for the button while at most that many tries
      are left; 0, the default, never)
  {"cmd": "state", "name": "sg0"}
  {"cmd": "stop"}

and answers one JSON object per line. The "state" answer leaves out the
channel and PIN-protect keys and the PINs (only their tries left, as
"pin_tries" by PIN id), and says of each symmetric key
only whether it is loaded; it keeps the key pairs' private values, which
tests use as the independent peer's copy (a real key never hands them out).
Every command the card sees, and its answer, is logged to "keyemu.log":
"<name> raw <hex>" as it arrived and "<name> raw-answer <hex>" as it leaves,
"<name> cmd <hex>" once unwrapped and "<name> answer <hex>" (data and status
word) before wrapping, "<name> session <fingerprint>" for a new channel.

Usage: keyemu.py serve --dir DIR [--image FILE] [--maker-key PEM]
       keyemu.py ctl --dir DIR '<json>'
"""

import argparse
import json
import os
import selectors
import socket
import struct
import sys

from cryptography.hazmat.primitives import serialization

import card as cardmod

HERE = os.path.dirname(os.path.abspath(__file__))
VENDOR_ID = "1677"
CDB_WRITE = bytes.fromhex("ff0100000101")
CDB_READ = bytes.fromhex("ff0200000101")
REQUEST_HEAD = 11


def listen_at(path, backlog):
    """A listening UNIX socket that appears at path only once it accepts
    connections, with its final mode: bound under a name no client looks
    for, then renamed into place."""
    staging = path + ".staging"
    if os.path.exists(staging):
        os.unlink(staging)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(staging)
    os.chmod(staging, 0o600)
    listener.listen(backlog)
    os.replace(staging, path)
    return listener


class Connection:
    def __init__(self, sock, key):
        self.sock = sock
        self.key = key
        self.buffer = b""


class PluggedKey:
    def __init__(self, name, card, listener, path):
        self.name = name
        self.card = card
        self.listener = listener
        self.path = path
        self.response = b""
        self.connections = []


class Emulator:
    def __init__(self, folder, image, maker_key):
        self.folder = folder
        self.image = image
        self.maker_key = maker_key
        self.selector = selectors.DefaultSelector()
        self.keys = {}
        self.cards = {}
        self.running = True
        self.logfile = open(os.path.join(folder, "keyemu.log"), "a", buffering=1)
        if image and os.path.exists(image):
            with open(image) as f:
                self.cards = json.load(f)

    # ---- persistence and log --------------------------------------------

    def save(self):
        if not self.image:
            return
        tmp = self.image + ".tmp"
        with open(tmp, "w") as f:
            json.dump(self.cards, f)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, self.image)

    def logger(self, name):
        def log(kind, text):
            self.logfile.write("%s %s %s\n" % (name, kind, text))
        return log

    # ---- control --------------------------------------------------------

    def control(self, request):
        cmd = request.get("cmd")
        if cmd == "stop":
            self.running = False
            return {"ok": True}
        if cmd == "plug":
            return self.plug(request["name"], request.get("pid", "7007").lower(), request.get("profile", "blank"),
                             bool(request.get("new", False)))
        key = self.keys.get(request.get("name"))
        if key is None:
            return {"ok": False, "error": "no such key"}
        if cmd == "unplug":
            self.unplug(key)
            return {"ok": True}
        if cmd == "fault":
            fault = {k: v for k, v in request.items() if k not in ("cmd", "name")}
            key.card.add_fault(fault)
            return {"ok": True}
        if cmd == "button":
            key.card.state["button"] = request.get("value", "none")
            return {"ok": True}
        if cmd == "pin_button":
            key.card.state["pin_button"] = int(request.get("tries", 0))
            return {"ok": True}
        if cmd == "state":
            state = dict(key.card.state)
            state.pop("channel_key", None)
            state.pop("pin_protect_key", None)
            pins = state.pop("pins", None) or {}
            state["pin_tries"] = {pin_id: record["tries"] for pin_id, record in pins.items()}
            state["symmetric"] = {soid: {"algo": slot["algo"], "loaded": bool(slot.get("key"))}
                                  for soid, slot in state.get("symmetric", {}).items()}
            return {"ok": True, "state": state}
        return {"ok": False, "error": "unknown command"}

    def plug(self, name, pid, profile, new=False):
        if name in self.keys:
            return {"ok": False, "error": "already plugged"}
        if name not in self.cards or new:
            self.cards[name] = cardmod.Card.new_state(name, pid, profile)
            self.save()
        card = cardmod.Card(self.cards[name], self.maker_key)
        card.log = self.logger(name)
        path = os.path.join(self.folder, "%s-%s-%s.sock" % (name, VENDOR_ID, self.cards[name]["pid"]))
        listener = listen_at(path, 8)
        listener.setblocking(False)
        key = PluggedKey(name, card, listener, path)
        self.keys[name] = key
        self.selector.register(listener, selectors.EVENT_READ, ("accept", key))
        return {"ok": True, "path": path}

    def unplug(self, key):
        for conn in list(key.connections):
            self.drop(conn)
        self.selector.unregister(key.listener)
        key.listener.close()
        os.unlink(key.path)
        del self.keys[key.name]

    # ---- transport --------------------------------------------------------

    def drop(self, conn):
        self.selector.unregister(conn.sock)
        conn.sock.close()
        if conn in conn.key.connections:
            conn.key.connections.remove(conn)

    def serve_transport(self, conn):
        # A program killed in the middle of a command resets its connection;
        # that ends the connection, never the emulator.
        try:
            self.serve_requests(conn)
        except (ConnectionResetError, BrokenPipeError):
            self.drop(conn)

    def serve_requests(self, conn):
        data = conn.sock.recv(65536)
        if not data:
            self.drop(conn)
            return
        conn.buffer += data
        while len(conn.buffer) >= REQUEST_HEAD:
            direction = conn.buffer[0]
            cdb = conn.buffer[1:7]
            (length,) = struct.unpack("<I", conn.buffer[7:11])
            need = REQUEST_HEAD + (length if direction == 1 else 0)
            if len(conn.buffer) < need:
                return
            payload = conn.buffer[REQUEST_HEAD:need]
            conn.buffer = conn.buffer[need:]
            conn.sock.sendall(self.scsi(conn, direction, cdb, length, payload))
            self.save()

    def scsi(self, conn, direction, cdb, length, payload):
        key = conn.key
        if direction == 1 and cdb == CDB_WRITE:
            key.card.connection = conn
            key.response = key.card.exchange(payload)
            return struct.pack("<BI", 0, 0)
        if direction == 2 and cdb == CDB_READ:
            answer = key.response[:length]
            key.response = b""
            return struct.pack("<BI", 0, length - len(answer)) + answer
        # Check condition, nothing transferred.
        return struct.pack("<BI", 2, length)

    # ---- main loop ----------------------------------------------------------

    def run(self):
        control_path = os.path.join(self.folder, "control.sock")
        control = listen_at(control_path, 4)
        control.setblocking(False)
        self.selector.register(control, selectors.EVENT_READ, ("control-accept", None))
        while self.running:
            for selected, _ in self.selector.select(timeout=1.0):
                kind, owner = selected.data
                if kind == "control-accept":
                    sock, _ = control.accept()
                    sock.setblocking(True)
                    self.selector.register(sock, selectors.EVENT_READ, ("control", [sock, b""]))
                elif kind == "control":
                    self.serve_control(owner)
                elif kind == "accept":
                    sock, _ = owner.listener.accept()
                    sock.setblocking(True)
                    conn = Connection(sock, owner)
                    owner.connections.append(conn)
                    self.selector.register(sock, selectors.EVENT_READ, ("transport", conn))
                elif kind == "transport":
                    self.serve_transport(owner)
        for key in list(self.keys.values()):
            self.unplug(key)
        control.close()
        os.unlink(control_path)
        self.save()

    def serve_control(self, owner):
        try:
            self.serve_control_lines(owner)
        except (ConnectionResetError, BrokenPipeError):
            self.close_control(owner[0])

    def close_control(self, sock):
        self.selector.unregister(sock)
        sock.close()

    def serve_control_lines(self, owner):
        sock = owner[0]
        data = sock.recv(65536)
        if not data:
            self.close_control(sock)
            return
        owner[1] += data
        while b"\n" in owner[1]:
            line, owner[1] = owner[1].split(b"\n", 1)
            try:
                reply = self.control(json.loads(line))
            except (ValueError, KeyError) as error:
                reply = {"ok": False, "error": str(error)}
            sock.sendall(json.dumps(reply).encode() + b"\n")


def control_request(folder, request):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(10)
    sock.connect(os.path.join(folder, "control.sock"))
    sock.sendall(json.dumps(request).encode() + b"\n")
    reply = b""
    while not reply.endswith(b"\n"):
        chunk = sock.recv(65536)
        if not chunk:
            break
        reply += chunk
    sock.close()
    return reply.decode().strip()


def main():
    parser = argparse.ArgumentParser(description="software bank key emulator")
    sub = parser.add_subparsers(dest="mode", required=True)
    serve = sub.add_parser("serve")
    serve.add_argument("--dir", required=True)
    serve.add_argument("--image")
    serve.add_argument("--maker-key", default=os.path.join(HERE, "maker_key.pem"))
    ctl = sub.add_parser("ctl")
    ctl.add_argument("--dir", required=True)
    ctl.add_argument("request")
    args = parser.parse_args()
    if args.mode == "ctl":
        print(control_request(args.dir, json.loads(args.request)))
        return 0
    with open(args.maker_key, "rb") as f:
        maker_key = serialization.load_pem_private_key(f.read(), password=None)
    os.makedirs(args.dir, exist_ok=True)
    Emulator(args.dir, args.image, maker_key).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())

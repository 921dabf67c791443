#!/usr/bin/python3
"""A scripted stand-in for the PIN pop-up program, for tests.

Serves one pipe pair (the plain pair, or the "_DEZO" pair with --direct) as
the pop-up does: reads one SM4-framed request per opening of the request
pipe, answers it from the script, and records every decrypted request. It
uses OpenSSL through python3-cryptography and integer arithmetic of its own,
none of the key middleware's code.

Script: a JSON list, one entry per expected request, in order:
  {"expect": "q", "reply": "pin", "pin": "123456"}
  {"expect": "q", "reply": "pin", "pin": "123456", "challenge": "00..."}  (a wrong challenge)
  {"expect": "r", "reply": "change", "old": "123456", "new": "654321"}
  {"expect": "t", "reply": "status", "status": 0}
  {"expect": "q", "reply": "raw", "record": "<hex of the reply record>"}
  {"expect": "q", "reply": "none"}      (read the request, answer nothing, exit 0)
Optional "delay": seconds to wait before answering.
Optional "hold": a file path; the window stays open (no answer) until that
file exists, so a test can look at the library while the user still reads.

On 'w' it reads the display record as the pop-up does (present flag, length,
the text up to the first zero byte of /dev/shm/tuvk_marovia_shm), records it
as "display" (null when there is none) and removes the record and its
semaphore; the library has released the semaphore before it sends 'w'.

Exit status: 0 script done (and no further request within 0.3 s); 3 a request the script does not expect (or a
type that differs); 4 a request that does not decrypt; 5 the time-out.

Usage: popup_double.py --key HEX --script FILE --record FILE [--direct] [--timeout S]
Start it with argv[0] "TUVKMAROVIAPopWin" (or "..._DEZO") so the library
sees a pop-up program running.
"""

import argparse
import errno
import json
import os
import select
import signal
import stat
import sys
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

TYPES = {"q": 0x71, "r": 0x72, "s": 0x73, "t": 0x74, "u": 0x75, "v": 0x76, "w": 0x77,
         "a1": 0xA1, "a3": 0xA3}


def sm4(key, data, encrypt):
    cipher = Cipher(algorithms.SM4(key), modes.ECB())
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def frame(key, record):
    n = 16 - len(record) % 16
    return sm4(key, record + bytes([n]) * n, True)


def unframe(key, wire):
    if not wire or len(wire) % 16:
        return None
    plain = sm4(key, wire, False)
    n = plain[-1]
    if n < 1 or n > 16 or n > len(plain):
        return None
    return plain[:-n]


def pin_block(challenge, pin, modulus_le):
    """The 0x2105 block, least significant byte first, under raw RSA 65537."""
    payload = challenge + bytes([len(pin)]) + pin
    filler = 128 - len(payload) - 3
    block = payload + b"\x00" + b"\x80" * filler + b"\x02\x00"
    n = int.from_bytes(modulus_le, "little")
    m = int.from_bytes(block, "little")
    return pow(m, 65537, n).to_bytes(128, "little")


def reply_record(status, word_a=0, word_b=0, block_a=b"", block_b=None):
    record = bytes([status]) + word_a.to_bytes(4, "little") + word_b.to_bytes(4, "little")
    record += bytes([len(block_a) & 0xFF]) + block_a
    if block_b is not None:
        record += bytes([len(block_b) & 0xFF]) + block_b
    return record


def ensure_fifo(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        os.mkfifo(path, 0o600)
        return
    if not stat.S_ISFIFO(st.st_mode):
        raise SystemExit("%s exists and is not a pipe" % path)


def read_request(path, seconds=None):
    """One request, or None when none came within seconds."""
    deadline = None if seconds is None else time.monotonic() + seconds
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        while deadline is None or time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.05)
            if ready:
                try:
                    data = os.read(fd, 4096)
                except BlockingIOError:
                    continue
                if data:
                    return data
        return None
    finally:
        time.sleep(0.0002)
        os.close(fd)


def send_reply(path, wire):
    for _ in range(10):
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            if error.errno != errno.ENXIO:
                raise
            time.sleep(0.1)
            continue
        os.set_blocking(fd, True)
        os.write(fd, wire)
        time.sleep(0.0002)
        os.close(fd)
        return True
    return False  # no library reads: the reply is lost, as with the real program


DISPLAY_RECORD = "/dev/shm/tuvk_marovia_shm"
DISPLAY_SEMAPHORE = "/dev/shm/sem.tuvk_marovia_sem"


def take_display_record():
    try:
        with open(DISPLAY_RECORD, "rb") as f:
            record = f.read(4096)
    except FileNotFoundError:
        return None
    for path in (DISPLAY_RECORD, DISPLAY_SEMAPHORE):
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
    if len(record) < 8:
        return {"flag": None, "length": None, "text": ""}
    text = record[8:]
    end = text.find(b"\0")
    return {"flag": int.from_bytes(record[0:4], sys.byteorder, signed=True),
            "length": int.from_bytes(record[4:8], sys.byteorder, signed=True),
            "text": (text if end < 0 else text[:end]).hex()}


def answer(entry, request, direct):
    kind = entry.get("reply", "status")
    payload = request[9:]
    challenge = payload[:16]
    modulus = payload[16:144]
    if "challenge" in entry:
        challenge = bytes.fromhex(entry["challenge"])
    if kind == "pin":
        pin = entry["pin"].encode()
        if direct:
            return reply_record(0, len(pin), 0, pin)
        return reply_record(0, 128, 0, pin_block(challenge, pin, modulus))
    if kind == "change":
        old = pin_block(challenge, entry["old"].encode(), modulus)
        new = pin_block(challenge, entry["new"].encode(), modulus)
        return reply_record(0, 128, 128, old, new)
    if kind == "status":
        return bytes([entry.get("status", 0)]) + bytes(9)
    if kind == "raw":
        return bytes.fromhex(entry["record"])
    raise SystemExit("unknown reply kind " + kind)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--direct", action="store_true")
    parser.add_argument("--timeout", type=float, default=20)
    # The pipes this user's key libraries use (the fixed names by default).
    parser.add_argument("--request-pipe")
    parser.add_argument("--reply-pipe")
    args = parser.parse_args()

    signal.signal(signal.SIGALRM, lambda *_: os._exit(5))
    signal.setitimer(signal.ITIMER_REAL, args.timeout)

    key = bytes.fromhex(args.key)
    suffix = "_DEZO" if args.direct else ""
    request_pipe = args.request_pipe or "/tmp/tuvk_marovia_fifow" + suffix
    reply_pipe = args.reply_pipe or "/tmp/tuvk_marovia_fifor" + suffix
    with open(args.script) as f:
        script = json.load(f)

    with open(args.record, "a", buffering=1) as record:
        # The reply pipe last: its appearance tells the test this double is
        # about to read requests.
        ensure_fifo(request_pipe)
        ensure_fifo(reply_pipe)
        for entry in script:
            request = unframe(key, read_request(request_pipe))
            if request is None:
                return 4
            seen = {"type": request[0],
                    "a": int.from_bytes(request[1:5], "little"),
                    "b": int.from_bytes(request[5:9], "little"),
                    "payload": request[9:].hex(),
                    "length": len(request)}
            if request[0] == TYPES["w"]:
                seen["display"] = take_display_record()
            record.write(json.dumps(seen) + "\n")
            if request[0] != TYPES[entry["expect"]]:
                return 3
            if entry.get("reply") == "none":
                return 0
            time.sleep(entry.get("delay", 0))
            while "hold" in entry and not os.path.exists(entry["hold"]):
                time.sleep(0.05)
            send_reply(reply_pipe, frame(key, answer(entry, request, args.direct)))
        # A request right behind the script is unscripted.
        extra = read_request(request_pipe, 0.3)
        if extra is not None:
            record.write(json.dumps({"unscripted": extra.hex()}) + "\n")
            return 3
        return 0


if __name__ == "__main__":
    sys.exit(main())

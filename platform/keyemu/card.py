"""The card side of an emulated bank key: secure channel, command dispatch,
files. PINs are in pins.py, key objects in keys.py, profiles in provision.py.

The card's own cryptography uses OpenSSL (through python3-cryptography) and
plain integer arithmetic, never the key middleware's code, so a bug in the
middleware cannot hide by being mirrored here.
"""

import hashlib
import os
import time

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, modes

import provision
from apdu import (SW_BAD_DATA, SW_BAD_P1P2, SW_CONDITIONS, SW_NOT_FOUND, SW_OK, SW_SECURITY,
                  SW_UNKNOWN_INS, SW_WRONG_LENGTH, body_with_lc, le_of, parse_apdu, sw_bytes)
from keys import KeyCommands, attribute_file_id, certificate_file_id, KEY_PAIR_SLOTS
from pins import PinCommands

try:  # newer releases keep 3DES apart
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # pragma: no cover - Debian 12's release
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

DEVINFO_LENGTH = 64


# Longest hold of one answer: a test that never lets go still ends.
HOLD_LIMIT_SECONDS = 60


def hold_until_exists(path):
    """A busy key: the answer waits until the file exists; the file path +
    ".held" tells that the wait began. The emulator serves nothing else
    meanwhile (every key and the control socket wait too)."""
    with open(path + ".held", "w"):
        pass
    until = time.monotonic() + HOLD_LIMIT_SECONDS
    while not os.path.exists(path) and time.monotonic() < until:
        time.sleep(0.01)


def rsa_key_to_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption()).decode()


def rsa_key_from_pem(text):
    return serialization.load_pem_private_key(text.encode(), password=None)


def modulus_le(key, size=128):
    return key.public_key().public_numbers().n.to_bytes(size, "little")


def raw_private(key, block_le):
    """Raw RSA private operation on a least-significant-first block."""
    numbers = key.private_numbers()
    n = numbers.public_numbers.n
    c = int.from_bytes(block_le, "little")
    if c >= n:
        return None
    return pow(c, numbers.d, n).to_bytes(len(block_le), "little")


def des3(key16, data, encrypt):
    cipher = Cipher(TripleDES(key16 + key16[:8]), modes.ECB())
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def pad8(data):
    n = 8 - len(data) % 8
    return data + bytes([n]) * n


def unpad8(data):
    if not data or len(data) % 8:
        return None
    n = data[-1]
    if n < 1 or n > 8 or n > len(data) or data[-n:] != bytes([n]) * n:
        return None
    return data[:-n]


def fingerprint(secret):
    return hashlib.sha256(secret).hexdigest()[:16]


# Files that only a verified user PIN may write.
PROTECTED_FILES = {f(soid) for soid in KEY_PAIR_SLOTS for f in (attribute_file_id, certificate_file_id)}


# The owner of a channel that another program negotiated: no connection here.
STALE_OWNER = object()


class Card(PinCommands, KeyCommands):
    """State of one virtual key; saved to the image as a dict. What lives only
    while the emulator runs: the channel's session key, the challenge, the
    security environment, the transaction data and the operation waiting
    for the button."""

    def __init__(self, state, maker_key):
        self.state = provision.complete(state)
        self.maker_key = maker_key
        self.channel_key = rsa_key_from_pem(state["channel_key"])
        self.pin_protect_key = rsa_key_from_pem(state["pin_protect_key"])
        self.session_key = None
        self.session_owner = None   # the connection that negotiated session_key
        self.connection = None      # the connection of the command being served
        self.pending = b""          # rest of an answer announced with 61xx
        self.selected = None
        self.challenge = None          # the last 16 random bytes handed out
        self.offered_challenge = None  # the challenge the current command may use
        self.env = None
        self.trade = None
        self.button_op = None
        self.faults = []
        self.log = None             # callable(kind, text)

    # ---- provisioning -------------------------------------------------

    @staticmethod
    def new_state(name, pid, profile):
        channel = rsa.generate_private_key(public_exponent=65537, key_size=1024)
        pin_protect = rsa.generate_private_key(public_exponent=65537, key_size=1024)
        return provision.new_state(name, pid, profile, rsa_key_to_pem(channel), rsa_key_to_pem(pin_protect))

    # ---- faults -------------------------------------------------------

    def add_fault(self, fault):
        fault.setdefault("after", 0)
        fault.setdefault("times", 1)
        fault.setdefault("then", [])
        fault["each_times"] = fault["times"]
        fault["next_channel"] = False
        self.faults.append(fault)

    def take_fault(self, layer, apdu):
        for fault in self.faults:
            if fault.get("layer", "inner") != layer:
                continue
            if fault["next_channel"]:
                continue
            prefix = bytes.fromhex(fault.get("match", ""))
            if not apdu.startswith(prefix):
                continue
            if fault["after"] > 0:
                fault["after"] -= 1
                continue
            fault["times"] -= 1
            if fault["times"] <= 0:
                if fault["then"]:
                    # Armed again, counting from the next channel negotiated.
                    fault["after"] = fault["then"].pop(0)
                    fault["times"] = fault["each_times"]
                    fault["next_channel"] = True
                else:
                    self.faults.remove(fault)
            return fault
        return None

    # ---- the outer exchange ---------------------------------------------

    def exchange(self, apdu):
        """One APDU as it comes from the transport; returns the answer bytes."""
        self.log("raw", apdu.hex())
        answer = self.exchange_outer(apdu)
        self.log("raw-answer", answer.hex())
        return answer

    def exchange_outer(self, apdu):
        fault = self.take_fault("outer", apdu)
        if fault is not None and fault["action"] == "corrupt":
            answer = bytearray(self.exchange_plain(apdu))
            answer[0] ^= 0x01
            return bytes(answer)
        if fault is not None and fault["action"] == "stale":
            # As if another connection had just negotiated a channel.
            self.session_owner = STALE_OWNER
            return self.exchange_plain(apdu)
        if fault is not None:
            return self.apply_outer_fault(fault)
        return self.exchange_plain(apdu)

    def exchange_plain(self, apdu):
        parsed = parse_apdu(apdu)
        if parsed is None:
            return sw_bytes(SW_WRONG_LENGTH)
        header, rest = parsed
        cla, ins, p1, p2 = header
        if cla == 0x00 and ins == 0xC0:
            return self.get_response(le_of(rest))
        if cla == 0x80 and ins == 0x71:
            return self.channel_public(p2)
        if cla == 0x80 and ins == 0x72:
            return self.set_session_key(body_with_lc(rest))
        if cla == 0x80 and ins == 0x74:
            return self.wrapped(body_with_lc(rest))
        if self.session_key is not None and self.state["channel"]:
            # With the channel on, the key refuses plain commands.
            return sw_bytes(SW_SECURITY)
        return self.inner(apdu)

    def apply_outer_fault(self, fault):
        action = fault["action"]
        if action == "sw":
            return sw_bytes(int(fault["value"], 16))
        if action == "short":
            return b"\x90"
        raise ValueError("unknown outer fault " + action)

    def get_response(self, le):
        if not self.pending:
            return sw_bytes(SW_CONDITIONS)
        chunk, self.pending = self.pending[:le], self.pending[le:]
        if self.pending:
            return chunk + bytes([0x61, min(len(self.pending), 255)])
        return chunk + sw_bytes(SW_OK)

    def channel_public(self, p2):
        if not self.state["channel"]:
            return sw_bytes(SW_UNKNOWN_INS)
        public = modulus_le(self.channel_key)
        if p2 == 0x02:
            return public + sw_bytes(SW_OK)
        if p2 == 0x01:
            signature = self.maker_key.sign(public, padding.PKCS1v15(), hashes.SHA256())
            return signature + sw_bytes(SW_OK)
        return sw_bytes(SW_BAD_P1P2)

    def set_session_key(self, block):
        if not self.state["channel"]:
            return sw_bytes(SW_UNKNOWN_INS)
        if block is None or len(block) != 128:
            return sw_bytes(SW_WRONG_LENGTH)
        plain = raw_private(self.channel_key, block)
        # Least significant byte first: key (16), 00, 109 x 80, 02, 00.
        if plain is None or plain[16] != 0 or plain[17:126] != b"\x80" * 109 or plain[126:] != b"\x02\x00":
            return sw_bytes(SW_BAD_DATA)
        self.session_key = plain[:16]
        self.session_owner = self.connection
        self.on_new_channel()
        for fault in self.faults:
            fault["next_channel"] = False
        self.log("session", fingerprint(self.session_key))
        return sw_bytes(SW_OK)

    def wrapped(self, cryptogram):
        if self.session_key is None:
            return sw_bytes(SW_CONDITIONS)
        if self.session_owner is not self.connection:
            # Another connection renegotiated the channel: this one's key is
            # stale, and its cryptogram is refused before it is decrypted.
            return sw_bytes(SW_BAD_DATA)
        if cryptogram is None or not cryptogram or len(cryptogram) % 8:
            return sw_bytes(SW_WRONG_LENGTH)
        inner = unpad8(des3(self.session_key, cryptogram, False))
        if inner is None:
            return sw_bytes(SW_BAD_DATA)
        answer = self.inner(inner)
        fault = self.take_fault("wrap", inner)
        padded = pad8(answer)
        if fault is not None and fault["action"] == "bad_padding":
            padded = padded[:-1] + bytes([int(fault.get("value", "09"), 16)])
        body = des3(self.session_key, padded, True)
        if fault is not None and fault["action"] == "get_response":
            self.pending = body
            return bytes([0x61, min(len(body), 255)])
        return body + sw_bytes(SW_OK)

    # ---- the card command set ---------------------------------------------

    def inner(self, apdu):
        self.log("cmd", apdu.hex())
        answer = self.inner_answer(apdu)
        self.log("answer", answer.hex())
        return answer

    def inner_answer(self, apdu):
        # A challenge serves the command right after GET CHALLENGE only,
        # whatever that command meets.
        self.offered_challenge, self.challenge = self.challenge, None
        fault = self.take_fault("inner", apdu)
        if fault is not None:
            if fault["action"] == "hold":
                hold_until_exists(fault["value"])
                return self.dispatch(apdu)
            if fault["action"] == "sw":
                return sw_bytes(int(fault["value"], 16))
            if fault["action"] == "answer":
                return bytes.fromhex(fault["value"])
            if fault["action"] == "get_response":
                answer = self.dispatch(apdu)
                self.pending = answer[:-2]
                return bytes([0x61, min(len(self.pending), 255)])
        return self.dispatch(apdu)

    def dispatch(self, apdu):
        parsed = parse_apdu(apdu)
        if parsed is None:
            return sw_bytes(SW_WRONG_LENGTH)
        header, rest = parsed
        cla, ins, p1, p2 = header
        handler = COMMANDS.get((cla, ins))
        if handler is None:
            return sw_bytes(SW_UNKNOWN_INS)
        return handler(self, p1, p2, rest)

    def on_new_channel(self):
        """A new channel clears the security state and what was under way."""
        self.clear_security()
        self.challenge = None
        self.env = None
        self.trade = None
        self.button_op = None

    def raw_private_pin(self, block):
        return raw_private(self.pin_protect_key, block)

    def cmd_object_info(self, p1, p2, rest):
        if p1 == 0x02 and p2 == 0x62:
            if not self.state["channel"]:
                return sw_bytes(SW_UNKNOWN_INS)
            return modulus_le(self.pin_protect_key) + sw_bytes(SW_OK)
        if p1 == 0x01:
            return self.so_info(p2)
        if p1 == 0x02:
            return self.plain_public_key(p2)
        return sw_bytes(SW_NOT_FOUND)

    def cmd_random(self, p1, p2, rest):
        answer = os.urandom(le_of(rest))
        self.challenge = answer
        return answer + sw_bytes(SW_OK)

    def cmd_device_info(self, p1, p2, rest):
        info = bytearray(DEVINFO_LENGTH)
        info[0:8] = b"V5.0.0\x00\x05"
        info[8] = 1
        serial = self.state["serial"].encode()[:16]
        info[25:25 + len(serial)] = serial
        info[57] = 1 if self.state.get("default_pin", True) else 0
        return bytes(info) + sw_bytes(SW_OK)

    def cmd_select(self, p1, p2, rest):
        data = body_with_lc(rest)
        if data is None or len(data) != 2:
            return sw_bytes(SW_WRONG_LENGTH)
        fid = data.hex()
        if fid not in self.state["files"]:
            return sw_bytes(SW_NOT_FOUND)
        self.selected = fid
        return sw_bytes(SW_OK)

    def cmd_read_binary(self, p1, p2, rest):
        if self.selected is None:
            return sw_bytes(SW_CONDITIONS)
        content = bytes.fromhex(self.state["files"][self.selected])
        offset = (p1 & 0x7F) << 8 | p2
        length = le_of(rest)
        if offset > len(content):
            return sw_bytes(SW_BAD_P1P2)
        return content[offset:offset + length] + sw_bytes(SW_OK)

    def cmd_update_binary(self, p1, p2, rest):
        if self.selected is None:
            return sw_bytes(SW_CONDITIONS)
        data = body_with_lc(rest)
        if data is None:
            return sw_bytes(SW_WRONG_LENGTH)
        content = bytearray.fromhex(self.state["files"][self.selected])
        offset = (p1 & 0x7F) << 8 | p2
        if offset + len(data) > len(content):
            return sw_bytes(SW_WRONG_LENGTH)
        if self.selected in PROTECTED_FILES and not self.user_verified():
            return sw_bytes(SW_SECURITY)
        content[offset:offset + len(data)] = data
        self.state["files"][self.selected] = content.hex()
        return sw_bytes(SW_OK)


COMMANDS = {
    (0x80, 0xB1): Card.cmd_object_info,
    (0x00, 0x84): Card.cmd_random,
    (0x80, 0x30): Card.cmd_device_info,
    (0x00, 0xA4): Card.cmd_select,
    (0x00, 0xB0): Card.cmd_read_binary,
    (0x00, 0xD6): Card.cmd_update_binary,
    (0x80, 0x20): Card.cmd_verify,
    (0x80, 0x24): Card.cmd_change_or_reload,
    (0x80, 0xF4): Card.cmd_init,
    (0x00, 0x46): Card.cmd_generate,
    (0x80, 0x22): Card.cmd_environment,
    (0x80, 0x2A): Card.cmd_compute,
    (0x80, 0x32): Card.cmd_button_result,
    (0x80, 0xE4): Card.cmd_clear,
    (0x00, 0xD2): Card.cmd_import,
}

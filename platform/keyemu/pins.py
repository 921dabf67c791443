"""The card's PINs: verification, change, reload, initialisation, and the
symmetric keys that arrive in the same RSA blocks.

A PIN block is 128 bytes, raw RSA under the PIN-protect key, least
significant byte first: payload, 00, 0x80 filler, 02, 00. Every payload
starts with the 16-byte challenge that the card handed out with the GET
CHALLENGE just before; a challenge serves one PIN command only.
"""

import hashlib
import hmac
import os

from apdu import (SW_BAD_DATA, SW_BLOCKED, SW_NO_OBJECT, SW_OK, SW_SECURITY, SW_WAIT_BUTTON,
                  SW_WRONG_LENGTH, body_with_lc, sw_bytes)

MAX_TRIES = 6
USER_PIN = 1
SO_PIN = 2
DEFAULT_USER_PIN = b"90817263"
DEFAULT_SO_PIN = b"12345678"
PIN_RELOAD_HEADER = bytes.fromhex("0101000100020000000606")
KEY_RELOAD_MIDDLE = bytes.fromhex("020000")
KEY_RELOAD_TAIL = bytes.fromhex("01000000" "0a0a")


def pin_record(pin, tries=MAX_TRIES):
    salt = os.urandom(16)
    return {"salt": salt.hex(), "hash": hashlib.sha256(salt + pin).hexdigest(), "tries": tries}


def pin_matches(record, pin):
    digest = hashlib.sha256(bytes.fromhex(record["salt"]) + pin).hexdigest()
    return hmac.compare_digest(digest, record["hash"])


def valid_pin(pin):
    return 6 <= len(pin) <= 16


def open_block(plain):
    """The payload of a decrypted PIN block, or None when the framing is wrong."""
    if plain is None or len(plain) != 128 or plain[126:] != b"\x02\x00":
        return None
    i = 125
    while i >= 0 and plain[i] == 0x80:
        i -= 1
    if i < 0 or plain[i] != 0:
        return None
    return plain[:i]


def take_counted(data, pos):
    """A length byte and that many bytes at pos: (bytes, next pos) or (None, pos)."""
    if pos >= len(data):
        return None, pos
    n = data[pos]
    if pos + 1 + n > len(data):
        return None, pos
    return data[pos + 1:pos + 1 + n], pos + 1 + n


class PinCommands:
    """Mixed into Card; uses its state, PIN-protect key and challenge."""

    def pins(self):
        return self.state["pins"]

    def security(self):
        return self.state.setdefault("security", {"user": False, "so": False})

    def clear_security(self):
        self.state["security"] = {"user": False, "so": False}

    def user_verified(self):
        return self.security().get("user", False)

    def pin_payload(self, rest):
        """The payload after the challenge, or a status word."""
        block = body_with_lc(rest)
        if block is None or len(block) != 128:
            return SW_WRONG_LENGTH
        payload = open_block(self.raw_private_pin(block))
        challenge = self.offered_challenge
        if payload is None or challenge is None or len(challenge) != 16 or len(payload) < 16:
            return SW_BAD_DATA
        if not hmac.compare_digest(payload[:16], challenge):
            return SW_BAD_DATA
        return payload[16:]

    def wrong_pin(self, record):
        """Counts a failed verification; the answer word."""
        self.clear_security()
        record["tries"] = max(record["tries"] - 1, 0)
        return 0x63C0 | record["tries"]

    def grant(self, pin_id):
        self.security()["user" if pin_id == USER_PIN else "so"] = True

    # ---- 80 20 00 id: verify, or with no data the tries left ----------------

    def cmd_verify(self, p1, p2, rest):
        record = self.pins().get(str(p2))
        if p1 != 0 or record is None:
            return sw_bytes(SW_NO_OBJECT)
        data = body_with_lc(rest)
        if not data:
            return sw_bytes(0x63C0 | record["tries"] if record["tries"] > 0 else SW_BLOCKED)
        if record["tries"] == 0:
            return sw_bytes(SW_BLOCKED)
        payload = self.pin_payload(rest)
        if isinstance(payload, int):
            self.clear_security()
            return sw_bytes(payload)
        pin, end = take_counted(payload, 0)
        if pin is None or end != len(payload):
            self.clear_security()
            return sw_bytes(SW_BAD_DATA)
        if self.demands_button(p2, record):
            self.button_op = {"op": "verify", "id": p2, "pin": pin.hex()}
            return sw_bytes(SW_WAIT_BUTTON)
        return self.check_pin(p2, record, pin)

    def check_pin(self, pin_id, record, pin):
        if not pin_matches(record, pin):
            return sw_bytes(self.wrong_pin(record))
        record["tries"] = MAX_TRIES
        self.grant(pin_id)
        return sw_bytes(SW_OK)

    def demands_button(self, pin_id, record):
        """The "pin_button" setting: the user PIN is checked only after a press
        of the button while at most that many tries are left (0: never)."""
        return pin_id == USER_PIN and record["tries"] <= self.state.get("pin_button", 0)

    def finish_pin_check(self, op):
        """A verification or change that waited for the button, pressed."""
        record = self.pins().get(str(op["id"]))
        if record is None:
            return sw_bytes(SW_NO_OBJECT)
        if record["tries"] == 0:
            return sw_bytes(SW_BLOCKED)
        if op["op"] == "verify":
            return self.check_pin(op["id"], record, bytes.fromhex(op["pin"]))
        return self.check_and_change(op["id"], record, bytes.fromhex(op["old"]), bytes.fromhex(op["new"]))

    # ---- 80 24 00 id: change; 80 24 01 id: reload a PIN or load a key -------

    def cmd_change_or_reload(self, p1, p2, rest):
        if p1 == 0x00:
            return self.change_pin(p2, rest)
        if p1 == 0x01 and p2 in (USER_PIN, SO_PIN):
            return self.reload_pin(p2, rest)
        if p1 == 0x01:
            return self.load_secret_key(p2, rest)
        return sw_bytes(SW_BAD_DATA)

    def change_pin(self, pin_id, rest):
        record = self.pins().get(str(pin_id))
        if record is None:
            return sw_bytes(SW_NO_OBJECT)
        if record["tries"] == 0:
            return sw_bytes(SW_BLOCKED)
        payload = self.pin_payload(rest)
        if isinstance(payload, int):
            return sw_bytes(payload)
        old, pos = take_counted(payload, 0)
        new, end = take_counted(payload, pos)
        if old is None or new is None or end != len(payload):
            return sw_bytes(SW_BAD_DATA)
        if self.demands_button(pin_id, record):
            if not valid_pin(new):
                return sw_bytes(SW_BAD_DATA)
            self.button_op = {"op": "change", "id": pin_id, "old": old.hex(), "new": new.hex()}
            return sw_bytes(SW_WAIT_BUTTON)
        return self.check_and_change(pin_id, record, old, new)

    def check_and_change(self, pin_id, record, old, new):
        if not pin_matches(record, old):
            return sw_bytes(self.wrong_pin(record))
        if not valid_pin(new):
            return sw_bytes(SW_BAD_DATA)
        self.pins()[str(pin_id)] = pin_record(new)
        if pin_id == USER_PIN:
            self.state["default_pin"] = False
        self.grant(pin_id)
        return sw_bytes(SW_OK)

    def reload_pin(self, pin_id, rest):
        if not self.security().get("so", False):
            return sw_bytes(SW_SECURITY)
        payload = self.pin_payload(rest)
        if isinstance(payload, int):
            return sw_bytes(payload)
        if not payload.startswith(PIN_RELOAD_HEADER):
            return sw_bytes(SW_BAD_DATA)
        pin, end = take_counted(payload, len(PIN_RELOAD_HEADER))
        if pin is None or end != len(payload) or not valid_pin(pin):
            return sw_bytes(SW_BAD_DATA)
        self.pins()[str(pin_id)] = pin_record(pin)
        if pin_id == USER_PIN:
            # A PIN set by the administrator is an initial PIN: the user is
            # to change it before the first confirmed signature.
            self.state["default_pin"] = True
        return sw_bytes(SW_OK)

    def load_secret_key(self, soid, rest):
        slot = self.state["symmetric"].get("%02x" % soid)
        if slot is None:
            return sw_bytes(SW_NO_OBJECT)
        payload = self.pin_payload(rest)
        if isinstance(payload, int):
            return sw_bytes(payload)
        header = bytes([soid]) + KEY_RELOAD_MIDDLE + bytes([slot["algo"]]) + KEY_RELOAD_TAIL
        if not payload.startswith(header):
            return sw_bytes(SW_BAD_DATA)
        key, end = take_counted(payload, len(header))
        if key is None or end != len(payload):
            return sw_bytes(SW_BAD_DATA)
        if len(key) != 16:
            return sw_bytes(SW_WRONG_LENGTH)
        slot["key"] = key.hex()
        return sw_bytes(SW_OK)

    # ---- 80 F4 00 00: initialise with a new user PIN, after the button -------

    def cmd_init(self, p1, p2, rest):
        payload = self.pin_payload(rest)
        if isinstance(payload, int):
            return sw_bytes(payload)
        pin, end = take_counted(payload, 0)
        if pin is None or end != len(payload) or not valid_pin(pin):
            return sw_bytes(SW_BAD_DATA)
        self.button_op = {"op": "init", "pin": pin.hex()}
        return sw_bytes(SW_WAIT_BUTTON)

    def finish_init(self, pending):
        self.wipe_keys()
        self.pins()[str(USER_PIN)] = pin_record(bytes.fromhex(pending["pin"]))
        self.state["default_pin"] = True
        self.clear_security()
        return sw_bytes(SW_OK)

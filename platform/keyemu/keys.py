"""The card's key objects: key pairs in slots 81-88, symmetric keys in slots
A1-A9, and the commands that use them through a security environment
(80 22) followed by a computation (80 2A).

RSA blocks travel least significant byte first, as the card's raw RSA
routines take them; SM2 values (X || Y, r || s, Z, ciphertexts) are
big-endian. The SM2 ciphertext is x1 || y1 || C3 || C2.
"""

import hashlib

from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import sm2
from apdu import (SW_BAD_DATA, SW_BAD_P1P2, SW_CONDITIONS, SW_NO_OBJECT, SW_NOT_SUPPORTED, SW_OK, SW_SECURITY,
                  SW_REFUSED_ON_KEY,
                  SW_WAIT_BUTTON, SW_WRONG_LENGTH, body_with_lc, sw_bytes)

ALGO_RSA1024 = 0xD1
ALGO_RSA2048 = 0xD2
ALGO_SM2 = 0xD3
ALGO_ONKEY = 0x21  # slots A1-A8: the bank's 128-bit block cipher, AES-128 standing in
ALGO_SM4 = 0x23    # SM4, 16-byte blocks
HASH_SM3 = 0xE7

# Hash ids of RSA signatures: hashlib name and the DigestInfo prefix.
DIGEST_INFO = {
    0xE0: ("md5", "3020300c06082a864886f70d020505000410"),
    0xE1: ("sha1", "3021300906052b0e03021a05000414"),
    0xE2: ("sha256", "3031300d060960864801650304020105000420"),
    0xE4: ("sha384", "3041300d060960864801650304020205000430"),
    0xE3: ("sha512", "3051300d060960864801650304020305000440"),
}

KEY_PAIR_SLOTS = range(0x81, 0x89)
SYMMETRIC_SLOTS = range(0xA1, 0xAA)
RSA_BITS = {ALGO_RSA1024: 1024, ALGO_RSA2048: 2048}


def attribute_file_id(soid):
    return "01%02x" % soid


def certificate_file_id(soid):
    return "02%02x" % soid


def rsa_numbers(slot):
    """(n, e, d, size in bytes) of an RSA slot."""
    n, e, d = (int(slot[k], 16) for k in ("n", "e", "d"))
    return n, e, d, (n.bit_length() + 7) // 8


def public_key_bytes(slot):
    """The public key as 80 B1 02 answers it: RSA modulus and exponent least
    significant byte first (the exponent in 4 bytes), SM2 X || Y."""
    if slot["algo"] == ALGO_SM2:
        return bytes.fromhex(slot["q"])
    n, e, _, k = rsa_numbers(slot)
    return n.to_bytes(k, "little") + e.to_bytes(4, "little")


def rsa_slot(key):
    numbers = key.private_numbers()
    algo = ALGO_RSA2048 if key.key_size == 2048 else ALGO_RSA1024
    return {"algo": algo, "n": "%x" % numbers.public_numbers.n, "e": "%x" % numbers.public_numbers.e,
            "d": "%x" % numbers.d}


def sm2_slot(d, point):
    return {"algo": ALGO_SM2, "d": "%x" % d, "q": sm2.point_bytes(point).hex()}


def rsa_pkcs1_sign(slot, hash_id, digest):
    name, prefix = DIGEST_INFO[hash_id]
    n, _, d, k = rsa_numbers(slot)
    t = bytes.fromhex(prefix) + digest
    em = b"\x00\x01" + b"\xff" * (k - 3 - len(t)) + b"\x00" + t
    return pow(int.from_bytes(em, "big"), d, n).to_bytes(k, "little")


def symmetric_cipher(slot, iv):
    key = bytes.fromhex(slot["key"])
    if slot["algo"] == ALGO_SM4:
        algorithm, block = algorithms.SM4(key), 16
    else:
        algorithm, block = algorithms.AES(key), 16
    if iv is None:
        return Cipher(algorithm, modes.ECB()), block
    if len(iv) != block:
        return None, block
    return Cipher(algorithm, modes.CBC(iv)), block


class KeyCommands:
    """Mixed into Card; uses its state, the security environment `env`, the
    collected transaction data and the operation waiting for the button."""

    def slot(self, soid):
        return self.state["slots"].get("%02x" % soid)

    def wipe_keys(self):
        for name in self.state["slots"]:
            self.state["slots"][name] = {"algo": None}
        for slot in self.state["symmetric"].values():
            slot["key"] = None
        for soid in KEY_PAIR_SLOTS:
            for fid in (attribute_file_id(soid), certificate_file_id(soid)):
                size = len(self.state["files"][fid]) // 2
                self.state["files"][fid] = bytes(size).hex()

    # ---- object information and public keys (80 B1 01 / 02 soid) ---------

    def so_info(self, soid):
        slot = self.slot(soid)
        if slot is not None:
            # A slot without a key pair describes itself as RSA-2048, the kind
            # of pair the bank puts there first.
            algo = slot["algo"] or ALGO_RSA2048
            return bytes([algo]) + bytes.fromhex(attribute_file_id(soid) + certificate_file_id(soid)) + sw_bytes(SW_OK)
        symmetric = self.state["symmetric"].get("%02x" % soid)
        if symmetric is not None:
            return bytes([symmetric["algo"]]) + sw_bytes(SW_OK)
        return sw_bytes(SW_NO_OBJECT)

    def plain_public_key(self, soid):
        slot = self.slot(soid)
        if slot is None or slot["algo"] is None:
            return sw_bytes(SW_NO_OBJECT)
        return public_key_bytes(slot) + sw_bytes(SW_OK)

    # ---- 00 46 00 soid 01 algo: key-pair generation -------------------------

    def cmd_generate(self, p1, p2, rest):
        if not self.user_verified():
            return sw_bytes(SW_SECURITY)
        data = body_with_lc(rest)
        if data is None or len(data) != 1:
            return sw_bytes(SW_WRONG_LENGTH)
        if p2 not in KEY_PAIR_SLOTS:
            return sw_bytes(SW_NO_OBJECT)
        algo = data[0]
        if algo in RSA_BITS:
            key = rsa.generate_private_key(public_exponent=65537, key_size=RSA_BITS[algo])
            self.state["slots"]["%02x" % p2] = rsa_slot(key)
        elif algo == ALGO_SM2:
            self.state["slots"]["%02x" % p2] = sm2_slot(*sm2.generate())
        else:
            return sw_bytes(SW_BAD_DATA)
        return sw_bytes(SW_OK)

    # ---- 80 22: security environment ----------------------------------------

    def cmd_environment(self, p1, p2, rest):
        data = body_with_lc(rest)
        if not data:
            return sw_bytes(SW_WRONG_LENGTH)
        self.env = None
        soid = data[0]
        if (p1, p2) in ((0x81, 0xB8), (0x41, 0xB8)):
            direction = "encrypt" if p1 == 0x81 else "decrypt"
            if soid in SYMMETRIC_SLOTS:
                iv = data[1:] if len(data) > 1 else None
                self.env = {"op": "symmetric", "dir": direction, "soid": soid, "iv": iv}
            elif len(data) == 1:
                self.env = {"op": direction, "soid": soid}
            else:
                return sw_bytes(SW_BAD_DATA)
        elif (p1, p2) == (0x41, 0xB6) and len(data) == 2:
            self.env = {"op": "sign", "soid": soid, "hash": data[1]}
        elif (p1, p2) == (0x81, 0xB6) and len(data) in (1, 33):
            self.env = {"op": "verify", "soid": soid, "digest": data[1:] or None}
        elif (p1, p2) == (0x81, 0xBB) and len(data) == 1:
            self.env = {"op": "z", "soid": soid}
        elif (p1, p2) == (0x41, 0xAA) and len(data) == 2:
            return self.start_trade(soid, data[1])
        elif (p1, p2) == (0x41, 0xE8) and len(data) == 2:
            self.env = {"op": "pkcs10", "soid": soid}
        else:
            return sw_bytes(SW_BAD_P1P2)
        if soid not in KEY_PAIR_SLOTS and soid not in SYMMETRIC_SLOTS:
            self.env = None
            return sw_bytes(SW_NO_OBJECT)
        return sw_bytes(SW_OK)

    def env_key(self, op):
        """The key-pair slot of the environment for op, or a status word."""
        if self.env is None or self.env["op"] != op:
            return SW_CONDITIONS
        slot = self.slot(self.env["soid"])
        if slot is None or slot["algo"] is None:
            return SW_NO_OBJECT
        return slot

    # ---- 80 2A: computations ---------------------------------------------------

    def cmd_compute(self, p1, p2, rest):
        data = body_with_lc(rest)
        if data is None:
            return sw_bytes(SW_WRONG_LENGTH)
        if (p1, p2) == (0x86, 0x80):
            return self.crypt("encrypt", data)
        if (p1, p2) == (0x80, 0x86):
            return self.crypt("decrypt", data)
        if (p1, p2) == (0x9E, 0x9A):
            return self.sign(data)
        if (p1, p2) == (0x00, 0xA8):
            return self.verify(data)
        if (p1, p2) == (0x9E, 0x8A):
            return self.get_z(data)
        if p1 == 0xFF and p2 in (0x9B, 0x9A):
            return self.trade_chunk(data, p2 == 0x9A)
        if (p1, p2) == (0x9E, 0xE8):
            return sw_bytes(SW_NOT_SUPPORTED)
        if (p1, p2) == (0x00, 0x10):
            return self.display_setting(data)
        return sw_bytes(SW_BAD_P1P2)

    def crypt(self, direction, data):
        if self.env is not None and self.env["op"] == "symmetric":
            return self.symmetric(direction, data)
        slot = self.env_key(direction)
        if isinstance(slot, int):
            return sw_bytes(slot)
        if direction == "decrypt" and not self.user_verified():
            return sw_bytes(SW_SECURITY)
        if slot["algo"] == ALGO_SM2:
            if direction == "encrypt":
                if not data:
                    return sw_bytes(SW_WRONG_LENGTH)
                return sm2.encrypt(sm2.point_from_bytes(bytes.fromhex(slot["q"])), data) + sw_bytes(SW_OK)
            message = sm2.decrypt(int(slot["d"], 16), data)
            return sw_bytes(SW_BAD_DATA) if message is None else message + sw_bytes(SW_OK)
        n, e, d, k = rsa_numbers(slot)
        if len(data) != k:
            return sw_bytes(SW_WRONG_LENGTH)
        value = int.from_bytes(data, "little")
        if value >= n:
            return sw_bytes(SW_BAD_DATA)
        result = pow(value, e if direction == "encrypt" else d, n)
        return result.to_bytes(k, "little") + sw_bytes(SW_OK)

    def symmetric(self, direction, data):
        slot = self.state["symmetric"]["%02x" % self.env["soid"]]
        if self.env["dir"] != direction:
            return sw_bytes(SW_CONDITIONS)
        if not slot.get("key"):
            return sw_bytes(SW_NO_OBJECT)
        cipher, block = symmetric_cipher(slot, self.env["iv"])
        if cipher is None or len(data) % block:
            return sw_bytes(SW_WRONG_LENGTH)
        if not data:
            return sw_bytes(SW_OK)
        op = cipher.encryptor() if direction == "encrypt" else cipher.decryptor()
        out = op.update(data) + op.finalize()
        if self.env["iv"] is not None:
            # The chain goes on from the last cipher block.
            self.env["iv"] = (out if direction == "encrypt" else data)[-block:]
        return out + sw_bytes(SW_OK)

    def sign(self, data):
        slot = self.env_key("sign")
        if isinstance(slot, int):
            return sw_bytes(slot)
        if not self.user_verified():
            return sw_bytes(SW_SECURITY)
        hash_id = self.env["hash"]
        if slot["algo"] == ALGO_SM2:
            if hash_id != HASH_SM3:
                return sw_bytes(SW_BAD_DATA)
            if len(data) != 32:
                return sw_bytes(SW_WRONG_LENGTH)
            return sm2.sign(int(slot["d"], 16), data) + sw_bytes(SW_OK)
        if hash_id not in DIGEST_INFO:
            return sw_bytes(SW_BAD_DATA)
        if len(data) != hashlib.new(DIGEST_INFO[hash_id][0]).digest_size:
            return sw_bytes(SW_WRONG_LENGTH)
        return rsa_pkcs1_sign(slot, hash_id, data) + sw_bytes(SW_OK)

    def verify(self, data):
        slot = self.env_key("verify")
        if isinstance(slot, int):
            return sw_bytes(slot)
        if slot["algo"] == ALGO_SM2:
            digest = self.env["digest"]
            if digest is None or len(data) != 64:
                return sw_bytes(SW_WRONG_LENGTH)
            point = sm2.point_from_bytes(bytes.fromhex(slot["q"]))
            return sw_bytes(SW_OK if sm2.verify(point, digest, data) else SW_BAD_DATA)
        n, e, _, k = rsa_numbers(slot)
        if len(data) != k or int.from_bytes(data, "little") >= n:
            return sw_bytes(SW_BAD_DATA)
        return pow(int.from_bytes(data, "little"), e, n).to_bytes(k, "little") + sw_bytes(SW_OK)

    def get_z(self, data):
        slot = self.env_key("z")
        if isinstance(slot, int):
            return sw_bytes(slot)
        if slot["algo"] != ALGO_SM2:
            return sw_bytes(SW_CONDITIONS)
        if len(data) != 16:
            return sw_bytes(SW_WRONG_LENGTH)
        return sm2.z_value(sm2.point_from_bytes(bytes.fromhex(slot["q"])), data) + sw_bytes(SW_OK)

    def display_setting(self, data):
        if len(data) != 2 or data[0] not in (0, 1):
            return sw_bytes(SW_BAD_DATA)
        self.state["display"]["language" if data[0] == 0 else "charset"] = data[1]
        return sw_bytes(SW_OK)

    # ---- confirmed signature: 80 22 41 AA, 80 2A FF 9B/9A, 80 32 ------------------

    def start_trade(self, soid, hash_id):
        self.env = None
        self.trade = None
        slot = self.slot(soid)
        if slot is None or slot["algo"] is None:
            return sw_bytes(SW_NO_OBJECT)
        if not self.user_verified():
            return sw_bytes(SW_SECURITY)
        if self.state.get("default_pin", True):
            # No transaction is confirmed with the PIN the key came with.
            return sw_bytes(SW_CONDITIONS)
        if (slot["algo"] == ALGO_SM2) != (hash_id == HASH_SM3) or (hash_id != HASH_SM3 and hash_id not in DIGEST_INFO):
            return sw_bytes(SW_BAD_DATA)
        self.trade = {"soid": soid, "hash": hash_id, "data": bytearray()}
        return sw_bytes(SW_OK)

    def trade_chunk(self, data, last):
        if self.trade is None:
            return sw_bytes(SW_CONDITIONS)
        self.trade["data"] += data
        if not last:
            return sw_bytes(SW_OK)
        self.button_op = {"op": "trade", "soid": self.trade["soid"], "hash": self.trade["hash"],
                          "data": bytes(self.trade["data"])}
        self.trade = None
        return sw_bytes(SW_WAIT_BUTTON)

    def finish_trade(self, op):
        slot = self.slot(op["soid"])
        if slot is None or slot["algo"] is None:
            return sw_bytes(SW_NO_OBJECT)
        if op["hash"] == HASH_SM3:
            point = sm2.point_from_bytes(bytes.fromhex(slot["q"]))
            e = sm2.sm3(sm2.z_value(point) + op["data"])
            return sm2.sign(int(slot["d"], 16), e) + sw_bytes(SW_OK)
        digest = hashlib.new(DIGEST_INFO[op["hash"]][0], op["data"]).digest()
        return rsa_pkcs1_sign(slot, op["hash"], digest) + sw_bytes(SW_OK)

    def cmd_button_result(self, p1, p2, rest):
        """80 32 00 00: 6F00 while the button is untouched, then the result."""
        op = self.button_op
        if op is None:
            return sw_bytes(SW_CONDITIONS)
        choice = self.state.get("button", "none")
        if choice == "none":
            return sw_bytes(SW_WAIT_BUTTON)
        self.button_op = None
        self.state["button"] = "none"
        if choice != "press":
            # The key's "cancelled": no try is counted for a PIN waiting here.
            return sw_bytes(SW_REFUSED_ON_KEY)
        if op["op"] == "trade":
            return self.finish_trade(op)
        if op["op"] in ("verify", "change"):
            return self.finish_pin_check(op)
        return self.finish_init(op)

    # ---- 00 D2 p1 p2: an SM2 key pair sent under the signing key ------------------

    def cmd_import(self, p1, p2, rest):
        """p1 an SM2 key-pair slot whose key opens the data, x1 || y1 || C3 || C2,
        to the 32-byte private value of the pair for slot p2."""
        if not self.user_verified():
            return sw_bytes(SW_SECURITY)
        data = body_with_lc(rest)
        if data is None:
            return sw_bytes(SW_WRONG_LENGTH)
        if p2 not in KEY_PAIR_SLOTS:
            return sw_bytes(SW_NO_OBJECT)
        if p1 in SYMMETRIC_SLOTS:
            return sw_bytes(SW_NOT_SUPPORTED)
        opener = self.slot(p1)
        if opener is None or opener["algo"] != ALGO_SM2:
            return sw_bytes(SW_NO_OBJECT)
        if len(data) < 97:
            return sw_bytes(SW_WRONG_LENGTH)
        value = sm2.decrypt(int(opener["d"], 16), data)
        if value is None or len(value) != 32:
            return sw_bytes(SW_BAD_DATA)
        d = sm2.b2i(value)
        if not 1 <= d <= sm2.N - 2:
            return sw_bytes(SW_BAD_DATA)
        self.state["slots"]["%02x" % p2] = sm2_slot(d, sm2.multiply(d, sm2.G))
        return sw_bytes(SW_OK)

    # ---- 80 E4 00 00 01 id: clear a symmetric key -------------------------------

    def cmd_clear(self, p1, p2, rest):
        data = body_with_lc(rest)
        if data is None or len(data) != 1:
            return sw_bytes(SW_WRONG_LENGTH)
        slot = self.state["symmetric"].get("%02x" % data[0])
        if slot is None:
            return sw_bytes(SW_NO_OBJECT)
        slot["key"] = None
        return sw_bytes(SW_OK)

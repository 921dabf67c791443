"""Provisioning profiles of an emulated key.

  blank      no key pairs, an empty configuration file, default PINs
  nochannel  blank, and the key offers no secure channel
  enrolled   an RSA-2048 pair in slot 81 and an SM2 pair in slot 82, each with
             a certificate from a test CA (the RSA one about 1.5 KB, as bank
             certificates are), two containers, still on the default PIN
  fewtries   enrolled, with two tries of the user PIN left
  bank       the key's own containers, named after its serial S (the 16
             characters of its device information): S_RSA with an RSA-2048
             signing pair, S_SM2 with an SM2 signing and an SM2 exchange
             pair, each pair with a certificate from one test CA and the
             attribute record the SKF library's certificate import writes

The test CA is made with the openssl program at plug time, per card.
"""

import base64
import hashlib
import os
import subprocess
import tempfile

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

import keys
import pins
import sm2

CONFIG_FILE_ID = "5032"  # "P2"
CONFIG_FILE_SIZE = 1312
ATTRIBUTE_FILE_SIZE = 973
CERTIFICATE_FILE_SIZE = 4096
PROFILES = ("blank", "nochannel", "enrolled", "fewtries", "bank")

# Offsets in the configuration file and the attribute record.
TABLE_OFFSET = 0
QUICK_LOGIN_OFFSET = 255
CONTAINER_HEADER_OFFSET = 256
CONTAINER_NAME_OFFSET = 320
LABEL_OFFSET, LABEL_SIZE = 7, 128
ID_OFFSET, ID_SIZE = 157, 20

RSA_CONTAINER = (b"Marovia-RSA", 1, 0x81)
SM2_CONTAINER = (b"Marovia-SM2", 2, 0x82)

# Keeps the certificate near the size of the bank's real ones.
CERTIFICATE_NOTE = ("Marovia Bank e-banking test certificate. Issued by the key emulator's test CA for "
                    "automated tests only; it carries no trust and identifies nobody. ") * 3


def empty_files():
    files = {CONFIG_FILE_ID: bytes(CONFIG_FILE_SIZE).hex()}
    for soid in keys.KEY_PAIR_SLOTS:
        files[keys.attribute_file_id(soid)] = bytes(ATTRIBUTE_FILE_SIZE).hex()
        files[keys.certificate_file_id(soid)] = bytes(CERTIFICATE_FILE_SIZE).hex()
    return files


def new_state(name, pid, profile, channel_pem, pin_protect_pem):
    if profile not in PROFILES:
        raise ValueError("unknown profile " + profile)
    state = {
        "name": name,
        "pid": pid,
        "profile": profile,
        "channel": profile != "nochannel",
        "channel_key": channel_pem,
        "pin_protect_key": pin_protect_pem,
        "serial": "TUVK" + os.urandom(8).hex().upper(),
        "files": empty_files(),
        "slots": {"%02x" % soid: {"algo": None} for soid in keys.KEY_PAIR_SLOTS},
        "symmetric": {"%02x" % soid: {"algo": keys.ALGO_SM4 if soid == 0xA9 else keys.ALGO_ONKEY, "key": None}
                      for soid in keys.SYMMETRIC_SLOTS},
        "pins": {str(pins.USER_PIN): pins.pin_record(pins.DEFAULT_USER_PIN),
                 str(pins.SO_PIN): pins.pin_record(pins.DEFAULT_SO_PIN)},
        "default_pin": True,
        "security": {"user": False, "so": False},
        "display": {},
        "button": "none",
    }
    if profile in ("enrolled", "fewtries"):
        enrol(state)
    if profile == "bank":
        enrol_bank(state)
    if profile == "fewtries":
        state["pins"][str(pins.USER_PIN)]["tries"] = 2
    return state


def complete(state):
    """Gives a card saved by an earlier emulator what a blank key has and it
    lacks, leaving everything it holds as it is."""
    blank = new_state(state["name"], state["pid"], "blank", state["channel_key"], state["pin_protect_key"])
    for field, value in blank.items():
        state.setdefault(field, value)
    for fid, content in blank["files"].items():
        state["files"].setdefault(fid, content)
    return state


# ---- enrolment ------------------------------------------------------------------

def put(state, fid, offset, data):
    content = bytearray.fromhex(state["files"][fid])
    content[offset:offset + len(data)] = data
    state["files"][fid] = content.hex()


def sm2_private_pem(d, point):
    """SEC 1 EC private key on the SM2 curve, for the openssl program."""
    curve = bytes.fromhex("06082a811ccf5501822d")
    public = b"\x03\x42\x00\x04" + sm2.point_bytes(point)
    body = (b"\x02\x01\x01" + b"\x04\x20" + sm2.i2b(d) + b"\xa0" + bytes([len(curve)]) + curve +
            b"\xa1" + bytes([len(public)]) + public)
    der = b"\x30" + bytes([len(body)]) + body
    text = base64.encodebytes(der).decode().replace("\n", "")
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    return "-----BEGIN EC PRIVATE KEY-----\n" + "\n".join(lines) + "\n-----END EC PRIVATE KEY-----\n"


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=60)


def rsa_private_pem(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption()).decode()


RSA_CUSTOMER_EXTENSIONS = (
    "keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment",
    "extendedKeyUsage=clientAuth,emailProtection",
    "subjectAltName=email:test.customer@bank.example,URI:https://ebank.bank.example/customer",
    "crlDistributionPoints=URI:http://crl.bank.example/test-ca/customers.crl",
    "authorityInfoAccess=OCSP;URI:http://ocsp.bank.example/test-ca",
    "nsComment=" + CERTIFICATE_NOTE)
SM2_SIGNING_EXTENSIONS = ("keyUsage=critical,digitalSignature,nonRepudiation",)
SM2_EXCHANGE_EXTENSIONS = ("keyUsage=critical,keyEncipherment,dataEncipherment,keyAgreement",)


def issue(requests):
    """DER certificates from one fresh test CA, one for each request
    (private key PEM, subject, extensions), in order."""
    with tempfile.TemporaryDirectory(prefix="keyemu-ca-") as work:
        path = lambda name: os.path.join(work, name)  # noqa: E731
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", path("ca.key"), "-out", path("ca.pem"),
                "-subj", "/C=MV/O=Marovia Bank Test/CN=Marovia Test CA", "-days", "3650", "-sha256")
        common = ["-CA", path("ca.pem"), "-CAkey", path("ca.key"), "-days", "730", "-sha256",
                  "-addext", "basicConstraints=critical,CA:FALSE"]
        certificates = []
        for index, (key_pem, subject, extensions) in enumerate(requests):
            key, pem, der = (path("%d.%s" % (index, suffix)) for suffix in ("key", "pem", "der"))
            with open(key, "w") as f:
                f.write(key_pem)
            added = [arg for extension in extensions for arg in ("-addext", extension)]
            openssl("req", "-x509", "-new", "-key", key, "-out", pem, "-subj", subject, *added, *common)
            openssl("x509", "-in", pem, "-outform", "DER", "-out", der)
            with open(der, "rb") as f:
                certificates.append(f.read())
        return certificates


def issue_certificates(rsa_key, sm2_pem, serial):
    """DER certificates (RSA, SM2) from a fresh test CA."""
    return issue([
        (rsa_private_pem(rsa_key), "/C=MV/ST=Marovia/L=Port Vanta/O=Marovia Bank/OU=Personal Banking/OU=Customers/"
                                   "CN=Test Customer RSA " + serial, RSA_CUSTOMER_EXTENSIONS),
        (sm2_pem, "/C=MV/O=Marovia Bank/CN=Test Customer SM2 " + serial, SM2_SIGNING_EXTENSIONS)])


def enrol(state):
    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    d, point = sm2.generate()
    state["slots"]["81"] = keys.rsa_slot(rsa_key)
    state["slots"]["82"] = keys.sm2_slot(d, point)
    rsa_cert, sm2_cert = issue_certificates(rsa_key, sm2_private_pem(d, point), state["serial"])

    write_config(state, {0x81: 3, 0x82: 3},
                 [(name, soid, 0, ctype) for name, ctype, soid in (RSA_CONTAINER, SM2_CONTAINER)])

    for soid, cert, label in ((0x81, rsa_cert, b"RSA signing key"), (0x82, sm2_cert, b"SM2 signing key")):
        put(state, keys.certificate_file_id(soid), 0, cert)
        public = keys.public_key_bytes(state["slots"]["%02x" % soid])
        put(state, keys.attribute_file_id(soid), LABEL_OFFSET, label)
        put(state, keys.attribute_file_id(soid), ID_OFFSET, hashlib.sha1(public).digest()[:ID_SIZE])


# ---- the bank profile: the key's own containers ---------------------------------

BANK_SLOTS = (0x81, 0x82, 0x83)  # RSA signing, SM2 signing, SM2 exchange


def write_config(state, states, containers):
    """The configuration file "P2": the secure-object table with the given
    states of key-pair slots (others idle), quick login on, the containers
    as (name, first id, second id, type)."""
    table = bytearray()
    for soid, kind in ((1, 1), (2, 1)):
        table += bytes([soid, kind, 1])
    for soid in keys.KEY_PAIR_SLOTS:
        table += bytes([soid, 3, states.get(soid, 1)])
    put(state, CONFIG_FILE_ID, TABLE_OFFSET, bytes(table))
    put(state, CONFIG_FILE_ID, QUICK_LOGIN_OFFSET, b"\x01")
    for index, (name, first, second, ctype) in enumerate(containers):
        put(state, CONFIG_FILE_ID, CONTAINER_HEADER_OFFSET + 4 * index, bytes([1, first, second, ctype]))
        put(state, CONFIG_FILE_ID, CONTAINER_NAME_OFFSET + 65 * index, name + b"\x00")


def enrol_bank(state):
    serial = state["serial"][:16]
    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    sign_d, sign_point = sm2.generate()
    exchange_d, exchange_point = sm2.generate()
    state["slots"]["81"] = keys.rsa_slot(rsa_key)
    state["slots"]["82"] = keys.sm2_slot(sign_d, sign_point)
    state["slots"]["83"] = keys.sm2_slot(exchange_d, exchange_point)
    common_names = ("Bank Customer RSA " + serial, "Bank Customer SM2 " + serial, "Bank Customer SM2 " + serial)
    certificates = issue([
        (rsa_private_pem(rsa_key), "/C=MV/O=Marovia Bank/CN=" + common_names[0], RSA_CUSTOMER_EXTENSIONS),
        (sm2_private_pem(sign_d, sign_point), "/C=MV/O=Marovia Bank/CN=" + common_names[1], SM2_SIGNING_EXTENSIONS),
        (sm2_private_pem(exchange_d, exchange_point), "/C=MV/O=Marovia Bank/CN=" + common_names[2],
         SM2_EXCHANGE_EXTENSIONS)])
    write_config(state, {soid: 3 for soid in BANK_SLOTS},
                 ((serial.encode() + b"_RSA", 0x81, 0, 1), (serial.encode() + b"_SM2", 0x82, 0x83, 2)))
    # The label is the certificate's common name and the pair's suffix; the
    # id the certificate's SHA-1.
    for soid, certificate, name, suffix in zip(BANK_SLOTS, certificates, common_names, ("_RSA", "_SM2_S", "_SM2_E")):
        put(state, keys.certificate_file_id(soid), 0, certificate)
        put(state, keys.attribute_file_id(soid), LABEL_OFFSET, (name + suffix).encode() + b"\x00")
        put(state, keys.attribute_file_id(soid), ID_OFFSET, hashlib.sha1(certificate).digest())

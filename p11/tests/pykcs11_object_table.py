"""Objects, attributes and digests of the module as PyKCS11 reaches it: one
enrolled key (an RSA pair with its certificate, an SM2 pair) on the default
user PIN; hashlib is the peer of the digests.

Usage: python3 pykcs11_object_table.py MODULE PIN. Prints "ok" and exits 0
when every check holds; otherwise the failed check and exit 1.
"""
import hashlib
import sys

import PyKCS11
from PyKCS11 import CKA_CLASS, CKA_ID, CKA_LABEL, CKA_MODULUS, CKA_VALUE
from PyKCS11 import CKO_CERTIFICATE, CKO_PRIVATE_KEY, CKO_PUBLIC_KEY
from PyKCS11.LowLevel import CKF_RW_SESSION, CKF_SERIAL_SESSION, ckattrlist, ckbytelist

NSS_TRUST_CLASS = 0xCE534353
CKR_ACTION_PROHIBITED = 0x1B  # PKCS#11 v2.40; not named by PyKCS11
WIDE = 0xFFFFFFFF00000000


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def handles(session, template=()):
    return [h.value() for h in session.findObjects(list(template))]


def handle(session, value):
    h = PyKCS11.CK_OBJECT_HANDLE(session)
    h.assign(value)
    return h


def read_rv(session, value, attribute):
    """The code of a one-entry C_GetAttributeValue length query."""
    template = ckattrlist(1)
    template[0].SetType(attribute)
    return session.lib.C_GetAttributeValue(session.session, handle(session, value), template)


def objects(lib, pin):
    session = lib.openSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION)
    check(handles(session) == [], "objects before the first C_GetSlotInfo")
    lib.getSlotInfo(1)

    # Three objects; a search hands out one, widened with its sign.
    check(handles(session) == [WIDE | 0x80000000], "empty template: the first public key only")
    check(handles(session, [(CKA_CLASS, NSS_TRUST_CLASS)]) == [WIDE | 0x80000000], "NSS trust class")
    check(handles(session, [(CKA_CLASS, CKO_PUBLIC_KEY)]) == [WIDE | 0x80000000], "public key")
    check(handles(session, [(CKA_CLASS, CKO_CERTIFICATE)]) == [WIDE | 0x80000002], "certificate")
    check(handles(session, [(CKA_CLASS, CKO_PRIVATE_KEY)]) == [], "private key before login")
    session.login(pin)
    check(handles(session, [(CKA_CLASS, CKO_PRIVATE_KEY)]) == [WIDE | 0x80000001], "private key after login")
    check(handles(session, [(CKA_LABEL, "RSA signing key")]) == [WIDE | 0x80000000], "search by label")
    check(handles(session, [(CKA_LABEL, "SM2 signing key")]) == [], "the SM2 pair gives no objects")
    check(handles(session, [(CKA_CLASS, CKO_PUBLIC_KEY), (PyKCS11.CKA_SUBJECT, b"x")]) == [], "a mismatch")

    # Both handle forms name the same object.
    for position, object_class in enumerate((CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, CKO_CERTIFICATE)):
        for value in (0x80000000 + position, WIDE | (0x80000000 + position)):
            got = session.getAttributeValue(handle(session, value), [CKA_CLASS, CKA_ID])
            check(got[0] == object_class, f"class of 0x{value:x}")
            check(len(got[1]) == 20, f"CKA_ID of 0x{value:x}")
    check(read_rv(session, 0x80000003, CKA_CLASS) == PyKCS11.CKR_OBJECT_HANDLE_INVALID, "no fourth object")

    # The certificate and both keys share the modulus and the certificate bytes.
    public, certificate = (handle(session, 0x80000000), handle(session, 0x80000002))
    check(session.getAttributeValue(public, [CKA_MODULUS])[0] ==
          session.getAttributeValue(certificate, [CKA_MODULUS])[0], "modulus")
    der = bytes(session.getAttributeValue(certificate, [CKA_VALUE], allAsBinary=True)[0])
    check(der[:2] == b"\x30\x82", "certificate DER")

    # One search at a time; nothing is destroyed.
    template = session._template2ckattrlist([])
    check(session.lib.C_FindObjectsInit(session.session, template) == PyKCS11.CKR_OK, "first search")
    check(session.lib.C_FindObjectsInit(session.session, template) == PyKCS11.CKR_OPERATION_ACTIVE, "second search")
    check(session.lib.C_DigestInit(session.session, PyKCS11.Mechanism(PyKCS11.CKM_SHA384).to_native()) ==
          PyKCS11.CKR_OPERATION_ACTIVE, "digest during a search")
    check(session.lib.C_FindObjectsFinal(session.session) == PyKCS11.CKR_OK, "search end")
    check(session.lib.C_DestroyObject(session.session, public) == CKR_ACTION_PROHIBITED, "destroy")
    check(handles(session, [(CKA_CLASS, CKO_PUBLIC_KEY)]) == [WIDE | 0x80000000], "still there")

    # Private attributes: never the value, and only to a read-write user session.
    check(read_rv(session, 0x80000001, CKA_VALUE) == PyKCS11.CKR_ATTRIBUTE_SENSITIVE, "private CKA_VALUE")
    check(read_rv(session, 0x80000001, CKA_MODULUS) == PyKCS11.CKR_OK, "private modulus, RW user")
    read_only = lib.openSession(1, CKF_SERIAL_SESSION)
    read_only.login(pin)
    check(read_rv(read_only, 0x80000001, CKA_MODULUS) == PyKCS11.CKR_GENERAL_ERROR, "RO user session")
    check(read_rv(read_only, 0x80000000, CKA_MODULUS) == PyKCS11.CKR_OK, "public attribute, RO user session")
    lib.closeAllSessions(1)


def digests(lib):
    first = lib.openSession(1, CKF_SERIAL_SESSION)
    data = bytes(range(256)) * 3
    for mechanism, name in ((PyKCS11.CKM_MD5, "md5"), (PyKCS11.CKM_SHA_1, "sha1"), (PyKCS11.CKM_SHA256, "sha256"),
                            (PyKCS11.CKM_SHA384, "sha384"), (PyKCS11.CKM_SHA512, "sha512")):
        expected = hashlib.new(name, data).digest()
        check(bytes(first.digest(data, PyKCS11.Mechanism(mechanism))) == expected, name + " in one part")
        parts = first.digestSession(PyKCS11.Mechanism(mechanism))
        parts.update(data[:1]).update(data[1:700]).update(data[700:])
        check(bytes(parts.final()) == expected, name + " in several parts")
    digest_final = first.lib.C_DigestFinal
    check(digest_final(first.session, ckbytelist()) == PyKCS11.CKR_OPERATION_NOT_INITIALIZED, "second final")
    check(first.lib.C_DigestInit(first.session, PyKCS11.Mechanism(PyKCS11.CKM_SHA224).to_native()) ==
          PyKCS11.CKR_MECHANISM_INVALID, "SHA-224")

    # One running digest per slot: the later set-up takes over.
    second = lib.openSession(1, CKF_SERIAL_SESSION)
    sha256 = PyKCS11.Mechanism(PyKCS11.CKM_SHA256)
    a = first.digestSession(sha256)
    b = second.digestSession(sha256)
    a.update(b"abc")
    check(bytes(b.final()) == hashlib.sha256(b"abc").digest(), "session A fed session B's digest")
    check(digest_final(first.session, ckbytelist()) == PyKCS11.CKR_GENERAL_ERROR, "nothing left for session A")
    lib.closeAllSessions(1)


def main(module, pin):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    check(lib.getSlotList(tokenPresent=True) == [1], "one slot")
    objects(lib, pin)
    digests(lib)
    print("ok")


if __name__ == "__main__":
    try:
        main(sys.argv[1], sys.argv[2])
    except (AssertionError, PyKCS11.PyKCS11Error) as failure:
        print(f"failed: {failure!r}")
        sys.exit(1)

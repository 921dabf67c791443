"""Signs through the installed PKCS#11 module as a PKCS#11 host would.

Usage: /usr/bin/python3 p11_sign.py MODULE PIN OUTDIR

Logs in to the one plugged key without a PIN first: the module refuses it
with CKR_DATA_LEN_RANGE once its PIN pop-up has shown the PIN-length message
and the user has closed it (the caller closes it). Then logs in with PIN,
signs OUTDIR/data with the RSA key (PKCS#1 v1.5 over the data's SHA-256
DigestInfo, which the host makes: the module signs DigestInfos) and writes
OUTDIR/signature and the key's certificate OUTDIR/cert.der for the caller to
verify with openssl. Prints one line per step reached; exits 0 when all are
done, 3 when the module answers CKR_FUNCTION_NOT_SUPPORTED (a part it does
not have yet), 1 otherwise.
"""
import hashlib
import os
import sys

import PyKCS11
from PyKCS11.LowLevel import CKF_RW_SESSION, CKF_SERIAL_SESSION

SHA256_DIGEST_INFO_PREFIX = bytes.fromhex("3031300d060960864801650304020105000420")


def main(module, pin, outdir):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    slots = lib.getSlotList(tokenPresent=True)
    if len(slots) != 1:
        print(f"slots: {slots}")
        return 1
    session = lib.openSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION)
    lib.getSlotInfo(slots[0])  # the module reads the key's objects here
    try:
        session.login(None)
        print("login without a PIN accepted")
        return 1
    except PyKCS11.PyKCS11Error as error:
        if error.value != PyKCS11.CKR_DATA_LEN_RANGE:
            raise
    print("no-pin refused", flush=True)
    session.login(pin)
    print("login", flush=True)

    keys = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY)])
    if len(keys) != 1 or session.getAttributeValue(keys[0], [PyKCS11.CKA_KEY_TYPE])[0] != PyKCS11.CKK_RSA:
        print(f"private keys: {len(keys)}, expected one RSA key")
        return 1
    key_id = session.getAttributeValue(keys[0], [PyKCS11.CKA_ID])[0]
    certs = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_CERTIFICATE),
                                 (PyKCS11.CKA_ID, key_id)])
    if len(certs) != 1:
        print(f"certificates of the RSA key: {len(certs)}")
        return 1
    der = bytes(session.getAttributeValue(certs[0], [PyKCS11.CKA_VALUE])[0])
    print("objects", flush=True)

    with open(os.path.join(outdir, "data"), "rb") as data_file:
        data = data_file.read()
    digest_info = SHA256_DIGEST_INFO_PREFIX + hashlib.sha256(data).digest()
    signature = bytes(session.sign(keys[0], digest_info, PyKCS11.Mechanism(PyKCS11.CKM_RSA_PKCS)))
    with open(os.path.join(outdir, "signature"), "wb") as out:
        out.write(signature)
    with open(os.path.join(outdir, "cert.der"), "wb") as out:
        out.write(der)
    print("signed", flush=True)
    session.logout()
    session.closeSession()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3]))
    except PyKCS11.PyKCS11Error as error:
        print(f"PKCS#11 error: {error}")
        sys.exit(3 if error.value == PyKCS11.CKR_FUNCTION_NOT_SUPPORTED else 1)

"""A transaction signed through the installed SKF library, confirmed on the key.

Usage: /usr/bin/python3 skf_confirm.py LIBRARY pin OLD_PIN NEW_PIN
       /usr/bin/python3 skf_confirm.py LIBRARY sign PIN OUTDIR

"pin" changes the user PIN of the one plugged key (the key confirms no
signature while it has its factory PIN). "sign" verifies the PIN, then signs
a transaction XML with the key's RSA container (SHA-1 on the key): the
library writes the display record and its pop-up shows the confirmation
window until the key's button is pressed, which the caller does. It writes
OUTDIR/transaction.xml, OUTDIR/signature and the container's certificate
OUTDIR/cert.der for the caller to verify with openssl. Prints one line per
step reached; exits 0 when all are done, 1 otherwise.
"""
import ctypes
import os
import sys

SAR_OK = 0
USER_TYPE = 1
SGD_SHA1 = 0x00000002
RSA_CONTAINER = 1
TRANSACTION = ('<?xml version="1.0" encoding="UTF-8"?><SignData><TradeType>transfer</TradeType>'
               '<Timestamp>20261215013000</Timestamp><Fields><Field><CompanyNo>0012</CompanyNo>'
               '<TotalCount>1</TotalCount><TotalSum>1500.00</TotalSum><ExportSrc>web</ExportSrc>'
               '</Field></Fields></SignData>').encode()

ULONG = ctypes.c_uint32
HANDLE = ctypes.c_void_p


class SkfError(Exception):
    pass


def call(lib, name, *args):
    rc = getattr(lib, name)(*args)
    if rc != SAR_OK:
        raise SkfError(f"{name}: 0x{rc:08X}")


def names(lib, function, *handle):
    """The NUL-separated list a SKF enumeration answers."""
    size = ULONG(0)
    call(lib, function, *handle, None, ctypes.byref(size))
    buffer = ctypes.create_string_buffer(size.value)
    call(lib, function, *handle, buffer, ctypes.byref(size))
    return [n.decode() for n in buffer.raw[:size.value].split(b"\0") if n]


def open_application(lib):
    devices = names(lib, "SKF_EnumDev", 1)
    if len(devices) != 1:
        raise SkfError(f"keys: {devices}, expected one")
    device = HANDLE()
    call(lib, "SKF_ConnectDev", devices[0].encode(), ctypes.byref(device))
    applications = names(lib, "SKF_EnumApplication", device)
    if not applications:
        raise SkfError("no application on the key")
    application = HANDLE()
    call(lib, "SKF_OpenApplication", device, applications[0].encode(), ctypes.byref(application))
    return application


def rsa_container(lib, application):
    for name in names(lib, "SKF_EnumContainer", application):
        container = HANDLE()
        call(lib, "SKF_OpenContainer", application, name.encode(), ctypes.byref(container))
        kind = ULONG(0)
        call(lib, "SKF_GetContainerType", container, ctypes.byref(kind))
        if kind.value == RSA_CONTAINER:
            return container
        call(lib, "SKF_CloseContainer", container)
    raise SkfError("no RSA container on the key")


def main(library, mode, args):
    lib = ctypes.CDLL(library)
    application = open_application(lib)
    retries = ULONG(0)
    if mode == "pin":
        old, new = args
        call(lib, "SKF_ChangePIN", application, USER_TYPE, old.encode(), new.encode(), ctypes.byref(retries))
        print("pin changed", flush=True)
        return 0
    pin, outdir = args
    call(lib, "SKF_VerifyPIN", application, USER_TYPE, pin.encode(), ctypes.byref(retries))
    container = rsa_container(lib, application)
    size = ULONG(0)
    call(lib, "SKF_ExportCertificate", container, 1, None, ctypes.byref(size))
    cert = ctypes.create_string_buffer(size.value)
    call(lib, "SKF_ExportCertificate", container, 1, cert, ctypes.byref(size))
    print("signing", flush=True)
    data = ctypes.create_string_buffer(TRANSACTION, len(TRANSACTION))
    signature = ctypes.create_string_buffer(512)
    length = ULONG(len(signature))
    call(lib, "SKF_RSASignDataEx", container, SGD_SHA1, data, len(TRANSACTION), signature, ctypes.byref(length))
    for name, content in (("transaction.xml", TRANSACTION), ("signature", signature.raw[:length.value]),
                          ("cert.der", cert.raw[:size.value])):
        with open(os.path.join(outdir, name), "wb") as out:
            out.write(content)
    print("signed", flush=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5 or sys.argv[2] not in ("pin", "sign"):
        print(__doc__)
        sys.exit(2)
    try:
        sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
    except SkfError as error:
        print(f"SKF error: {error}")
        sys.exit(1)

"""The module as PyKCS11 reaches it: one key plugged with the default user PIN.

Usage: python3 pykcs11_session_table.py MODULE PIN. Prints "ok" and exits 0
when every check holds; otherwise the failed check and exit 1.
"""
import sys

import PyKCS11
from PyKCS11.LowLevel import CKF_SERIAL_SESSION, CKF_RW_SESSION


def expect_error(code, call, *args):
    try:
        call(*args)
    except PyKCS11.PyKCS11Error as error:
        if error.value != code:
            raise AssertionError(f"{call.__name__}: 0x{error.value:x}, expected 0x{code:x}")
        return
    raise AssertionError(f"{call.__name__}: no error, expected 0x{code:x}")


def main(module, pin):
    lib = PyKCS11.PyKCS11Lib()
    lib.load(module)
    slots = lib.getSlotList(tokenPresent=True)
    assert slots == [1], slots
    token = lib.getTokenInfo(1)
    assert token.manufacturerID.strip() == "TUVK VANT", token.manufacturerID
    assert (token.ulMinPinLen, token.ulMaxPinLen) == (6, 8)

    sessions = [lib.openSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION) for _ in range(16)]
    expect_error(PyKCS11.CKR_SESSION_COUNT, lib.openSession, 1, CKF_SERIAL_SESSION)
    sessions[4].closeSession()
    sessions[4] = lib.openSession(1, CKF_SERIAL_SESSION)
    assert sessions[4].session.value() & 0xFF == 5, hex(sessions[4].session.value())

    expect_error(PyKCS11.CKR_DATA_LEN_RANGE, sessions[0].login, "123456789")
    sessions[0].login(pin)
    assert sessions[0].getSessionInfo().state == PyKCS11.CKS_RW_USER_FUNCTIONS
    sessions[1].login(pin, PyKCS11.CKU_SO)
    assert sessions[1].getSessionInfo().state == PyKCS11.CKS_RW_SO_FUNCTIONS
    expect_error(PyKCS11.CKR_USER_NOT_LOGGED_IN, sessions[1].logout)

    assert len(sessions[2].generateRandom(32)) == 32
    expect_error(PyKCS11.CKR_FUNCTION_FAILED, sessions[2].generateRandom, 1025)
    lib.closeAllSessions(1)
    print("ok")


if __name__ == "__main__":
    try:
        main(sys.argv[1], sys.argv[2])
    except AssertionError as failure:
        print(f"failed: {failure}")
        sys.exit(1)

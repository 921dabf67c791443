"""Status words and APDU body parsing shared by the card's command modules."""

SW_OK = 0x9000
SW_WAIT_BUTTON = 0x6F00
SW_WRONG_LENGTH = 0x6700
SW_SECURITY = 0x6982
SW_BLOCKED = 0x6983
SW_CONDITIONS = 0x6985
SW_BAD_DATA = 0x6A80
SW_NOT_SUPPORTED = 0x6A81
SW_NOT_FOUND = 0x6A82
SW_BAD_P1P2 = 0x6A86
SW_NO_OBJECT = 0x6A88
SW_REFUSED_ON_KEY = 0x6A87
SW_UNKNOWN_INS = 0x6D00


def sw_bytes(sw):
    return bytes([sw >> 8, sw & 0xFF])


def parse_apdu(apdu):
    """Splits an APDU into its header and the bytes after it."""
    if len(apdu) < 4:
        return None
    return apdu[:4], apdu[4:]


def body_with_lc(rest):
    """Data of a command with Lc (one byte, or 00 hi lo when extended)."""
    if not rest:
        return b""
    if rest[0] == 0 and len(rest) >= 3:
        n = rest[1] << 8 | rest[2]
        return rest[3:3 + n] if len(rest) >= 3 + n else None
    n = rest[0]
    return rest[1:1 + n] if len(rest) >= 1 + n else None


def le_of(rest):
    if not rest:
        return 0
    if rest[0] == 0 and len(rest) >= 3:
        return rest[1] << 8 | rest[2]
    return rest[0] or 256

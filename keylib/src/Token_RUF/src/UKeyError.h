/*
 * Carries the outcome of a device operation as a result code with an optional status word beside
 * it. Because an int converts implicitly, functions returning this type can return an enumerator
 * directly, and callers compare the result with the same enumerators. Comparison looks at the code
 * alone, so results with different status words can match one code. UKeyPin also throws this type
 * as an exception when it refuses an input.
 */
#ifndef TUVK_UKEYERROR_H
#define TUVK_UKEYERROR_H

// Result of a device-core operation: a code (0 success) and, where the key
// gave one, the ISO 7816 status word behind it (0x63Cn for a wrong PIN).
class UKeyError {
 public:
  UKeyError() = default;
  UKeyError(int code) : code_(code) {}  // NOLINT: codes convert freely
  UKeyError(int code, int statusWord) : code_(code), statusWord_(statusWord) {}

  // Drops the earlier status word, so a new code is never paired with the word of a previous
  // operation.
  UKeyError& operator=(int code) {
    code_ = code;
    statusWord_ = 0;
    return *this;
  }
  bool operator==(int code) const { return code_ == code; }
  bool operator!=(int code) const { return code_ != code; }

  int code() const { return code_; }
  int statusWord() const { return statusWord_; }

 private:
  int code_ = 0;
  int statusWord_ = 0;
};

// Result codes of the device core.
enum UKeyErrorCode : int {
  UKEY_OK = 0,
  // Not a failure: the key still waits for the user, so a bare test against UKEY_OK must not treat
  // this as an error.
  UKEY_WAIT_BUTTON = 1,
  UKEY_FAIL = -1,
  UKEY_BAD_ARGUMENT = 0x8001,
  UKEY_BAD_HANDLE = 0x8002,
  UKEY_BAD_DATA = 0x8003,
  UKEY_NOT_SUPPORTED = 0x8004,
  UKEY_CONNECT_FAILED = 0x8005,
  UKEY_DISCONNECT_FAILED = 0x8006,
  UKEY_DEVINFO_FAILED = 0x8007,
  UKEY_SO_TABLE_FAILED = 0x8008,
  UKEY_CONTAINER_TABLE_FAILED = 0x8009,
  UKEY_TOKEN_NAME_FAILED = 0x800A,
  UKEY_RANDOM_FAILED = 0x800B,
  UKEY_SO_CREATE_FAILED = 0x800C,
  UKEY_ATTRIBUTE_FAILED = 0x800D,
  UKEY_DELETE_FAILED = 0x800F,
  UKEY_WRITE_CERT_FAILED = 0x8010,
  UKEY_NO_CERT = 0x8012,
  UKEY_GEN_KEYPAIR_FAILED = 0x8013,
  UKEY_PRIVATE_OP_FAILED = 0x8014,
  UKEY_PUBLIC_OP_FAILED = 0x8015,
  UKEY_CONFIRM_SIGN_FAILED = 0x8016,
  UKEY_NO_FREE_CONTAINER = 0x801B,
  UKEY_WRITE_FILE_FAILED = 0x801C,
  UKEY_READ_FILE_FAILED = 0x801D,
  UKEY_SELECT_FILE_FAILED = 0x801E,
  UKEY_READ_PUBKEY_FAILED = 0x8021,
  UKEY_PKCS10_FAILED = 0x8024,
  UKEY_POPUP_FAILED = 0x8100,
  UKEY_CANCELLED = 0x8101,
  UKEY_SW_6A87 = 0x8102,
  UKEY_WRONG_PIN = 0x8103,
  UKEY_SW_6987 = 0x8104,
  UKEY_PIN_BLOCKED = 0x8105,
  UKEY_SW_6A86 = 0x8106,
  UKEY_SW_6A88 = 0x8107,
  UKEY_BUTTON_TRANSPORT = 0x8108,
  UKEY_CONFIRM_REFUSED = 0x8109,
  UKEY_SO_TABLE_EMPTY = 0x8200,
  UKEY_NO_FREE_OBJECT = 0x8201,
  UKEY_BAD_POPUP_REPLY = 0x8203,
  UKEY_BUFFER_TOO_SMALL = 0x8204,
};

#endif

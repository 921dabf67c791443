#pragma once
// The crypto library the browser client's pages encrypt and decrypt
// through. C interface; results of 1 or more are byte counts written to the
// output, anything else an error code (-1 to -20, see KetrinaErrcodeToString
// in the client).

#define KETRINA_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// mode: 1 or 0. Recorded; the form of the cipher text does not depend on it.
KETRINA_API void initialize(int mode);
// Cipher versions 4 and 5 are known; any other makes both calls below answer
// -20.
KETRINA_API void setCipherVersion(int version);
// text enciphered with SM2 to key, the public key as 130 hexadecimal digits
// (04 || X || Y); out receives the cipher text in Base64 (no line breaks),
// at most room bytes, not zero-terminated.
KETRINA_API int getCipherValue(const char* text, const char* key, char* out, int room);
// Deciphers Base64 text with the library's own private key; out receives at
// most room bytes of plain text, not zero-terminated.
KETRINA_API int getPlainValue(const char* text, char* out, int room);

// For tests: the current mode and version (-1 before the first call), and
// the calls to initialize and setCipherVersion so far, as "i<mode> v<version> ".
KETRINA_API int ketrina_test_mode(void);
KETRINA_API int ketrina_test_version(void);
KETRINA_API const char* ketrina_test_calls(void);

#ifdef __cplusplus
}
#endif

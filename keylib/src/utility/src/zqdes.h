#ifndef TUVK_ZQDES_H
#define TUVK_ZQDES_H

// Convenience DES and two-key 3DES with ISO/IEC 9797-1 method 2 ("PBOC")
// padding: 0x80 then zeros up to a multiple of 8.
//
// op: 1 ECB encrypt, 2 ECB decrypt, 3 CBC encrypt, 4 CBC decrypt, 5 and 6 MAC
// (DES CBC-MAC for CalDES, the two-key retail MAC for Cal3DES; 8 bytes out).
// A length that is not a multiple of 8 is padded first (on a copy: the
// caller's input is never written) for every op but the decryptions; out
// receives the padded length (8 bytes for the MACs).
// Results: 0; -2 unknown op, bad argument or failure; -3 a decryption of a
// length that is not a multiple of 8.

// Writes 0x80 at buffer[length] and zeros up to the next multiple of 8;
// always adds 1 to 8 bytes. Returns the new length.
int padding(unsigned char* buffer, int length);

extern "C" {

// As padding, but a length that is already a multiple of 8 is returned
// unchanged with nothing added.
int paddingpbocEnc(unsigned char* buffer, int length);

// Single DES with an 8-byte key; iv (8 bytes) is needed by ops 3 to 6.
int CalDES(unsigned char* in, unsigned char* out, int op, int length, unsigned char* key, unsigned char* iv);
// Two-key 3DES with the key halves K1 and K2 (8 bytes each).
int Cal3DES(unsigned char* in, unsigned char* out, int op, int length, unsigned char* keyLeft,
            unsigned char* keyRight, unsigned char* iv);

}  // extern "C"

#endif

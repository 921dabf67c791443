// libovisa: the exported functions. Each call builds its own CryptoService,
// loads a key where one is needed, runs one operation and forgets everything.
//
// SM2Encrypt, SM2Decrypt, SM4Encrypt and SM4Decrypt hand back a buffer made
// with malloc (release with free); SM2Sign hands back one made with new[]
// (release with delete[]); SM3Hash writes into the caller's buffer.
#ifndef OVISA_OVISA_H
#define OVISA_OVISA_H

#include <cstddef>

#include "CryptoService.h"

extern "C" {

#pragma GCC visibility push(default)  // the library's interface

int SM2Encrypt(char* publicKey, char* text, int textLength, unsigned char** cipheredText);
int SM2Decrypt(char* privateKey, char* cipheredText, int cipheredTextLength, unsigned char** text);
int SM2Sign(char* publicKey, char* privateKey, char* text, int textLength,
            unsigned char** signText, int& signTextLength);
int SM2Verify(char* publicKey, char* text, int textLength, unsigned char* signText,
              int signTextLength);
int SM3Hash(const unsigned char* data, size_t dataLength, unsigned char* md, int mdLength);
int SM4Encrypt(unsigned char* sm4Key, int keyLen, unsigned char* text, int textLength,
               unsigned char** cipherText);
int SM4Decrypt(unsigned char* sm4Key, int keyLen, unsigned char* cipherText, int cipherLength,
               unsigned char** text);

#pragma GCC visibility pop

}  // extern "C"

#endif  // OVISA_OVISA_H

// CryptoService: the operations behind libovisa's exported functions. The
// object holds at most one SM2 curve and key; nothing else survives a call.
#ifndef OVISA_CRYPTOSERVICE_H
#define OVISA_CRYPTOSERVICE_H

#include <cstddef>

#include <openssl/ec.h>

#pragma GCC visibility push(default)  // exported with the library's interface

// The upper-case hexadecimal digits, used by byte2HEX.
extern "C" const unsigned char hexTable1[16];

class CryptoService {
 public:
  CryptoService();
  ~CryptoService();
  CryptoService(const CryptoService&) = delete;
  CryptoService& operator=(const CryptoService&) = delete;

  // SM4-ECB with PKCS#7 padding and a 16-byte key. Returns the output length
  // (the buffer, made with malloc, has a zero byte after it) or a negative code.
  int SM4Encrypt(unsigned char* key, int keyLen, unsigned char* text, int textLength,
                 unsigned char** cipherText);
  int SM4Decrypt(unsigned char* sm4Key, int keyLen, unsigned char* cipherText, int cipherLength,
                 unsigned char** text);
  int SM4Internal(unsigned char* sm4Key, int keyLen, int encFlag, unsigned char* text,
                  int textLength, unsigned char** cipherText);

  // SM3 into md (at least 32 bytes): 1, or -15 when md is null or too short.
  int SM3Hash(const unsigned char* data, size_t dataLength, unsigned char* md, int mdLength);

  // SM2 key loading and operations (CryptoService_sm2.cpp).
  int SM2InitPublicKey(char* publicKey);
  int SM2InitPrivateKey(char* privateKey);
  int SM2InitKey(char* publicKey, char* privateKey);
  int SM2Encrypt(int type, char* text, int textLength, unsigned char** cipheredText);
  int SM2Decrypt(char* cipheredText, int cipheredTextLength, unsigned char** text);
  int SM2Sign(char* text, int textLength, unsigned char** signText, int& signTextLength);
  int SM2Verify(char* text, int textLength, unsigned char* signText, int signTextLength);

  // A new prime-field curve (owned by the caller) from hexadecimal texts, or
  // null (CryptoService.cpp).
  EC_GROUP* getUDFCurve(char* hex_p, char* hex_a, char* hex_b, char* hex_Gx, char* hex_Gy,
                        char* hex_order);

  // Keyed SM3 of the library's own construction (first 16 key bytes): 32 or 0.
  int HMAC(const unsigned char* text, int textLength, const unsigned char* sm4Key,
           int sm4KeyLen, unsigned char** mac);
  // HMAC-SM3 (RFC 2104): 32 or 0.
  int standardHMAC(const unsigned char* text, int textLength, const unsigned char* key,
                   int keyLen, unsigned char** mac);

  // Base64 (RFC 4648, "=" padding, no line breaks); results are made with malloc.
  char* encodeBase64(const char* input, int length);
  char* decodeBase64(char* input, int& length);

  // Upper-case hexadecimal text, made with malloc.
  unsigned char* byte2HEX(unsigned char byte);
  unsigned char* data2HEXString(unsigned char* data, size_t dataLength);

 private:
  EC_GROUP* m_group;
  EC_KEY* m_key;
};

#pragma GCC visibility pop

#endif  // OVISA_CRYPTOSERVICE_H

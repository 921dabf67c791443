// libovisa's exported SM3 and SM4 functions. Each call works on its own
// CryptoService. (The SM2 exports are in sm2/sm2_ovisa.cpp.)
#include "ovisa.h"

int SM3Hash(const unsigned char* data, size_t dataLength, unsigned char* md, int mdLength) {
  CryptoService service;
  return service.SM3Hash(data, dataLength, md, mdLength);
}

int SM4Encrypt(unsigned char* sm4Key, int keyLen, unsigned char* text, int textLength,
               unsigned char** cipherText) {
  CryptoService service;
  return service.SM4Encrypt(sm4Key, keyLen, text, textLength, cipherText);
}

int SM4Decrypt(unsigned char* sm4Key, int keyLen, unsigned char* cipherText, int cipherLength,
               unsigned char** text) {
  CryptoService service;
  return service.SM4Decrypt(sm4Key, keyLen, cipherText, cipherLength, text);
}

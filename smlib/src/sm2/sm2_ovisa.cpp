// libovisa's exported SM2 functions: each loads its key on a CryptoService of
// its own and runs one operation.
#include <cstdio>

#include "ovisa.h"

// Runs each SM2 operation as two steps on a local CryptoService: load the key, then operate. A
// load result of 0 or less ends the call early, with -9 where just the public key is loaded and
// -10 where a private key is involved. Otherwise the service's own result is returned unchanged.
int SM2Encrypt(char* publicKey, char* text, int textLength, unsigned char** cipheredText) {
  CryptoService service;
  const int ret = service.SM2InitPublicKey(publicKey);
  if (ret <= 0) {
    std::fprintf(stderr, "SM2 key initialize failed!ret=%d\n", ret);
    return -9;
  }
  return service.SM2Encrypt(0, text, textLength, cipheredText);
}

int SM2Decrypt(char* privateKey, char* cipheredText, int cipheredTextLength,
               unsigned char** text) {
  CryptoService service;
  if (service.SM2InitPrivateKey(privateKey) <= 0) return -10;
  return service.SM2Decrypt(cipheredText, cipheredTextLength, text);
}

int SM2Sign(char* publicKey, char* privateKey, char* text, int textLength,
            unsigned char** signText, int& signTextLength) {
  CryptoService service;
  if (service.SM2InitKey(publicKey, privateKey) <= 0) return -10;
  return service.SM2Sign(text, textLength, signText, signTextLength);
}

int SM2Verify(char* publicKey, char* text, int textLength, unsigned char* signText,
              int signTextLength) {
  CryptoService service;
  if (service.SM2InitPublicKey(publicKey) <= 0) return -9;
  return service.SM2Verify(text, textLength, signText, signTextLength);
}

// SM4 cipher descriptors (128-bit key) for OpenSSL's EVP_Cipher* calls. They
// are legacy method objects, so the EVP layer runs this library's code.
// Created once on first use and never freed.
#ifndef OVISA_CRYPTO_EVP_E_SM4_H
#define OVISA_CRYPTO_EVP_E_SM4_H

#include <openssl/types.h>

const EVP_CIPHER* ovisa_evp_sm4_128_ecb();
const EVP_CIPHER* ovisa_evp_sm4_128_cbc();
const EVP_CIPHER* ovisa_evp_sm4_128_ofb();
const EVP_CIPHER* ovisa_evp_sm4_128_cfb128();
const EVP_CIPHER* ovisa_evp_sm4_128_cfb1();
const EVP_CIPHER* ovisa_evp_sm4_128_cfb8();
const EVP_CIPHER* ovisa_evp_sm4_128_ctr();
const EVP_CIPHER* ovisa_evp_sm4_128_gcm();
const EVP_CIPHER* ovisa_evp_sm4_128_xts();
const EVP_CIPHER* ovisa_evp_sm4_128_ccm();
// No combined SM4-CBC with HMAC-SM3 cipher is offered: always null.
const EVP_CIPHER* ovisa_evp_sm4_128_cbc_hmac_sm3();

#endif  // OVISA_CRYPTO_EVP_E_SM4_H

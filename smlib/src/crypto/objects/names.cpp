// Cipher and digest name tables and the signature algorithm table.
#include <cstring>

#include <openssl/obj_mac.h>

#include "crypto/evp/e_sm4.h"
#include "crypto/objects/ovisa_objects.h"
#include "crypto/sm3/sm3.h"

namespace {

// Maps algorithm names to EVP descriptors, and a signature identifier to its digest and key type.
// Both name lookups walk a constant table from the top, compare with strcmp and call the accessor
// of the matching row, so a descriptor is requested only on a match. A null name and an unknown
// name both give null, and nothing is stored between calls.
struct CipherName {
  const char* name;
  const EVP_CIPHER* (*cipher)();
};

// In loading order; the CCM descriptor is reachable through its accessor only.
constexpr CipherName kCiphers[] = {
    {"SM4-128-ECB", ovisa_evp_sm4_128_ecb},   {"sm4-128-ecb", ovisa_evp_sm4_128_ecb},
    {"SM4-128-CBC", ovisa_evp_sm4_128_cbc},   {"sm4-128-cbc", ovisa_evp_sm4_128_cbc},
    {"SM4-128-CFB", ovisa_evp_sm4_128_cfb128}, {"sm4-128-cfb", ovisa_evp_sm4_128_cfb128},
    {"SM4-128-CFB1", ovisa_evp_sm4_128_cfb1}, {"sm4-128-cfb1", ovisa_evp_sm4_128_cfb1},
    {"SM4-128-CFB8", ovisa_evp_sm4_128_cfb8}, {"sm4-128-cfb8", ovisa_evp_sm4_128_cfb8},
    {"SM4-128-OFB", ovisa_evp_sm4_128_ofb},   {"sm4-128-ofb", ovisa_evp_sm4_128_ofb},
    {"SM4-128-CTR", ovisa_evp_sm4_128_ctr},   {"sm4-128-ctr", ovisa_evp_sm4_128_ctr},
    {"id-sm4128-GCM", ovisa_evp_sm4_128_gcm}, {"sm4-128-gcm", ovisa_evp_sm4_128_gcm},
    {"SM4-128-XTS", ovisa_evp_sm4_128_xts},   {"sm4-128-xts", ovisa_evp_sm4_128_xts},
    {"SM4", ovisa_evp_sm4_128_cbc},           {"sm4", ovisa_evp_sm4_128_cbc},
};

struct DigestName {
  const char* name;
  const EVP_MD* (*md)();
};
constexpr DigestName kDigests[] = {
    {"SM3", ovisa_evp_sm3},
    {"sm2dsa-with-SM3", ovisa_evp_sm2dsa},
};

}  // namespace

const EVP_CIPHER* ovisa_get_cipherbyname(const char* name) {
  if (name == nullptr) return nullptr;
  for (const CipherName& c : kCiphers) {
    // The comparison is case-sensitive, so the cipher table carries two spellings of a name:
    // "sm4-128-cbc" matches, "Sm4-128-cbc" gives null.
    if (std::strcmp(c.name, name) == 0) return c.cipher();
  }
  return nullptr;
}

const EVP_MD* ovisa_get_digestbyname(const char* name) {
  if (name == nullptr) return nullptr;
  for (const DigestName& d : kDigests) {
    if (std::strcmp(d.name, name) == 0) return d.md();
  }
  return nullptr;
}

// sm2dsa-with-SM3 signs its own digest with an EC key (OpenSSL's EC key type).
int ovisa_find_sigid_algs(int signid, int* dignid, int* pkeynid) {
  // Any other identifier returns 0 and leaves both outputs untouched, so check the result before
  // reading them.
  if (signid != OVISA_NID_SM2DSA_WITH_SM3) return 0;
  // A null output pointer only skips that value; the result is still 1.
  if (dignid != nullptr) *dignid = OVISA_NID_SM2DSA_WITH_SM3;
  if (pkeynid != nullptr) *pkeynid = NID_X9_62_id_ecPublicKey;
  return 1;
}

/*
 * Holds the fixed mechanism table and finds a row in it by mechanism type.
 */
#include "Mechanisms.h"

namespace p11 {

namespace {
constexpr CK_FLAGS kSignVerify = CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS kBlockCipher = CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP;
}  // namespace

// Sizes are bits in the RSA rows, bytes for DES (8) and triple DES (24), and 0 for the digests,
// which take no key.
const MechanismRow kMechanisms[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_RSA_PKCS, 1024, 2048, kBlockCipher | kSignVerify},
    {CKM_MD5_RSA_PKCS, 1024, 2048, kSignVerify},
    {CKM_SHA1_RSA_PKCS, 1024, 2048, kSignVerify},
    {CKM_SHA256_RSA_PKCS, 128, 0xFFFFFFFF, kSignVerify},
    {CKM_SHA384_RSA_PKCS, 128, 0xFFFFFFFF, kSignVerify},
    {CKM_SHA512_RSA_PKCS, 128, 0xFFFFFFFF, kSignVerify},
    {CKM_DES_KEY_GEN, 8, 8, CKF_GENERATE},
    {CKM_DES_ECB, 8, 8, kBlockCipher},
    {CKM_DES_CBC, 8, 8, kBlockCipher},
    {CKM_DES_CBC_PAD, 8, 8, kBlockCipher},
    {CKM_DES3_KEY_GEN, 24, 24, CKF_GENERATE},
    {CKM_DES3_ECB, 24, 24, kBlockCipher},
    {CKM_DES3_CBC, 24, 24, kBlockCipher},
    {CKM_DES3_CBC_PAD, 24, 24, kBlockCipher},
    {CKM_MD5, 0, 0, CKF_DIGEST},
    {CKM_SHA_1, 0, 0, CKF_DIGEST},
};
// Counted here because the header declares the array without a size, so sizeof works only where
// the definition is seen.
const std::size_t kMechanismCount = sizeof(kMechanisms) / sizeof(kMechanisms[0]);

// The pointer leads into the static table, so callers never free it.
const MechanismRow* FindMechanism(CK_MECHANISM_TYPE type) {
  for (const MechanismRow& row : kMechanisms) {
    if (row.type == type) return &row;
  }
  return nullptr;
}

}  // namespace p11

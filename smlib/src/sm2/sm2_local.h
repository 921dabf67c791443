// Helpers shared by the SM2 signature, encryption and key exchange units.
#ifndef OVISA_SM2_SM2_LOCAL_H
#define OVISA_SM2_SM2_LOCAL_H

#include <cstddef>
#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>

#include "crypto/objects/ovisa_objects.h"

// Function and reason codes of the error queue.
enum : int {
  SM2DSA_F_SM2DSA_DATA_NEW_METHOD = 100,
  SM2DSA_F_SM2DSA_DO_SIGN = 101,
  SM2DSA_F_SM2DSA_DO_VERIFY = 102,
  SM2DSA_F_SM2DSA_SIGN_SETUP = 103,
  SM2DSA_F_SM2DSA_CHECK = 104,
  SM2DSA_F_SM2DSA_CALC_Z = 105,
  SM2DSA_R_BAD_SIGNATURE = 100,
  SM2DSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE = 101,
  SM2DSA_R_ERR_EC_LIB = 102,
  SM2DSA_R_MISSING_PARAMETERS = 103,
  SM2DSA_R_RANDOM_NUMBER_GENERATION_FAILED = 104,
  SM2DSA_R_SIGNATURE_MALLOC_FAILED = 105,
  SM2DSA_R_NEED_NEW_SETUP_VALUES = 106,
  SM2DSA_R_NON_FIPS_METHOD = 107,
  SM2DH_F_SM2DH_COMPUTE_KEY = 100,
  SM2DH_F_SM2DH_DATA_NEW_METHOD = 101,
  SM2DH_F_SM2DH_CHECK = 102,
  SM2DH_R_NO_PRIVATE_VALUE = 100,
  SM2DH_R_POINT_ARITHMETIC_FAILURE = 101,
  SM2DH_R_KDF_FAILED = 102,
  SM2DH_R_NON_FIPS_METHOD = 103,
  SM2DH_R_NO_PUBLIC_KEY = 104,
  SM2ED_F_SM2ED_DATA_NEW_METHOD = 100,
  SM2ED_F_SM2ED_DO_ENCRYPT = 101,
  SM2ED_F_SM2ED_DO_DECRYPT = 102,
  SM2ED_R_RANDOM_NUMBER_GENERATION_FAILED = 104,
  SM2ED_R_POINT_ARITHMETIC_FAILURE = 106,
  SM2ED_R_C3_MISMATCH = 108,
  // The crypto base's common reasons.
  SM2_R_BN_LIB = 3,
  SM2_R_EC_LIB = 16,
  SM2_R_ENGINE_LIB = 38,
  SM2_R_MALLOC_FAILURE = 65,
  SM2_R_PASSED_NULL_PARAMETER = 67,
};

namespace ovisa_sm2 {

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnClearFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;

// Bytes of one coordinate: (degree + 7) / 8.
size_t coordinate_size(const EC_GROUP* group);

// A scalar for a point multiplication by a secret: k + n, or k + 2n when k + n
// is not longer than n, so its bit length is that of n plus one.
bool fixed_length_scalar(BIGNUM* out, const BIGNUM* k, const BIGNUM* order);

// Writes bn big-endian, left-padded to len bytes; false when it does not fit.
bool bn_to_fixed(const BIGNUM* bn, unsigned char* out, size_t len);

// A private scalar usable on the group: 1 <= d <= n - 2.
bool private_key_in_range(const BIGNUM* d, const BIGNUM* order);

// Z over the identity, the curve and the given public point. Works from the
// point's coordinates, whether or not the point lies on the curve. 1, or -1.
int compute_z(const char* id, int id_len, const EC_GROUP* group, const EC_POINT* pub,
              unsigned char out[32], BN_CTX* ctx);

// A nonce drawn uniformly from [1, n - 1] (or from the test source): true on success.
bool draw_nonce(BIGNUM* k, const BIGNUM* order);

}  // namespace ovisa_sm2

#endif  // OVISA_SM2_SM2_LOCAL_H

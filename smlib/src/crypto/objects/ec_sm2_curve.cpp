// The built-in SM2 recommended curve (GM/T 0003 part 5).
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "crypto/objects/ovisa_objects.h"

namespace {

// Builds OpenSSL groups for prime-field curves from hexadecimal parameters and offers the SM2
// curve as the one built-in. A lookup by identifier passes the constants below to the general hex
// builder and then marks the result as a named curve. Each lookup builds a new group, which the
// caller must free.
constexpr const char* kP = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
// Equal to p - 3, as the last digits C and F show.
constexpr const char* kA = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
constexpr const char* kB = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
constexpr const char* kGx = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
constexpr const char* kGy = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";
constexpr const char* kN = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

constexpr ovisa_ec_builtin_curve kCurves[] = {
    {OVISA_NID_SM2, "SM2 curve over a 256 bit prime field"},
};

EC_GROUP* build_sm2_curve() {
  EC_GROUP* group = ovisa_ec_group_from_hex(kP, kA, kB, kGx, kGy, kN, false);
  if (group != nullptr) {
    // OpenSSL's own identifier for this curve, so that keys on it name it.
    EC_GROUP_set_curve_name(group, NID_sm2);
    // Makes encoded keys carry the curve's identifier instead of its full parameters; this relies
    // on the name set above.
    EC_GROUP_set_asn1_flag(group, OPENSSL_EC_NAMED_CURVE);
  }
  return group;
}

}  // namespace

EC_GROUP* ovisa_ec_group_from_hex(const char* hex_p, const char* hex_a, const char* hex_b,
                                  const char* hex_Gx, const char* hex_Gy, const char* hex_order,
                                  bool check_prime) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM *p = nullptr, *a = nullptr, *b = nullptr, *x = nullptr, *y = nullptr, *n = nullptr;
  EC_GROUP* group = nullptr;
  EC_POINT* g = nullptr;
  // The chain stops at the first failure and leaves the remaining numbers null, which the free
  // calls at the end accept.
  bool ok = ctx != nullptr && BN_hex2bn(&p, hex_p) && BN_hex2bn(&a, hex_a) &&
            BN_hex2bn(&b, hex_b) && BN_hex2bn(&x, hex_Gx) && BN_hex2bn(&y, hex_Gy) &&
            BN_hex2bn(&n, hex_order);
  // Only 1 means probably prime; 0 is composite and -1 an error, so both reject the curve. The
  // built-in curve skips this costly test.
  if (ok && check_prime) ok = BN_check_prime(p, ctx, nullptr) == 1;
  if (ok) ok = (group = EC_GROUP_new_curve_GFp(p, a, b, ctx)) != nullptr;
  if (ok) ok = (g = EC_POINT_new(group)) != nullptr;
  // Setting the coordinates also checks that the point lies on the curve.
  if (ok) ok = EC_POINT_set_affine_coordinates(group, g, x, y, ctx) == 1;
  // The cofactor is fixed at 1, so curves with another cofactor do not fit this function. The
  // group copies the point and numbers, which is why they can be freed below.
  if (ok) ok = EC_GROUP_set_generator(group, g, n, BN_value_one()) == 1;
  if (!ok) {
    EC_GROUP_free(group);
    group = nullptr;
  }
  EC_POINT_free(g);
  BN_free(p);
  BN_free(a);
  BN_free(b);
  BN_free(x);
  BN_free(y);
  BN_free(n);
  BN_CTX_free(ctx);
  return group;
}

// Expects this library's OVISA_NID_SM2, although the group returned carries NID_sm2. Other
// identifiers give null.
EC_GROUP* ovisa_ec_group_new_by_curve_name(int nid) {
  return nid == OVISA_NID_SM2 ? build_sm2_curve() : nullptr;
}

// The array is static and must not be freed; count may be null.
const ovisa_ec_builtin_curve* ovisa_ec_builtin_curves(size_t* count) {
  if (count != nullptr) *count = sizeof kCurves / sizeof kCurves[0];
  return kCurves;
}

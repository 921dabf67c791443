// DER form of the SM2 signature and its largest size.
#include <openssl/asn1t.h>

#include "sm2/sm2dsa.h"

ASN1_SEQUENCE(SM2DSA_SIG) = {
    ASN1_SIMPLE(SM2DSA_SIG, r, CBIGNUM),
    ASN1_SIMPLE(SM2DSA_SIG, s, CBIGNUM),
} ASN1_SEQUENCE_END(SM2DSA_SIG)

IMPLEMENT_ASN1_FUNCTIONS(SM2DSA_SIG)

int SM2DSA_size(const EC_KEY* eckey) {
  const EC_GROUP* group = eckey != nullptr ? EC_KEY_get0_group(eckey) : nullptr;
  if (group == nullptr) return 0;
  const BIGNUM* order = EC_GROUP_get0_order(group);
  if (order == nullptr || BN_is_zero(order)) return 0;
  // Each INTEGER as long as the order with its top bit set, so with a leading zero.
  const int integer_content = BN_num_bits(order) / 8 + 1;
  const int integer = ASN1_object_size(0, integer_content, V_ASN1_INTEGER);
  if (integer < 0) return 0;
  const int total = ASN1_object_size(1, 2 * integer, V_ASN1_SEQUENCE);
  return total < 0 ? 0 : total;
}

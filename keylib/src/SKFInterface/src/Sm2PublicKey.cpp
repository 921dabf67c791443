/*
 * Turns a public-key blob into a curve group and point, then computes SM2 message digests with
 * them; load must succeed before messageDigest, which reads both.
 */
#include "Sm2PublicKey.h"

#include <cstring>

#include "Sm2.h"

Sm2PublicKey::Sm2PublicKey() {
  mbedtls_ecp_group_init(&group);
  mbedtls_ecp_point_init(&point);
}

Sm2PublicKey::~Sm2PublicKey() {
  mbedtls_ecp_point_free(&point);
  mbedtls_ecp_group_free(&group);
}

bool Sm2PublicKey::load(const ECCPUBLICKEYBLOB& key) {
  unsigned char encoded[65];
  // Uncompressed point: 0x04, X, Y, so 1 + 32 + 32 = 65 bytes.
  encoded[0] = 0x04;
  std::memcpy(encoded + 1, key.XCoordinate + 32, 32);
  std::memcpy(encoded + 33, key.YCoordinate + 32, 32);
  // The group comes first, because parsing and checking the point need the curve's parameters.
  return tuvk_ecp_group_load(&group, TUVK_ECP_DP_GMSM2) == 0 &&
         mbedtls_ecp_point_read_binary(&group, &point, encoded, sizeof encoded) == 0 &&
         mbedtls_ecp_check_pubkey(&group, &point) == 0;
}

bool Sm2PublicKey::messageDigest(const unsigned char* message, size_t length, unsigned char e[32]) {
  unsigned char z[32];
  return tuvk_sm2_get_z(&group, z, TUVK_SM2_DEFAULT_ID, sizeof TUVK_SM2_DEFAULT_ID, &point) == 0 &&
         tuvk_sm2_get_e(&group, e, message, length, z) == 0;
}

/*
 * Creates and checks SM2 signatures, as number pairs (r, s) or as a DER sequence of the two.
 * Signing turns the hash into a number e, draws a fresh key pair (k, kG), derives r from e and the
 * x coordinate of kG, then s from k, r and the private key, and starts again when a value is
 * unusable. The deterministic variant runs the same signing code with a generator seeded from the
 * key and hash. Verification rebuilds kG from s, r and the public key and compares the r it
 * yields.
 */
#include <cstring>

#include <mbedtls/asn1.h>
#include <mbedtls/asn1write.h>
#include <mbedtls/hmac_drbg.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>

#include "Sm2.h"
#include "Sm2Internal.h"

using sm2detail::Mpi;
using sm2detail::Point;

namespace {

// Accepts 1 to N - 1, the range a signature number must lie in.
bool inOrderRange(const mbedtls_ecp_group* grp, const mbedtls_mpi* v) {
  return mbedtls_mpi_cmp_int(v, 1) >= 0 && mbedtls_mpi_cmp_mpi(v, &grp->N) < 0;
}

// A key pair (k, x1) whose r = (e + x1) mod n is usable: r != 0, r + k != n.
int drawSignatureKey(mbedtls_ecp_group* grp, const mbedtls_mpi* e, mbedtls_mpi* k, mbedtls_mpi* r,
                     tuvk_sm2_rng rng, void* rngContext) {
  Point kG;
  Mpi sum;
  for (int tries = 0;; ++tries) {
    if (tries == sm2detail::kMaxKeyPairs) return MBEDTLS_ERR_ECP_RANDOM_FAILED;
    int ret;
    if ((ret = mbedtls_ecp_gen_keypair(grp, k, &kG.v, rng, rngContext)) != 0 ||
        (ret = mbedtls_mpi_add_mpi(r, e, &kG.v.X)) != 0 || (ret = mbedtls_mpi_mod_mpi(r, r, &grp->N)) != 0 ||
        (ret = mbedtls_mpi_add_mpi(&sum.v, r, k)) != 0) {
      return ret;
    }
    // With r + k = n the formula for s gives -r, so r + s would be 0 mod n, which tuvk_sm2_verify
    // rejects. Both terms are below n, so comparing the sum with n itself is enough.
    if (mbedtls_mpi_cmp_int(r, 0) != 0 && mbedtls_mpi_cmp_mpi(&sum.v, &grp->N) != 0) return 0;
  }
}

int writeDerSignature(const mbedtls_mpi* r, const mbedtls_mpi* s, unsigned char* sig, size_t* sigLength) {
  unsigned char buf[TUVK_SM2_MAX_SIGNATURE];
  // The ASN.1 writers fill the buffer from its end towards its start. That is why s is written
  // before r, and the length and tag come last, once the content size is known.
  unsigned char* p = buf + sizeof(buf);
  size_t len = 0;
  int ret;
  if ((ret = mbedtls_asn1_write_mpi(&p, buf, s)) < 0) return ret;
  len += static_cast<size_t>(ret);
  if ((ret = mbedtls_asn1_write_mpi(&p, buf, r)) < 0) return ret;
  len += static_cast<size_t>(ret);
  if ((ret = mbedtls_asn1_write_len(&p, buf, len)) < 0) return ret;
  len += static_cast<size_t>(ret);
  if ((ret = mbedtls_asn1_write_tag(&p, buf, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE)) < 0) return ret;
  len += static_cast<size_t>(ret);
  // p now points at the first byte of the encoding. The caller's sig needs room for len bytes, at
  // most TUVK_SM2_MAX_SIGNATURE.
  std::memcpy(sig, p, len);
  *sigLength = len;
  return 0;
}

}  // namespace

int tuvk_sm2_verify(mbedtls_ecp_group* grp, const unsigned char* e, size_t eLength, const mbedtls_ecp_point* Q,
                    const mbedtls_mpi* r, const mbedtls_mpi* s) {
  if (grp == nullptr || e == nullptr || Q == nullptr || r == nullptr || s == nullptr) {
    return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  }
  // A group without a loaded curve has no order to reduce by.
  if (grp->N.p == nullptr) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
  if (!inOrderRange(grp, r) || !inOrderRange(grp, s)) return MBEDTLS_ERR_ECP_VERIFY_FAILED;
  int ret = mbedtls_ecp_check_pubkey(grp, Q);
  if (ret != 0) return ret;

  Mpi eValue, t, v;
  Point R;
  if ((ret = sm2detail::hashToMpi(grp, &eValue.v, e, eLength)) != 0 || (ret = mbedtls_mpi_add_mpi(&t.v, r, s)) != 0 ||
      (ret = mbedtls_mpi_mod_mpi(&t.v, &t.v, &grp->N)) != 0) {
    return ret;
  }
  // With t = 0 the public key would drop out of the sum below.
  if (mbedtls_mpi_cmp_int(&t.v, 0) == 0) return MBEDTLS_ERR_ECP_VERIFY_FAILED;
  // For a genuine signature s * G + t * Q equals kG, because s + (r + s) * d = s * (1 + d) + r * d
  // = k mod n.
  if ((ret = mbedtls_ecp_muladd(grp, &R.v, s, &grp->G, &t.v, Q)) != 0) return ret;
  // The point at infinity has no x coordinate to compare.
  if (mbedtls_ecp_is_zero(&R.v)) return MBEDTLS_ERR_ECP_VERIFY_FAILED;
  if ((ret = mbedtls_mpi_add_mpi(&v.v, &eValue.v, &R.v.X)) != 0 || (ret = mbedtls_mpi_mod_mpi(&v.v, &v.v, &grp->N)) != 0) {
    return ret;
  }
  return mbedtls_mpi_cmp_mpi(&v.v, r) == 0 ? 0 : MBEDTLS_ERR_ECP_VERIFY_FAILED;
}

int tuvk_sm2_sign(mbedtls_ecp_group* grp, mbedtls_mpi* r, mbedtls_mpi* s, const mbedtls_mpi* d,
                  const unsigned char* hash, size_t hashLength, tuvk_sm2_rng rng, void* rngContext) {
  if (grp == nullptr || r == nullptr || s == nullptr || d == nullptr || hash == nullptr || rng == nullptr) {
    return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  }
  if (grp->N.p == nullptr) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
  Mpi e, k, inverse, rd;
  int ret;
  // The inverse of 1 + d depends on the key alone, so it is computed once before the rounds. It
  // does not exist for d = n - 1, and the call then fails.
  if ((ret = sm2detail::hashToMpi(grp, &e.v, hash, hashLength)) != 0 ||
      (ret = mbedtls_mpi_add_int(&inverse.v, d, 1)) != 0 ||
      (ret = mbedtls_mpi_inv_mod(&inverse.v, &inverse.v, &grp->N)) != 0) {
    return ret;
  }

  for (int round = 0;; ++round) {
    if (round == sm2detail::kMaxRounds) return MBEDTLS_ERR_ECP_RANDOM_FAILED;
    // Small example: n = 11, d = 3, k = 5, r = 4. The inverse of 4 is 3, k - r * d = -7 becomes 4
    // mod 11, and 4 * 3 = 12 gives s = 1. The verifier's sum is then 1 + 5 * 3 = 16, which is 5
    // mod 11, the k used.
    if ((ret = drawSignatureKey(grp, &e.v, &k.v, r, rng, rngContext)) != 0) return ret;
    // s = (1 + d)^-1 * (k - r * d) mod n
    if ((ret = mbedtls_mpi_mul_mpi(&rd.v, r, d)) != 0 || (ret = mbedtls_mpi_sub_mpi(s, &k.v, &rd.v)) != 0 ||
        (ret = mbedtls_mpi_mod_mpi(s, s, &grp->N)) != 0 || (ret = mbedtls_mpi_mul_mpi(s, s, &inverse.v)) != 0 ||
        (ret = mbedtls_mpi_mod_mpi(s, s, &grp->N)) != 0) {
      return ret;
    }
    // A zero s would be refused on verification, so another round draws a new k.
    if (mbedtls_mpi_cmp_int(s, 0) != 0) return 0;
  }
}

int tuvk_sm2_sign_det(mbedtls_ecp_group* grp, mbedtls_mpi* r, mbedtls_mpi* s, const mbedtls_mpi* d,
                      const unsigned char* hash, size_t hashLength, int mdType) {
  if (grp == nullptr || d == nullptr || hash == nullptr) return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  const mbedtls_md_info_t* md = mbedtls_md_info_from_type(static_cast<mbedtls_md_type_t>(mdType));
  if (md == nullptr || grp->N.p == nullptr) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;

  const size_t n = sm2detail::orderBytes(grp);
  // The seed is d followed by e, n bytes each. Equal key, hash and digest type therefore give the
  // same signature, and redraws continue the same generator stream.
  unsigned char seed[2 * MBEDTLS_ECP_MAX_BYTES];
  Mpi e;
  int ret;
  if ((ret = mbedtls_mpi_write_binary(d, seed, n)) != 0 ||
      (ret = sm2detail::hashToMpi(grp, &e.v, hash, hashLength)) != 0 ||
      (ret = mbedtls_mpi_write_binary(&e.v, seed + n, n)) != 0) {
    mbedtls_platform_zeroize(seed, sizeof(seed));
    return ret;
  }
  mbedtls_hmac_drbg_context drbg;
  mbedtls_hmac_drbg_init(&drbg);
  ret = mbedtls_hmac_drbg_seed_buf(&drbg, md, seed, 2 * n);
  // The first half of the seed is the private key, so it is wiped as soon as the generator has
  // absorbed it.
  mbedtls_platform_zeroize(seed, sizeof(seed));
  if (ret == 0) ret = tuvk_sm2_sign(grp, r, s, d, hash, hashLength, mbedtls_hmac_drbg_random, &drbg);
  mbedtls_hmac_drbg_free(&drbg);
  return ret;
}

int tuvk_sm2_write_signature(const mbedtls_ecp_keypair* key, int mdType, const unsigned char* hash,
                             size_t hashLength, unsigned char* sig, size_t* sigLength, tuvk_sm2_rng rng,
                             void* rngContext) {
  if (key == nullptr || hash == nullptr || sig == nullptr || sigLength == nullptr) return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  if (mdType != TUVK_SM2_DIGEST_SM3 || hashLength != 32) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA;
  Mpi r, s;
  int ret = tuvk_sm2_sign(const_cast<mbedtls_ecp_group*>(&key->grp), &r.v, &s.v, &key->d, hash, hashLength, rng,
                          rngContext);
  if (ret == 0) ret = writeDerSignature(&r.v, &s.v, sig, sigLength);
  return ret;
}

int tuvk_sm2_read_signature(const mbedtls_ecp_keypair* key, const unsigned char* hash, size_t hashLength,
                            const unsigned char* sig, size_t sigLength) {
  if (key == nullptr || hash == nullptr || sig == nullptr) return MBEDTLS_ERR_ECP_ALLOC_FAILED;
  unsigned char* p = const_cast<unsigned char*>(sig);
  const unsigned char* end = sig + sigLength;
  size_t len = 0;
  int ret = mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
  // The library's high-level and low-level error codes are combined by adding them.
  if (ret != 0) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA + ret;
  // The sequence must end exactly where sig does.
  if (p + len != end) return MBEDTLS_ERR_ECP_BAD_INPUT_DATA + MBEDTLS_ERR_ASN1_LENGTH_MISMATCH;

  Mpi r, s;
  if ((ret = mbedtls_asn1_get_mpi(&p, end, &r.v)) != 0 || (ret = mbedtls_asn1_get_mpi(&p, end, &s.v)) != 0) {
    return MBEDTLS_ERR_ECP_BAD_INPUT_DATA + ret;
  }
  ret = tuvk_sm2_verify(const_cast<mbedtls_ecp_group*>(&key->grp), hash, hashLength, &key->Q, &r.v, &s.v);
  if (ret != 0) return ret;
  // Bytes left inside the sequence after s are reported only once the signature itself has
  // verified; a wrong signature returns the verification error instead.
  return p != end ? MBEDTLS_ERR_ECP_SIG_LEN_MISMATCH : 0;
}

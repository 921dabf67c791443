// Signature checks with the caller's public keys, on the host: PKCS#1 v1.5
// RSA signatures over the data with the digest the signature names, and SM2
// signatures over the message (Z with the default user id, then SM3).

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "DigestInfoPrefixes.h"
#include "RsaCalc.h"
#include "SkfObjects.h"
#include "Sm2.h"
#include "softAlgorithm.h"

namespace {

constexpr ULONG kRsaAlgorithm = 0x00010000;
// PKCS#1 v1.5: at least eight bytes of FF padding.
constexpr size_t kMinimumPadding = 8;

struct DigestKind {
  const unsigned char* prefix;
  size_t prefixLength;
  size_t digestLength;
  int (*digest)(ByteArrayBuffer& out, const ByteArray& in);
};

int md5(ByteArrayBuffer& out, const ByteArray& in) {
  ByteArray digest;
  const int rc = CalcMd5(digest, in, in.length());
  if (rc == 0) {
    out.clear();
    out.append(digest);
  }
  return rc;
}

// In the order the signature's prefix is looked for.
const DigestKind kDigests[] = {
    {SHA256OID, sizeof SHA256OID, 32, CalcSha256}, {SHA1OID, sizeof SHA1OID, 20, CalcSha1},
    {MD5OID, sizeof MD5OID, 16, md5},             {SHA384OID, sizeof SHA384OID, 48, CalcSha384},
    {SHA512OID, sizeof SHA512OID, 64, CalcSha512},
};

// The DigestInfo of an opened signature block: 00 01, FF padding, 00, then
// exactly a known prefix and its digest. Null when the block is not one.
const DigestKind* digestInfoOf(const std::vector<BYTE>& block, size_t* digestAt) {
  if (block.size() < 3 || block[0] != 0x00 || block[1] != 0x01) return nullptr;
  size_t i = 2;
  while (i < block.size() && block[i] == 0xFF) ++i;
  if (i - 2 < kMinimumPadding || i >= block.size() || block[i] != 0x00) return nullptr;
  const size_t infoAt = i + 1;
  const size_t infoLength = block.size() - infoAt;
  for (const DigestKind& kind : kDigests) {
    if (infoLength == kind.prefixLength + kind.digestLength &&
        std::memcmp(block.data() + infoAt, kind.prefix, kind.prefixLength) == 0) {
      *digestAt = infoAt + kind.prefixLength;
      return &kind;
    }
  }
  return nullptr;
}

class EcpWork {
 public:
  EcpWork() {
    mbedtls_ecp_group_init(&group);
    mbedtls_ecp_point_init(&point);
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
  }
  ~EcpWork() {
    mbedtls_mpi_free(&s);
    mbedtls_mpi_free(&r);
    mbedtls_ecp_point_free(&point);
    mbedtls_ecp_group_free(&group);
  }
  EcpWork(const EcpWork&) = delete;
  EcpWork& operator=(const EcpWork&) = delete;

  mbedtls_ecp_group group;
  mbedtls_ecp_point point;
  mbedtls_mpi r;
  mbedtls_mpi s;
};

// The last 32 bytes of a 64-byte blob field.
const BYTE* low32(const BYTE* field) { return field + 32; }

}  // namespace

ULONG CDeviceObj::RSAVerify(const RSAPUBLICKEYBLOB* key, const BYTE* data, ULONG dataLength, const BYTE* signature,
                            ULONG signatureLength) {
  if (key->AlgID != kRsaAlgorithm || (key->BitLen != 1024 && key->BitLen != 2048)) return SAR_INDATAERR;
  const ULONG k = key->BitLen / 8;
  // A signature of another length than the modulus is no signature of it.
  if (signatureLength != k) return SAR_FAIL;

  // The raw operation takes its numbers least significant byte first; the
  // modulus is the left-aligned one that the public-key export writes.
  std::vector<BYTE> modulus(key->Modulus, key->Modulus + k);
  std::vector<BYTE> exponent(key->PublicExponent, key->PublicExponent + sizeof key->PublicExponent);
  std::vector<BYTE> input(signature, signature + k);
  std::reverse(modulus.begin(), modulus.end());
  std::reverse(exponent.begin(), exponent.end());
  std::reverse(input.begin(), input.end());
  RSAPublicKeyRef ref;
  ref.bits = key->BitLen;
  ref.modulus = modulus.data();
  ref.exponent = exponent.data();
  std::vector<BYTE> block(k);
  unsigned blockLength = k;
  if (RSA_PublicKeyCalc(&ref, input.data(), static_cast<int>(k), block.data(), &blockLength) != RSA_CALC_OK ||
      blockLength != k)
    return SAR_FAIL;
  std::reverse(block.begin(), block.end());

  size_t digestAt = 0;
  const DigestKind* kind = digestInfoOf(block, &digestAt);
  if (kind == nullptr) return SAR_FAIL;
  ByteArrayBuffer digest(64);
  if (kind->digest(digest, ByteArray(data, dataLength)) != 0 || digest.length() != kind->digestLength) return SAR_FAIL;
  return std::memcmp(block.data() + digestAt, digest.data(), kind->digestLength) == 0 ? SAR_OK : SAR_FAIL;
}

ULONG CDeviceObj::ECCVerify(const ECCPUBLICKEYBLOB* key, const BYTE* data, ULONG dataLength,
                            const ECCSIGNATUREBLOB* signature) {
  EcpWork work;
  BYTE point[65];
  point[0] = 0x04;
  std::memcpy(point + 1, low32(key->XCoordinate), 32);
  std::memcpy(point + 33, low32(key->YCoordinate), 32);
  if (tuvk_ecp_group_load(&work.group, TUVK_ECP_DP_GMSM2) != 0 ||
      mbedtls_mpi_read_binary(&work.r, low32(signature->r), 32) != 0 ||
      mbedtls_mpi_read_binary(&work.s, low32(signature->s), 32) != 0 ||
      mbedtls_ecp_point_read_binary(&work.group, &work.point, point, sizeof point) != 0 ||
      mbedtls_ecp_check_pubkey(&work.group, &work.point) != 0)
    return SAR_FAIL;
  unsigned char z[32];
  unsigned char e[32];
  if (tuvk_sm2_get_z(&work.group, z, TUVK_SM2_DEFAULT_ID, sizeof TUVK_SM2_DEFAULT_ID, &work.point) != 0 ||
      tuvk_sm2_get_e(&work.group, e, data, dataLength, z) != 0)
    return SAR_FAIL;
  return tuvk_sm2_verify(&work.group, e, sizeof e, &work.point, &work.r, &work.s) == 0 ? SAR_OK : SAR_FAIL;
}

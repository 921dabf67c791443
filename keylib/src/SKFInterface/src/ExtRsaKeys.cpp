// RSA with the caller's keys, on the host: key pairs made in software and
// raw (unpadded) public and private operations on blobs whose numbers fill
// their whole fields, right-aligned.

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/rsa.h>

#include <cstring>
#include <vector>

#include "SecureWipe.h"
#include "SkfObjects.h"

namespace {

constexpr ULONG kRsaAlgorithm = 0x00010000;
constexpr int kPublicExponent = 65537;
const char kPersonalisation[] = "tuvk external rsa";

bool acceptedBlob(ULONG algorithm, ULONG bits) {
  return algorithm == kRsaAlgorithm && (bits == 1024 || bits == 2048);
}

// An RSA context with its own seeded generator (key generation and the
// private operation's blinding).
class RsaWork {
 public:
  RsaWork() {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_rsa_init(&rsa_, MBEDTLS_RSA_PKCS_V15, 0);
    seeded_ = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_,
                                    reinterpret_cast<const unsigned char*>(kPersonalisation),
                                    sizeof kPersonalisation - 1) == 0;
  }
  ~RsaWork() {
    mbedtls_rsa_free(&rsa_);
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
  }
  RsaWork(const RsaWork&) = delete;
  RsaWork& operator=(const RsaWork&) = delete;

  bool seeded() const { return seeded_; }
  mbedtls_rsa_context* rsa() { return &rsa_; }
  mbedtls_ctr_drbg_context* drbg() { return &drbg_; }

 private:
  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
  mbedtls_rsa_context rsa_;
  bool seeded_ = false;
};

class Mpi {
 public:
  Mpi() { mbedtls_mpi_init(&value_); }
  ~Mpi() { mbedtls_mpi_free(&value_); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  mbedtls_mpi* get() { return &value_; }
  bool read(const BYTE* field, size_t size) { return mbedtls_mpi_read_binary(&value_, field, size) == 0; }
  bool write(BYTE* field, size_t size) const { return mbedtls_mpi_write_binary(&value_, field, size) == 0; }

 private:
  mbedtls_mpi value_;
};

// The course both raw operations share: the blob and length checks (a null
// output asks for the length), the modulus and exponent read from their
// whole fields, the rest of the key read by readKey, then the operation on
// one modulus' length of input. A key whose modulus is not as long as its
// BitLen says is refused: the operation reads and writes a modulus' length.
template <class Blob, class ReadKey, class Operation>
ULONG rawOperation(const Blob* key, const BYTE* in, BYTE* out, ULONG* outLength, ReadKey&& readKey,
                   Operation&& operation) {
  if (!acceptedBlob(key->AlgID, key->BitLen)) return SAR_INDATAERR;
  const ULONG needed = key->BitLen / 8;
  if (out == nullptr) {
    *outLength = needed;
    return SAR_OK;
  }
  if (*outLength < needed) return SAR_BUFFER_TOO_SMALL;
  RsaWork work;
  if (!work.seeded()) return SAR_FAIL;
  Mpi n, e;
  if (!n.read(key->Modulus, sizeof key->Modulus) || !e.read(key->PublicExponent, sizeof key->PublicExponent) ||
      !readKey(work.rsa(), n.get(), e.get()))
    return SAR_FAIL;
  const size_t length = mbedtls_rsa_get_len(work.rsa());
  if (length != needed) return SAR_INDATAERR;
  if (mbedtls_rsa_complete(work.rsa()) != 0) return SAR_FAIL;
  std::vector<BYTE> result(length);
  const int rc = operation(work, in, result.data());
  if (rc == 0) {
    std::memcpy(out, result.data(), length);
    *outLength = static_cast<ULONG>(length);
  }
  secureWipe(result.data(), result.size());
  return rc == 0 ? SAR_OK : SAR_RSADECERR;
}

}  // namespace

ULONG CDeviceObj::genExtRSAKey(ULONG bits, RSAPRIVATEKEYBLOB* blob) {
  if (bits != 1024 && bits != 2048) return SAR_INVALIDPARAMERR;
  RsaWork work;
  if (!work.seeded()) return SAR_FAIL;
  if (mbedtls_rsa_gen_key(work.rsa(), mbedtls_ctr_drbg_random, work.drbg(), bits, kPublicExponent) != 0)
    return SAR_FAIL;
  Mpi n, p, q, d, e, dp, dq, qp;
  if (mbedtls_rsa_export(work.rsa(), n.get(), p.get(), q.get(), d.get(), e.get()) != 0 ||
      mbedtls_rsa_export_crt(work.rsa(), dp.get(), dq.get(), qp.get()) != 0)
    return SAR_FAIL;
  RSAPRIVATEKEYBLOB made;
  std::memset(&made, 0, sizeof made);
  made.AlgID = kRsaAlgorithm;
  made.BitLen = bits;
  const bool written = n.write(made.Modulus, sizeof made.Modulus) &&
                       e.write(made.PublicExponent, sizeof made.PublicExponent) &&
                       d.write(made.PrivateExponent, sizeof made.PrivateExponent) &&
                       p.write(made.Prime1, sizeof made.Prime1) && q.write(made.Prime2, sizeof made.Prime2) &&
                       dp.write(made.Prime1Exponent, sizeof made.Prime1Exponent) &&
                       dq.write(made.Prime2Exponent, sizeof made.Prime2Exponent) &&
                       qp.write(made.Coefficient, sizeof made.Coefficient);
  if (written) std::memcpy(blob, &made, sizeof made);
  secureWipe(&made, sizeof made);
  return written ? SAR_OK : SAR_FAIL;
}

ULONG CDeviceObj::extRSAPubKeyOperation(const RSAPUBLICKEYBLOB* key, const BYTE* in, ULONG /*inLength*/, BYTE* out,
                                        ULONG* outLength) {
  return rawOperation(
      key, in, out, outLength,
      [](mbedtls_rsa_context* rsa, mbedtls_mpi* n, mbedtls_mpi* e) {
        return mbedtls_rsa_import(rsa, n, nullptr, nullptr, nullptr, e) == 0;
      },
      [](RsaWork& work, const BYTE* input, BYTE* output) { return mbedtls_rsa_public(work.rsa(), input, output); });
}

ULONG CDeviceObj::extRSAPriKeyOperation(const RSAPRIVATEKEYBLOB* key, const BYTE* in, ULONG /*inLength*/, BYTE* out,
                                        ULONG* outLength) {
  return rawOperation(
      key, in, out, outLength,
      [&](mbedtls_rsa_context* rsa, mbedtls_mpi* n, mbedtls_mpi* e) {
        Mpi d, p, q;
        return d.read(key->PrivateExponent, sizeof key->PrivateExponent) && p.read(key->Prime1, sizeof key->Prime1) &&
               q.read(key->Prime2, sizeof key->Prime2) && mbedtls_rsa_import(rsa, n, p.get(), q.get(), d.get(), e) == 0;
      },
      [&](RsaWork& work, const BYTE* input, BYTE* output) {
        // The blob's own CRT values; the library checks its result against
        // the public key, so values that do not belong to the key fail here.
        mbedtls_rsa_context* rsa = work.rsa();
        if (mbedtls_mpi_read_binary(&rsa->DP, key->Prime1Exponent, sizeof key->Prime1Exponent) != 0 ||
            mbedtls_mpi_read_binary(&rsa->DQ, key->Prime2Exponent, sizeof key->Prime2Exponent) != 0 ||
            mbedtls_mpi_read_binary(&rsa->QP, key->Coefficient, sizeof key->Coefficient) != 0)
          return -1;
        return mbedtls_rsa_private(rsa, mbedtls_ctr_drbg_random, work.drbg(), input, output);
      });
}

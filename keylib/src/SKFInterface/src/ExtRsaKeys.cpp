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

// genExtRSAKey writes this value into the blobs it makes and acceptedBlob demands it, so a
// generated key can go straight into extRSAPriKeyOperation.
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
  // All three contexts are initialised before seeding, because the destructor frees them even when
  // seeding fails. A constructor has no return value, so callers must ask seeded() before they use
  // the object.
  RsaWork() {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    mbedtls_rsa_init(&rsa_, MBEDTLS_RSA_PKCS_V15, 0);
    seeded_ = mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_,
                                    reinterpret_cast<const unsigned char*>(kPersonalisation),
                                    sizeof kPersonalisation - 1) == 0;
  }
  // Runs in reverse order of set-up: the generator keeps a pointer to the entropy context and is
  // freed before it.
  ~RsaWork() {
    mbedtls_rsa_free(&rsa_);
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
  }
  // A copy's generator would still point to the first object's entropy context, and both
  // destructors would free the same memory.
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

// Owns one big number, so that the early returns in the operations below cannot leak it. mbedtls
// also zeroes the limbs when it frees them, which matters for private key parts.
class Mpi {
 public:
  Mpi() { mbedtls_mpi_init(&value_); }
  ~Mpi() { mbedtls_mpi_free(&value_); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  mbedtls_mpi* get() { return &value_; }
  bool read(const BYTE* field, size_t size) { return mbedtls_mpi_read_binary(&value_, field, size) == 0; }
  // Fills the whole field with leading zeros, and fails when the number is too big for it.
  bool write(BYTE* field, size_t size) const { return mbedtls_mpi_write_binary(&value_, field, size) == 0; }

 private:
  mbedtls_mpi value_;
};

// The length checks of both operations; SAR_OK means go on with the
// operation, anything else is the answer (a length query included).
ULONG checkLengths(ULONG algorithm, ULONG bits, BYTE* out, ULONG* outLength, bool* answered) {
  *answered = true;
  // Comes before the length query, so even a query with an unknown algorithm or size gets
  // SAR_INDATAERR and leaves *outLength alone.
  if (!acceptedBlob(algorithm, bits)) return SAR_INDATAERR;
  const ULONG needed = bits / 8;
  if (out == nullptr) {
    *outLength = needed;
    return SAR_OK;
  }
  // On entry *outLength must hold the size of out: at least 128 bytes for a 1024-bit key and 256
  // for a 2048-bit key.
  if (*outLength < needed) return SAR_BUFFER_TOO_SMALL;
  *answered = false;
  return SAR_OK;
}

// Runs the raw operation into out. A key whose modulus is not as long as its
// BitLen says is refused: the operation reads and writes a modulus' length.
template <class Operation>
ULONG finish(RsaWork& work, ULONG bits, const BYTE* in, BYTE* out, ULONG* outLength, Operation&& operation) {
  const size_t length = mbedtls_rsa_get_len(work.rsa());
  // The length is taken from the imported modulus. With BitLen 2048, a modulus whose top byte is
  // zero measures 255 bytes, not 256, and is refused.
  if (length != bits / 8) return SAR_INDATAERR;
  // Derives the key values that were not imported. It has to run before the operation, because the
  // private one then puts the blob's CRT values in place of the derived ones.
  if (mbedtls_rsa_complete(work.rsa()) != 0) return SAR_FAIL;
  // The result is collected here first, so out stays unchanged when the operation fails, and in
  // and out may be the same buffer.
  std::vector<BYTE> result(length);
  // A failed public operation gets SAR_RSADECERR as well. An input that is not smaller than the
  // modulus as a number ends here, even though its length is right.
  if (operation(in, result.data()) != 0) {
    secureWipe(result.data(), result.size());
    return SAR_RSADECERR;
  }
  std::memcpy(out, result.data(), length);
  secureWipe(result.data(), result.size());
  *outLength = static_cast<ULONG>(length);
  return SAR_OK;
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
  // The blob is built in a local copy, so the caller's blob is written only when every number has
  // fitted its field.
  RSAPRIVATEKEYBLOB made;
  std::memset(&made, 0, sizeof made);
  made.AlgID = kRsaAlgorithm;
  made.BitLen = bits;
  // Each number is right-aligned in its field: the exponent 65537 becomes zeros followed by 01 00
  // 01.
  const bool written = n.write(made.Modulus, sizeof made.Modulus) &&
                       e.write(made.PublicExponent, sizeof made.PublicExponent) &&
                       d.write(made.PrivateExponent, sizeof made.PrivateExponent) &&
                       p.write(made.Prime1, sizeof made.Prime1) && q.write(made.Prime2, sizeof made.Prime2) &&
                       dp.write(made.Prime1Exponent, sizeof made.Prime1Exponent) &&
                       dq.write(made.Prime2Exponent, sizeof made.Prime2Exponent) &&
                       qp.write(made.Coefficient, sizeof made.Coefficient);
  if (written) std::memcpy(blob, &made, sizeof made);
  // The local copy holds the whole private key, so it is wiped on success and on failure.
  secureWipe(&made, sizeof made);
  return written ? SAR_OK : SAR_FAIL;
}

ULONG CDeviceObj::extRSAPubKeyOperation(const RSAPUBLICKEYBLOB* key, const BYTE* in, ULONG /*inLength*/, BYTE* out,
                                        ULONG* outLength) {
  bool answered = false;
  const ULONG checked = checkLengths(key->AlgID, key->BitLen, out, outLength, &answered);
  // True for errors and for length queries alike; in the second case checked is SAR_OK and the key
  // has not been looked at beyond AlgID and BitLen.
  if (answered) return checked;
  RsaWork work;
  if (!work.seeded()) return SAR_FAIL;
  Mpi n, e;
  if (!n.read(key->Modulus, sizeof key->Modulus) || !e.read(key->PublicExponent, sizeof key->PublicExponent) ||
      mbedtls_rsa_import(work.rsa(), n.get(), nullptr, nullptr, nullptr, e.get()) != 0)
    return SAR_FAIL;
  // in must hold BitLen / 8 bytes. The length parameter is not looked at here;
  // SKF_ExtRSAPubKeyOperation compares it with BitLen beforehand.
  return finish(work, key->BitLen, in, out, outLength,
                [&](const BYTE* input, BYTE* output) { return mbedtls_rsa_public(work.rsa(), input, output); });
}

ULONG CDeviceObj::extRSAPriKeyOperation(const RSAPRIVATEKEYBLOB* key, const BYTE* in, ULONG /*inLength*/, BYTE* out,
                                        ULONG* outLength) {
  bool answered = false;
  const ULONG checked = checkLengths(key->AlgID, key->BitLen, out, outLength, &answered);
  if (answered) return checked;
  RsaWork work;
  if (!work.seeded()) return SAR_FAIL;
  Mpi n, e, d, p, q;
  // Both primes and the private exponent are read from the blob, and the import copies them into
  // the context. A blob whose modulus is shorter than its field needs zeros in front, since the
  // whole field is read.
  if (!n.read(key->Modulus, sizeof key->Modulus) || !e.read(key->PublicExponent, sizeof key->PublicExponent) ||
      !d.read(key->PrivateExponent, sizeof key->PrivateExponent) || !p.read(key->Prime1, sizeof key->Prime1) ||
      !q.read(key->Prime2, sizeof key->Prime2) ||
      mbedtls_rsa_import(work.rsa(), n.get(), p.get(), q.get(), d.get(), e.get()) != 0)
    return SAR_FAIL;
  return finish(work, key->BitLen, in, out, outLength, [&](const BYTE* input, BYTE* output) {
    // The blob's own CRT values; the library checks the result against the
    // public key, so values that do not belong to the key fail here.
    mbedtls_rsa_context* rsa = work.rsa();
    // Written directly into the context, over the values finish has just completed. A non-zero
    // return makes finish answer SAR_RSADECERR.
    if (mbedtls_mpi_read_binary(&rsa->DP, key->Prime1Exponent, sizeof key->Prime1Exponent) != 0 ||
        mbedtls_mpi_read_binary(&rsa->DQ, key->Prime2Exponent, sizeof key->Prime2Exponent) != 0 ||
        mbedtls_mpi_read_binary(&rsa->QP, key->Coefficient, sizeof key->Coefficient) != 0)
      return -1;
    return mbedtls_rsa_private(rsa, mbedtls_ctr_drbg_random, work.drbg(), input, output);
  });
}

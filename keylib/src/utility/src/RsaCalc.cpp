/*
 * Exports raw RSA for callers that pass data blocks least significant byte first, turning them to
 * and from the big-endian form that RSA works on. Both calculations check their arguments, answer
 * a size query, copy the inputs into scratch blocks, run the operation and reverse the result into
 * the caller's buffer. The public one reverses modulus and exponent too, while the private one
 * takes a big-endian key of fixed size. The scratch blocks clean up after themselves at each
 * return, so the key and message copies do not outlive the call.
 */
#include "RsaCalc.h"

#include <cstdlib>
#include <cstring>

#include "RSA.h"
#include "SecureWipe.h"

namespace {

// A zeroed heap block that is wiped before it is freed.
class WipedBlock {
 public:
  // A zero n still allocates one byte, because calloc(0) may return null and ok() would take that
  // for a failure.
  explicit WipedBlock(std::size_t n) : n_(n), p_(static_cast<unsigned char*>(std::calloc(n ? n : 1, 1))) {}
  ~WipedBlock() {
    if (p_) {
      secureWipe(p_, n_);
      std::free(p_);
    }
  }
  // A copy would own the same pointer, and both destructors would free it.
  WipedBlock(const WipedBlock&) = delete;
  WipedBlock& operator=(const WipedBlock&) = delete;
  bool ok() const { return p_ != nullptr; }
  unsigned char* get() { return p_; }
  char* chars() { return reinterpret_cast<char*>(p_); }

 private:
  std::size_t n_;
  unsigned char* p_;
};

// The ranges must not overlap, since the source is read from its far end: 01 02 03 becomes 03 02
// 01.
void copyReversed(unsigned char* to, const unsigned char* from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) to[i] = from[n - 1 - i];
}

const unsigned kPinKeyBits = 1024;
const unsigned kPinModulusBytes = kPinKeyBits / 8;
const unsigned kPinHalfBytes = kPinKeyBits / 16;

}  // namespace

extern "C" void RSA_GenerateKey(RSAPrivateKeyRef* privateKey, RSAPublicKey* publicKey) {
  if (privateKey == nullptr || publicKey == nullptr) return;
  R_RSA_PROTO_KEY proto;
  proto.bits = kPinKeyBits;
  proto.useExponent65537 = 1;
  // The records go by value, so the key bytes reach the caller only through the buffers they point
  // to, which must be in place beforehand.
  RSA().GenerateKey(proto, *privateKey, *publicKey);
}

extern "C" int RSA_PublicKeyCalc(RSAPublicKeyRef* key, unsigned char* input, int inputLength, unsigned char* output,
                                 unsigned int* outputLength) {
  if (key == nullptr || input == nullptr || outputLength == nullptr) return RSA_CALC_ERR_ARGUMENT;
  if (key->bits == 0 || key->bits > 2048) return RSA_CALC_ERR_MODULUS;
  if (key->modulus == nullptr || key->exponent == nullptr) return RSA_CALC_ERR_KEY;
  // For 2048 bits this is 256 bytes; the limit above also keeps the later casts to unsigned short
  // lossless.
  const unsigned modulusBytes = key->bits / 8;
  if (inputLength < 0 || static_cast<unsigned>(inputLength) != modulusBytes) return RSA_CALC_ERR_LENGTH;
  if (output == nullptr) {
    *outputLength = modulusBytes;
    return RSA_CALC_OK;
  }

  WipedBlock in(modulusBytes), modulus(modulusBytes), exponent(4), result(modulusBytes);
  if (!in.ok() || !modulus.ok() || !exponent.ok() || !result.ok()) return RSA_CALC_ERR_MEMORY;
  copyReversed(in.get(), input, modulusBytes);
  copyReversed(modulus.get(), key->modulus, modulusBytes);
  copyReversed(exponent.get(), key->exponent, 4);

  R_RSA_PROTO_KEY proto;
  proto.bits = static_cast<unsigned short>(key->bits);
  proto.useExponent65537 = 1;
  RSAPublicKey publicKey;
  publicKey.exponent = exponent.get();
  publicKey.modulus = modulus.get();
  if (RSA().Encrypt(proto, publicKey, in.chars(), static_cast<unsigned short>(modulusBytes), result.chars(),
                    static_cast<unsigned short>(modulusBytes)) != 0) {
    return RSA_CALC_ERR_OPERATION;
  }
  // The capacity is read before the needed size overwrites it. With room for 100 bytes and a
  // 1024-bit key, the caller gets 128 back along with the length error, and output stays
  // untouched.
  const bool fits = *outputLength >= modulusBytes;
  *outputLength = modulusBytes;
  if (!fits) return RSA_CALC_ERR_LENGTH;
  copyReversed(output, result.get(), modulusBytes);
  return RSA_CALC_OK;
}

extern "C" int RSA_PrivateKeyCalcForPin(RSAPrivateKeyRef* key, unsigned char* input, int inputLength,
                                        unsigned char* output, unsigned int* outputLength) {
  if (key == nullptr || input == nullptr || outputLength == nullptr) return RSA_CALC_ERR_ARGUMENT;
  if (key->privateExponent == nullptr || key->modulus == nullptr || key->prime1 == nullptr ||
      key->prime2 == nullptr || key->primeExponent1 == nullptr || key->primeExponent2 == nullptr ||
      key->coefficient == nullptr) {
    return RSA_CALC_ERR_KEY;
  }
  // The key record carries no bit length, so the size is fixed: 128 bytes of data, 64 for each
  // prime-sized field.
  if (inputLength != static_cast<int>(kPinModulusBytes)) return RSA_CALC_ERR_LENGTH;
  if (output == nullptr) {
    *outputLength = kPinModulusBytes;
    return RSA_CALC_OK;
  }

  WipedBlock in(kPinModulusBytes), d(kPinModulusBytes), n(kPinModulusBytes), p(kPinHalfBytes), q(kPinHalfBytes),
      dP(kPinHalfBytes), dQ(kPinHalfBytes), qInv(kPinHalfBytes), result(kPinModulusBytes);
  if (!in.ok() || !d.ok() || !n.ok() || !p.ok() || !q.ok() || !dP.ok() || !dQ.ok() || !qInv.ok() || !result.ok()) {
    return RSA_CALC_ERR_MEMORY;
  }
  // Only the data block is reversed; the key fields are big-endian already and are copied as they
  // stand.
  copyReversed(in.get(), input, kPinModulusBytes);
  std::memcpy(d.get(), key->privateExponent, kPinModulusBytes);
  std::memcpy(n.get(), key->modulus, kPinModulusBytes);
  std::memcpy(p.get(), key->prime1, kPinHalfBytes);
  std::memcpy(q.get(), key->prime2, kPinHalfBytes);
  std::memcpy(dP.get(), key->primeExponent1, kPinHalfBytes);
  std::memcpy(dQ.get(), key->primeExponent2, kPinHalfBytes);
  std::memcpy(qInv.get(), key->coefficient, kPinHalfBytes);

  R_RSA_PROTO_KEY proto;
  proto.bits = kPinKeyBits;
  proto.useExponent65537 = 1;
  RSAPrivateKey privateKey;
  privateKey.privateExponent = d.get();
  privateKey.modulus = n.get();
  privateKey.prime1 = p.get();
  privateKey.prime2 = q.get();
  privateKey.primeExponent1 = dP.get();
  privateKey.primeExponent2 = dQ.get();
  privateKey.coefficient = qInv.get();
  if (RSA().Decrypt(proto, privateKey, in.chars(), kPinModulusBytes, result.chars(), kPinModulusBytes) != 0) {
    return RSA_CALC_ERR_OPERATION;
  }
  const bool fits = *outputLength >= kPinModulusBytes;
  *outputLength = kPinModulusBytes;
  if (!fits) return RSA_CALC_ERR_LENGTH;
  copyReversed(output, result.get(), kPinModulusBytes);
  return RSA_CALC_OK;
}

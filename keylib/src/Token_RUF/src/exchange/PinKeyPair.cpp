/*
 * Makes one RSA key pair per loaded library and hands out copies of it. PinPairStaic::get
 * generates the pair once into the heap blocks of a DevicePinKeyPair, and copyTo fills a
 * PinKeyPair, a flat value that can be copied byte by byte. A copy shares no memory with its
 * source, so it stays usable on its own, and both types wipe their key bytes on destruction.
 */
#include "PinKeyPair.h"

#include <cstring>
#include <mutex>

#include "RsaCalc.h"
#include "SecureWipe.h"

// Filling and copying the object as raw bytes works only while its members are plain data; a
// member with its own constructor or an owned pointer would break this.
PinKeyPair::PinKeyPair() { std::memset(this, 0, sizeof *this); }

PinKeyPair::PinKeyPair(const PinKeyPair& other) { std::memcpy(this, &other, sizeof *this); }

PinKeyPair& PinKeyPair::operator=(const PinKeyPair& other) {
  if (this != &other) std::memcpy(this, &other, sizeof *this);
  return *this;
}

PinKeyPair::~PinKeyPair() { wipe(); }

void PinKeyPair::wipe() { secureWipe(this, sizeof *this); }

// Judged by the modulus alone; the other fields are not looked at.
bool PinKeyPair::isEmpty() const {
  for (unsigned char b : modulus)
    if (b != 0) return false;
  return true;
}

// The result points into this object, so it must not outlive it or be used after wipe.
RSAPrivateKeyRef PinKeyPair::privateKeyRef() {
  RSAPrivateKeyRef ref;
  ref.privateExponent = privateExponent;
  ref.modulus = modulus;
  ref.prime1 = prime1;
  ref.prime2 = prime2;
  ref.primeExponent1 = primeExponent1;
  ref.primeExponent2 = primeExponent2;
  ref.coefficient = coefficient;
  return ref;
}

namespace {

unsigned char* block(unsigned n) { return new unsigned char[n](); }

void release(unsigned char*& p, unsigned n) {
  secureWipe(p, n);
  delete[] p;
  p = nullptr;
}

}  // namespace

DevicePinKeyPair::DevicePinKeyPair()
    : privateExponent(block(128)),
      prime1(block(64)),
      prime2(block(64)),
      primeExponent1(block(64)),
      primeExponent2(block(64)),
      coefficient(block(64)),
      publicExponent(block(4)),
      modulus(block(128)) {}

DevicePinKeyPair::~DevicePinKeyPair() {
  release(privateExponent, 128);
  release(prime1, 64);
  release(prime2, 64);
  release(primeExponent1, 64);
  release(primeExponent2, 64);
  release(coefficient, 64);
  release(publicExponent, 4);
  release(modulus, 128);
}

void DevicePinKeyPair::copyTo(PinKeyPair& out) const {
  out.wipe();
  std::memcpy(out.privateExponent, privateExponent, 128);
  std::memcpy(out.prime1, prime1, 64);
  std::memcpy(out.prime2, prime2, 64);
  std::memcpy(out.primeExponent1, primeExponent1, 64);
  std::memcpy(out.primeExponent2, primeExponent2, 64);
  std::memcpy(out.coefficient, coefficient, 64);
  std::memcpy(out.publicExponent, publicExponent, 4);
  std::memcpy(out.modulus, modulus, 128);
}

namespace {

DevicePinKeyPair* g_pinPair = nullptr;
std::once_flag g_pinPairOnce;

}  // namespace

const DevicePinKeyPair& PinPairStaic::get() {
  // Later callers wait until the first has finished, and g_pinPair is set after the generation
  // call, so other threads do not see a pair still being made.
  std::call_once(g_pinPairOnce, [] {
    DevicePinKeyPair* made = new DevicePinKeyPair;
    // Both structures point at the blocks of the new pair, so the generated values land there
    // directly and the two share one modulus.
    RSAPrivateKeyRef privateKey{made->privateExponent, made->modulus,        made->prime1,     made->prime2,
                                made->primeExponent1,  made->primeExponent2, made->coefficient};
    RSAPublicKey publicKey{made->publicExponent, made->modulus};
    RSA_GenerateKey(&privateKey, &publicKey);
    g_pinPair = made;
  });
  return *g_pinPair;
}

namespace {
// Made when the library is loaded, before any caller can reach it; wiped and
// freed when it is unloaded.
__attribute__((constructor)) void makePinPairAtLoad() { (void)PinPairStaic::get(); }
// References from get end here, and get must not be called afterwards: the once flag stays set, so
// no new pair would be made.
__attribute__((destructor)) void releasePinPairAtUnload() {
  delete g_pinPair;
  g_pinPair = nullptr;
}
}  // namespace

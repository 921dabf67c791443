/*
 * Builds RSA key records from two primes and runs the raw public and private operations on 32-bit
 * digit arrays. GenerateKey and CompleteKey differ only in where the primes come from; both end in
 * deriveAndWrite, which puts the larger prime first. Decrypt works from the primes and the three
 * CRT values and relies on that order. Input is taken as one number below the modulus, and no
 * padding is added or removed here.
 */
#include "RSA.h"

#include "BigNumOp.h"
#include "BigNumScratch.h"
#include "GeneratePrime.h"

namespace {

typedef BigNumOp::Digit Digit;
typedef BigNumOp::Count Count;

// A multiple of 64 lets each prime fill whole 32-bit digits: 1024 bits give 32 digits for the
// modulus and 16 for each prime.
bool usableKeyBits(unsigned bits) { return bits != 0 && bits % 64 == 0; }

unsigned char* bytesOf(char* p) { return reinterpret_cast<unsigned char*>(p); }

// Steps shared by GenerateKey and CompleteKey once p and q are known: sorts
// them (p > q), derives the rest and writes both records.
bool deriveAndWrite(unsigned bits, Digit exponent, Digit* p, Digit* q, RSAPrivateKey& privateKey,
                    RSAPublicKey& publicKey) {
  BigNumOp op;
  const Count nDigits = static_cast<Count>(bits / 32);
  const Count pDigits = static_cast<Count>(bits / 64);
  BigNumScratch n(nDigits), phi(nDigits), d(nDigits), e(nDigits), pMinus1(nDigits), qMinus1(nDigits),
      qInv(pDigits), dP(pDigits), dQ(pDigits), swap(pDigits);
  // Checked before any work, so a failed allocation leaves both key records unwritten.
  if (!n.ok() || !phi.ok() || !d.ok() || !e.ok() || !pMinus1.ok() || !qMinus1.ok() || !qInv.ok() || !dP.ok() ||
      !dQ.ok() || !swap.ok()) {
    return false;
  }
  // Decrypt needs p > q, and so does the inverse of q modulo p, which takes q as already reduced.
  if (op.Compare(q, p, pDigits) > 0) {
    op.Copy(swap, p, pDigits);
    op.Copy(p, q, pDigits);
    op.Copy(q, swap, pDigits);
  }
  // Only the lowest digit is set although ModInv reads nDigits of them, so the code counts on new
  // scratch being zero.
  e[0] = exponent;
  op.MulBigNum(n, p, q, pDigits);
  op.Copy(pMinus1, p, pDigits);
  op.DEC(pMinus1, pDigits);
  op.Copy(qMinus1, q, pDigits);
  op.DEC(qMinus1, pDigits);
  op.MulBigNum(phi, pMinus1, qMinus1, pDigits);
  // The inverse exists only if e has no factor in common with (p-1)(q-1). For p = 11, q = 5, e =
  // 3: n = 55, phi = 40 and d = 27, since 81 = 2 * 40 + 1.
  op.ModInv(d, e, phi, nDigits);
  op.ModInv(qInv, q, p, pDigits);
  // The short exponents let Decrypt work at half the width. In the same example dP = 27 mod 10 =
  // 7, dQ = 27 mod 4 = 3 and qInv = 9, as 5 * 9 = 45 = 4 * 11 + 1.
  op.Mod(dP, d, nDigits, pMinus1, pDigits);
  op.Mod(dQ, d, nDigits, qMinus1, pDigits);

  const unsigned nBytes = nDigits * 4u;
  const unsigned pBytes = pDigits * 4u;
  // The exponent field is always four bytes, the width Encrypt reads back.
  op.long2char(1, e, 4, publicKey.exponent);
  op.long2char(nDigits, n, nBytes, publicKey.modulus);
  op.long2char(nDigits, d, nBytes, privateKey.privateExponent);
  op.long2char(pDigits, p, pBytes, privateKey.prime1);
  op.long2char(pDigits, q, pBytes, privateKey.prime2);
  op.long2char(pDigits, dP, pBytes, privateKey.primeExponent1);
  op.long2char(pDigits, dQ, pBytes, privateKey.primeExponent2);
  op.long2char(pDigits, qInv, pBytes, privateKey.coefficient);
  return true;
}

Digit exponentOf(const R_RSA_PROTO_KEY& proto) { return proto.useExponent65537 ? 65537u : 3u; }

}  // namespace

void RSA::GenerateKey(R_RSA_PROTO_KEY proto, RSAPrivateKey privateKey, RSAPublicKey publicKey) {
  if (!usableKeyBits(proto.bits)) return;
  BigNumOp op;
  GeneratePrime primes;
  const Count pDigits = static_cast<Count>(proto.bits / 64);
  BigNumScratch p(pDigits), q(pDigits);
  if (!p.ok() || !q.ok()) return;
  const Digit e = exponentOf(proto);
  primes.GenRsaPrime(p, q, pDigits, &e, 1);
  if (op.IsZero(p, pDigits) || op.IsZero(q, pDigits)) return;  // the generator failed
  deriveAndWrite(proto.bits, e, p, q, privateKey, publicKey);
}

// Needs only prime1 and prime2 on entry, with proto naming the exponent. Both primes are copied to
// scratch before anything is written, so the record can be overwritten in place; the two come back
// exchanged if prime2 was the larger.
void RSA::CompleteKey(R_RSA_PROTO_KEY proto, RSAPrivateKey* privateKey, RSAPublicKey* publicKey) {
  if (privateKey == nullptr || publicKey == nullptr || !usableKeyBits(proto.bits)) return;
  BigNumOp op;
  const Count pDigits = static_cast<Count>(proto.bits / 64);
  BigNumScratch p(pDigits), q(pDigits);
  if (!p.ok() || !q.ok()) return;
  op.char2long(pDigits * 4u, privateKey->prime1, pDigits, p);
  op.char2long(pDigits * 4u, privateKey->prime2, pDigits, q);
  deriveAndWrite(proto.bits, exponentOf(proto), p, q, *privateKey, *publicKey);
}

int RSA::Encrypt(R_RSA_PROTO_KEY proto, RSAPublicKey publicKey, char* input, unsigned short inputLength,
                 char* output, unsigned short outputLength) {
  const unsigned modulusBytes = proto.bits / 8u;
  // Rounds up to whole digits, so sizes that are no multiple of 32 work too: 1032 bits are 129
  // bytes and 33 digits. Fewer than 8 bits give no digits and are refused.
  const Count nDigits = static_cast<Count>((modulusBytes + 3u) / 4u);
  if (nDigits == 0 || inputLength > nDigits * 4u) return -1;

  BigNumOp op;
  BigNumScratch e(nDigits), n(nDigits), m(nDigits), c(nDigits);
  if (!e.ok() || !n.ok() || !m.ok() || !c.ok()) return -1;
  op.char2long(4, publicKey.exponent, 1, e);
  op.char2long(modulusBytes, publicKey.modulus, nDigits, n);
  op.char2long(inputLength, bytesOf(input), nDigits, m);
  // A number at or above the modulus would come back reduced, not as it went in.
  if (op.Compare(m, n, nDigits) >= 0) return -1;

  op.ModExp(c, m, e, 1, n, nDigits);
  op.long2char(nDigits, c, outputLength, bytesOf(output));
  return 0;
}

int RSA::Decrypt(R_RSA_PROTO_KEY proto, RSAPrivateKey privateKey, char* input, unsigned short inputLength,
                 char* output, unsigned short outputLength) {
  if (!usableKeyBits(proto.bits)) return -1;
  const Count nDigits = static_cast<Count>(proto.bits / 32);
  const Count pDigits = static_cast<Count>(proto.bits / 64);
  if (inputLength > nDigits * 4u) return -1;

  BigNumOp op;
  BigNumScratch c(nDigits), n(nDigits), m(nDigits), p(pDigits), q(pDigits), dP(pDigits), dQ(pDigits),
      qInv(pDigits), cP(pDigits), cQ(pDigits), mP(pDigits), mQ(pDigits), t(pDigits), mQWide(nDigits);
  if (!c.ok() || !n.ok() || !m.ok() || !p.ok() || !q.ok() || !dP.ok() || !dQ.ok() || !qInv.ok() || !cP.ok() ||
      !cQ.ok() || !mP.ok() || !mQ.ok() || !t.ok() || !mQWide.ok()) {
    return -1;
  }
  const unsigned pBytes = pDigits * 4u;
  op.char2long(pBytes, privateKey.prime1, pDigits, p);
  op.char2long(pBytes, privateKey.prime2, pDigits, q);
  op.char2long(pBytes, privateKey.primeExponent1, pDigits, dP);
  op.char2long(pBytes, privateKey.primeExponent2, pDigits, dQ);
  op.char2long(pBytes, privateKey.coefficient, pDigits, qInv);
  op.char2long(inputLength, bytesOf(input), nDigits, c);
  // The private record is read for no modulus, so it is rebuilt from the primes for the range
  // check.
  op.MulBigNum(n, p, q, pDigits);
  if (op.Compare(c, n, nDigits) >= 0) return -1;

  // Two half-width powers replace one of full width. With the example key and c = 13: cP = 2, cQ =
  // 3, mP = 2^7 mod 11 = 7, mQ = 3^3 mod 5 = 2.
  op.Mod(cP, c, nDigits, p, pDigits);
  op.Mod(cQ, c, nDigits, q, pDigits);
  op.ModExp(mP, cP, dP, pDigits, p, pDigits);
  op.ModExp(mQ, cQ, dQ, pDigits, q, pDigits);

  if (op.Compare(mP, mQ, pDigits) >= 0) {
    op.Sub(t, mP, mQ, pDigits);
  } else {
    // Digits are unsigned, so the difference is taken the other way round and subtracted from p.
    // As mQ < q < p, the result stays positive: mP = 2, mQ = 3 gives 11 - 1 = 10.
    op.Sub(t, mQ, mP, pDigits);
    op.Sub(t, p, t, pDigits);
  }
  // Joins the halves as m = mQ + q * ((mP - mQ) * qInv mod p). For mP = 7, mQ = 2: 5 * 9 mod 11 =
  // 1, so m = 1 * 5 + 2 = 7, and 7^3 mod 55 is indeed 13.
  op.ModMul(t, t, qInv, p, pDigits);
  op.MulBigNum(m, t, q, pDigits);
  // Widened because Add works on nDigits; the upper half has to be zero from the start.
  op.Copy(mQWide, mQ, pDigits);
  op.Add(m, m, mQWide, nDigits);

  op.long2char(nDigits, m, outputLength, bytesOf(output));
  return 0;
}

/*
 * Searches for primes by drawing a random odd number and adding 4 until it passes the tests. Cheap
 * trial division comes before the costly Fermat test, and RSA candidates must also have candidate
 * - 1 coprime to e. Words are stored least significant first. The generators return nothing, so a
 * caller gets no report when scratch memory runs out.
 */
#include "GeneratePrime.h"

#include <new>

#include "BigNumScratch.h"
#include "KeyRandom.h"

const unsigned char SMALL_PRIMES[53] = {
    3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,
    71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157,
    163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251};

namespace {

// A candidate passes when no small prime divides it, it passes the Fermat
// test and gcd(candidate - 1, e) = 1. -1: scratch could not be allocated.
int rsaCandidateState(GeneratePrime& gen, BigNumOp& op, const BigNumOp::Digit* candidate,
                      const BigNumOp::Digit* e, BigNumOp::Count digits) {
  if (!gen.TestSmallPrime(candidate, digits)) return 0;
  const int fermat = gen.FermatTest(candidate, digits);
  if (fermat < 0) return -1;
  if (fermat != 0) return 0;
  BigNumScratch minusOne(digits), divisor(digits);
  if (!minusOne.ok() || !divisor.ok()) return -1;
  // e must be invertible modulo prime - 1 for a private exponent to exist, which holds only when
  // the gcd is 1.
  op.Copy(minusOne, candidate, digits);
  op.DEC(minusOne, digits);
  op.gcd(divisor, minusOne, e, digits);
  return (op.SigLen(divisor, digits) == 1 && divisor[0] == 1) ? 1 : 0;
}

}  // namespace

void GeneratePrime::GenRsaPrime(Digit* p, Digit* q, Count digits, const Digit* e, Count eDigits) {
  BigNumOp op;
  BigNumScratch eWide(digits), candidate(digits), four(digits);
  const unsigned byteCount = 4u * digits;
  unsigned char* bytes = new (std::nothrow) unsigned char[byteCount ? byteCount : 1];
  if (!eWide.ok() || !candidate.ok() || !four.ok() || bytes == nullptr || digits == 0) {
    delete[] bytes;
    return;
  }
  // e is widened because gcd takes both operands at the same length.
  op.Copy(eWide, e, eDigits < digits ? eDigits : digits);
  four[0] = 4;

  Digit* out[2] = {p, q};
  bool ok = true;
  for (int k = 0; k < 2 && ok; ++k) {
    if (!keyRandomBytes(bytes, byteCount)) {
      ok = false;
      break;
    }
    // With the top two bits set, each prime is at least 0.75 * 2^(32 * digits), so the product of
    // two is at least 0.5625 * 2^(64 * digits) and has the full bit length.
    bytes[0] |= 0xC0;
    bytes[byteCount - 1] |= 0x01;
    op.char2long(byteCount, bytes, digits, candidate);
    for (;;) {
      const int state = rsaCandidateState(*this, op, candidate, eWide, digits);
      if (state < 0) {
        ok = false;
        break;
      }
      if (state == 1) break;
      // Adding 4 keeps the two lowest bits, so the candidate stays odd.
      op.Add(candidate, candidate, four, digits);
    }
    if (ok) op.Copy(out[k], candidate, digits);
  }
  // The drawn bytes lie close to the prime itself, so they are wiped before the memory is freed.
  secureWipe(bytes, byteCount);
  delete[] bytes;
}

bool GeneratePrime::TestSmallPrime(const Digit* a, Count digits) {
  if (a == nullptr) return false;
  // The remainder by a product of several small primes that fits one word,
  // then by each of those primes: the same answer as one division per prime
  // with a quarter of the long divisions.
  const size_t count = sizeof(SMALL_PRIMES);
  // The first group is 3 * 5 * ... * 29 = 3234846615; a further factor 31 would pass 32 bits.
  // Keeping the product within 32 bits keeps rest below 2^32, so rest << 32 fits in 64 bits.
  for (size_t i = 0; i < count;) {
    uint64_t product = 1;
    size_t end = i;
    while (end < count && product * SMALL_PRIMES[end] <= 0xFFFFFFFFu) product *= SMALL_PRIMES[end++];
    uint64_t rest = 0;
    for (Count k = digits; k > 0; --k) rest = ((rest << 32) | a[k - 1]) % product;
    for (; i < end; ++i) {
      if (rest % SMALL_PRIMES[i] == 0) return false;
    }
  }
  return true;
}

int GeneratePrime::FermatTest(const Digit* a, Count digits) {
  BigNumOp op;
  BigNumScratch two(digits), u(digits);
  if (!two.ok() || !u.ok() || digits == 0) return -1;
  two[0] = 2;
  op.ModExp(u, two, a, digits, a, digits);
  // 1, not the comparison's sign, for a composite: -1 is kept for "no memory".
  return op.Compare(two, u, digits) == 0 ? 0 : 1;
}

void GeneratePrime::GenPrime(Digit* a, Count digits) {
  if (digits == 0) return;
  BigNumOp op;
  BigNumScratch candidate(digits), four(digits);
  if (!candidate.ok() || !four.ok()) return;
  GenerateRandom(reinterpret_cast<unsigned char*>(candidate.get()), 4u * digits);
  candidate[0] |= 1u;
  // Only the top bit is forced here, which fixes the length at 32 * digits bits.
  candidate[digits - 1] |= 0x80000000u;
  four[0] = 4;
  for (;;) {
    if (TestSmallPrime(candidate, digits)) {
      const int fermat = FermatTest(candidate, digits);
      if (fermat < 0) return;
      if (fermat == 0) break;
    }
    op.Add(candidate, candidate, four, digits);
  }
  op.Copy(a, candidate, digits);
}

void GeneratePrime::GenerateRandom(unsigned char* bytes, unsigned len) {
  keyRandomBytes(bytes, len);
}

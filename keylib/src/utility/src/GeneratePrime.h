#ifndef TUVK_GENERATEPRIME_H
#define TUVK_GENERATEPRIME_H

#include "BigNumOp.h"

// Prime search for the key library's RSA keys: random odd candidates, trial
// division by the odd primes below 256 and one Fermat test to base 2.
class GeneratePrime {
 public:
  typedef BigNumOp::Digit Digit;
  typedef BigNumOp::Count Count;

  // p and q: digits words each, 32 * digits bits with the top two bits set,
  // gcd(prime - 1, e) = 1. e has eDigits words (eDigits <= digits).
  void GenRsaPrime(Digit* p, Digit* q, Count digits, const Digit* e, Count eDigits);
  bool TestSmallPrime(const Digit* a, Count digits);
  // 0 when 2^a mod a = 2; -1 when scratch cannot be allocated.
  int FermatTest(const Digit* a, Count digits);
  void GenPrime(Digit* a, Count digits);
  void GenerateRandom(unsigned char* bytes, unsigned len);
};

// The odd primes from 3 to 251.
extern const unsigned char SMALL_PRIMES[53];

#endif

#ifndef TUVK_BIGNUMOP_H
#define TUVK_BIGNUMOP_H

#include <cstdint>

// Multi-precision arithmetic on natural numbers for the key library's RSA.
// A number is an array of 32-bit words, least significant word first; every
// operation gets the word counts of its operands, and the caller owns and
// sizes every array. Scratch space comes zero-filled from the heap and is
// wiped and freed before an operation returns; when it cannot be allocated
// the operation leaves its result unwritten.
class BigNumOp {
 public:
  typedef uint32_t Digit;
  typedef uint16_t Count;

  void SetZero(Digit* a, Count n);
  int IsZero(const Digit* a, Count n);
  unsigned SigBitsLen(Digit w);
  Count SigLen(const Digit* a, Count n);
  void Copy(Digit* a, const Digit* b, Count n);

  Digit Add(Digit* a, const Digit* b, const Digit* c, Count n);
  Digit Sub(Digit* a, const Digit* b, const Digit* c, Count n);
  void INC(Digit* a, Count n);
  void DEC(Digit* a, Count n);
  int Compare(const Digit* a, const Digit* b, Count n);
  Digit LeftShift(Digit* a, const Digit* b, unsigned bits, Count n);
  Digit RightShift(Digit* a, const Digit* b, unsigned bits, Count n);
  void Xor(Digit* a, const Digit* b, Count n);

  void Mul(Digit* out, Digit b, Digit c);
  Digit AddMul(Digit* a, const Digit* b, Digit c, const Digit* d, Count n);
  Digit SubMul(Digit* a, const Digit* b, Digit c, const Digit* d, Count n);
  void MulBigNum(Digit* a, const Digit* b, const Digit* c, Count n);
  void Div(Digit* out, const Digit* b, Digit c);
  void DivBigNum(Digit* q, Digit* r, const Digit* c, Count cDigits, const Digit* d, Count dDigits);
  void Mod(Digit* a, const Digit* b, Count bDigits, const Digit* c, Count cDigits);

  void ModMul(Digit* a, const Digit* b, const Digit* c, const Digit* d, Count n);
  void ModExp(Digit* a, const Digit* b, const Digit* c, Count cDigits, const Digit* d, Count dDigits);
  void ModInv(Digit* a, const Digit* b, const Digit* c, Count n);
  void gcd(Digit* a, const Digit* b, const Digit* c, Count n);

  void char2long(unsigned len, const unsigned char* bytes, Count n, Digit* a);
  void long2char(Count n, const Digit* a, unsigned len, unsigned char* bytes);
  void AddChar(unsigned char* bytes, unsigned len, unsigned char value);

 private:
  // The two-bit window exponentiation with a plain product-then-divide step;
  // ModExp uses it for even moduli (odd moduli take the Montgomery form).
  void ModExpPlain(Digit* a, const Digit* b, const Digit* c, Count cDigits, const Digit* d, Count dDigits);
};

#endif

/*
 * Arithmetic on unsigned big numbers held as arrays of 32-bit digits, lowest digit first, with
 * sizes passed in digits by the caller. Simple carry and borrow loops form the base; MulBigNum()
 * and DivBigNum() build on them, Mod() and ModMul() on those two, and exponentiation, inverse and
 * gcd on top. Larger routines work in BigNumScratch buffers, and if one cannot be had they return
 * with the output unwritten and no error reported. char2long() and long2char() convert from and to
 * big-endian bytes.
 */
#include "BigNumOp.h"

#include "BigNumScratch.h"
#include "MontgomeryExp.h"

typedef BigNumOp::Digit Digit;
typedef BigNumOp::Count Count;

void BigNumOp::SetZero(Digit* a, Count n) {
  for (Count i = 0; i < n; ++i) a[i] = 0;
}

int BigNumOp::IsZero(const Digit* a, Count n) {
  for (Count i = 0; i < n; ++i) {
    if (a[i] != 0) return 0;
  }
  return 1;
}

unsigned BigNumOp::SigBitsLen(Digit w) {
  unsigned bits = 0;
  while (w != 0) {
    ++bits;
    w >>= 1;
  }
  return bits;
}

// Number of digits without leading zeros, 0 for the value zero.
Count BigNumOp::SigLen(const Digit* a, Count n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

void BigNumOp::Copy(Digit* a, const Digit* b, Count n) {
  for (Count i = 0; i < n; ++i) a[i] = b[i];
}

// Returns the carry out of the top digit, 0 or 1. `a` may be the same array as b or c, since both
// digits are read before a[i] is written.
Digit BigNumOp::Add(Digit* a, const Digit* b, const Digit* c, Count n) {
  uint64_t carry = 0;
  for (Count i = 0; i < n; ++i) {
    const uint64_t sum = static_cast<uint64_t>(b[i]) + c[i] + carry;
    a[i] = static_cast<Digit>(sum);
    carry = sum >> 32;
  }
  return static_cast<Digit>(carry);
}

Digit BigNumOp::Sub(Digit* a, const Digit* b, const Digit* c, Count n) {
  Digit borrow = 0;
  for (Count i = 0; i < n; ++i) {
    const uint64_t diff = static_cast<uint64_t>(b[i]) - c[i] - borrow;
    a[i] = static_cast<Digit>(diff);
    // A negative difference wraps in 64 bits and sets bit 32: 0 - 1 leaves the digit 0xFFFFFFFF
    // and a borrow of 1.
    borrow = static_cast<Digit>((diff >> 32) & 1);
  }
  return borrow;
}

// Goes on to the next digit just when this one wrapped to zero. If all digits wrap, the number
// becomes zero and the carry is lost.
void BigNumOp::INC(Digit* a, Count n) {
  for (Count i = 0; i < n; ++i) {
    if (++a[i] != 0) return;
  }
}

void BigNumOp::DEC(Digit* a, Count n) {
  for (Count i = 0; i < n; ++i) {
    // Tests the digit before the decrement: a zero has to borrow from the next one, so {0, 1}
    // becomes {0xFFFFFFFF, 0}.
    if (a[i]-- != 0) return;
  }
}

int BigNumOp::Compare(const Digit* a, const Digit* b, Count n) {
  for (Count i = n; i > 0; --i) {
    if (a[i - 1] > b[i - 1]) return 1;
    if (a[i - 1] < b[i - 1]) return -1;
  }
  return 0;
}

// Returns the bits pushed out at the top: 0xF0000001 shifted by 4 leaves 0x00000010 and returns
// 0xF. With 32 bits or more it returns 0 and does not write `a`.
Digit BigNumOp::LeftShift(Digit* a, const Digit* b, unsigned bits, Count n) {
  if (bits >= 32) return 0;
  Digit carry = 0;
  for (Count i = 0; i < n; ++i) {
    const Digit w = b[i];
    a[i] = (w << bits) | carry;
    // Zero bits is a case of its own, because shifting a 32-bit digit by 32 is undefined.
    carry = bits ? (w >> (32 - bits)) : 0;
  }
  return carry;
}

Digit BigNumOp::RightShift(Digit* a, const Digit* b, unsigned bits, Count n) {
  if (bits >= 32) return 0;
  Digit carry = 0;
  // Runs from the top digit down, as the bits dropped from one digit enter the top of the next
  // lower one.
  for (Count i = n; i > 0; --i) {
    const Digit w = b[i - 1];
    a[i - 1] = (w >> bits) | carry;
    carry = bits ? (w << (32 - bits)) : 0;
  }
  return carry;
}

void BigNumOp::Xor(Digit* a, const Digit* b, Count n) {
  for (Count i = 0; i < n; ++i) a[i] ^= b[i];
}

void BigNumOp::Mul(Digit* out, Digit b, Digit c) {
  const uint64_t product = static_cast<uint64_t>(b) * c;
  out[0] = static_cast<Digit>(product);
  out[1] = static_cast<Digit>(product >> 32);
}

Digit BigNumOp::AddMul(Digit* a, const Digit* b, Digit c, const Digit* d, Count n) {
  // Returns without writing `a`, which is right when a and b are the same array, as in the calls
  // from this code. SubMul() has the same condition.
  if (c == 0) return 0;
  uint64_t carry = 0;
  for (Count i = 0; i < n; ++i) {
    // Cannot overflow: the largest product plus two full digits is exactly 2^64 - 1.
    const uint64_t t = static_cast<uint64_t>(c) * d[i] + b[i] + carry;
    a[i] = static_cast<Digit>(t);
    carry = t >> 32;
  }
  return static_cast<Digit>(carry);
}

Digit BigNumOp::SubMul(Digit* a, const Digit* b, Digit c, const Digit* d, Count n) {
  if (c == 0) return 0;
  uint64_t borrow = 0;
  for (Count i = 0; i < n; ++i) {
    const uint64_t product = static_cast<uint64_t>(c) * d[i] + borrow;
    const Digit low = static_cast<Digit>(product);
    borrow = product >> 32;
    // The high half of the product and the borrow of the low half move on together: 0 - 1 * 1
    // leaves 0xFFFFFFFF with a borrow of 1.
    if (b[i] < low) ++borrow;
    a[i] = b[i] - low;
  }
  return static_cast<Digit>(borrow);
}

// Schoolbook multiplication; `a` needs 2n digits. The sum is built in t, so `a` may overlap b or
// c. t has to start as zeros, since AddMul() adds to what is there.
void BigNumOp::MulBigNum(Digit* a, const Digit* b, const Digit* c, Count n) {
  BigNumScratch t(2u * n);
  if (!t.ok()) return;
  const Count bLen = SigLen(b, n);
  const Count cLen = SigLen(c, n);
  for (Count i = 0; i < bLen; ++i) t[i + cLen] += AddMul(t + i, t + i, b[i], c, cLen);
  for (unsigned i = 0; i < 2u * n; ++i) a[i] = t[i];
}

// Divides the two digits b[1]:b[0] by c. The quotient is cut to one digit, so b[1] must be below
// c, and c must not be zero.
void BigNumOp::Div(Digit* out, const Digit* b, Digit c) {
  const uint64_t dividend = (static_cast<uint64_t>(b[1]) << 32) | b[0];
  *out = static_cast<Digit>(dividend / c);
}

// Long division, q = c / d and r = c mod d, with cDigits digits in q and dDigits in r. Inputs are
// copied before the outputs are written, so these may overlap them, but q and r must be separate.
// A zero divisor leaves both unwritten. Example 7 / 2: shift 30 gives cc = 1:C0000000 and dn =
// 80000000, the estimate is 3, 40000000 remains, and shifting back yields remainder 1.
void BigNumOp::DivBigNum(Digit* q, Digit* r, const Digit* c, Count cDigits, const Digit* d, Count dDigits) {
  const Count dd = SigLen(d, dDigits);
  if (dd == 0) return;

  BigNumScratch cc(cDigits + 1u);
  BigNumScratch dn(dd);
  if (!cc.ok() || !dn.ok()) return;

  // Moves the divisor's top bit to bit 31, which keeps the quotient estimates close. A top digit
  // of 5 has 3 bits, so shift is 29 and the digit becomes 0xA0000000. cc has one extra digit for
  // the bits this pushes out.
  const unsigned shift = 32 - SigBitsLen(d[dd - 1]);
  cc[cDigits] = LeftShift(cc, c, shift, cDigits);
  LeftShift(dn, d, shift, dd);
  const Digit t = dn[dd - 1];

  SetZero(q, cDigits);
  for (int i = static_cast<int>(cDigits) - dd; i >= 0; --i) {
    Digit ai;
    // t + 1 would wrap to zero here; dividing by 2^32 amounts to taking the upper digit.
    if (t == 0xFFFFFFFFu) {
      ai = cc[i + dd];
    } else {
      Div(&ai, cc + i + dd - 1, t + 1);
    }
    cc[i + dd] -= SubMul(cc + i, cc + i, ai, dn, dd);
    // Dividing by t + 1 can make the estimate too small but not too large, so the correction just
    // adds further subtractions.
    while (cc[i + dd] != 0 || Compare(cc + i, dn, dd) >= 0) {
      ++ai;
      cc[i + dd] -= Sub(cc + i, cc + i, dn, dd);
    }
    q[i] = ai;
  }

  SetZero(r, dDigits);
  RightShift(r, cc, shift, dd);
}

void BigNumOp::Mod(Digit* a, const Digit* b, Count bDigits, const Digit* c, Count cDigits) {
  if (bDigits < cDigits) {
    Copy(a, b, bDigits);
    SetZero(a + bDigits, cDigits - bDigits);
    return;
  }
  // A value below the modulus is its own remainder, so scratch and division are saved.
  if (bDigits == cDigits && Compare(b, c, cDigits) < 0) {
    Copy(a, b, cDigits);
    return;
  }
  BigNumScratch quotient(bDigits);
  if (!quotient.ok()) return;
  DivBigNum(quotient, a, b, bDigits, c, cDigits);
}

// The full product of 2n digits is formed before reduction, and `a` may be the same array as b, c
// or d.
void BigNumOp::ModMul(Digit* a, const Digit* b, const Digit* c, const Digit* d, Count n) {
  BigNumScratch t(2u * n);
  if (!t.ok()) return;
  MulBigNum(t, b, c, n);
  Mod(a, t, static_cast<Count>(2u * n), d, n);
}

void BigNumOp::ModExp(Digit* a, const Digit* b, const Digit* c, Count cDigits, const Digit* d, Count dDigits) {
  // Odd moduli (every RSA modulus, prime and prime candidate) take the
  // Montgomery form, which gives the same numbers faster.
  if (dDigits > 0 && (d[0] & 1u) != 0 && montgomeryModExp(*this, a, b, c, cDigits, d, dDigits)) return;
  // Serves even moduli and the cases where montgomeryModExp() returns 0.
  ModExpPlain(a, b, c, cDigits, d, dDigits);
}

// Takes the exponent two bits at a time from the top: square twice, then multiply by b, b^2 or
// b^3. Exponent 6 is 01 10, so t goes from b to b^4 and then to b^6. With a zero exponent the loop
// does not run and the result is 1.
void BigNumOp::ModExpPlain(Digit* a, const Digit* b, const Digit* c, Count cDigits, const Digit* d,
                           Count dDigits) {
  BigNumScratch powers(3u * dDigits);
  BigNumScratch t(dDigits);
  if (!powers.ok() || !t.ok()) return;
  Digit* bPower[3] = {powers.get(), powers.get() + dDigits, powers.get() + 2u * dDigits};

  Copy(bPower[0], b, dDigits);
  ModMul(bPower[1], bPower[0], b, d, dDigits);
  ModMul(bPower[2], bPower[1], b, d, dDigits);
  t[0] = 1;

  const Count cLen = SigLen(c, cDigits);
  for (int i = static_cast<int>(cLen) - 1; i >= 0; --i) {
    Digit word = c[i];
    unsigned bits = 32;
    if (i == static_cast<int>(cLen) - 1) {
      // Skips leading zero pairs of the top word, which SigLen() guarantees is not zero, so this
      // ends. For 65537 seven pairs drop out and 18 bits remain.
      while ((word >> 30) == 0) {
        word <<= 2;
        bits -= 2;
      }
    }
    for (unsigned j = 0; j < bits; j += 2, word <<= 2) {
      ModMul(t, t, t, d, dDigits);
      ModMul(t, t, t, d, dDigits);
      const unsigned s = word >> 30;
      if (s != 0) ModMul(t, t, bPower[s - 1], d, dDigits);
    }
  }
  Copy(a, t, dDigits);
}

// Extended Euclid with unsigned coefficients; `sign` tracks the alternating sign instead. b and c
// must share no factor, as the final gcd is not tested. For 3 mod 7 the quotients 0, 2, 3 leave
// uCoef 2 with a negative sign, so the result is 7 - 2 = 5, and 3 * 5 = 15 is 1 mod 7.
void BigNumOp::ModInv(Digit* a, const Digit* b, const Digit* c, Count n) {
  BigNumScratch q(n), tCoef(n), tRem(n), uCoef(n), vCoef(n), uRem(n), vRem(n), product(2u * n);
  if (!q.ok() || !tCoef.ok() || !tRem.ok() || !uCoef.ok() || !vCoef.ok() || !uRem.ok() || !vRem.ok() ||
      !product.ok()) {
    return;
  }
  uCoef[0] = 1;
  Copy(uRem, b, n);
  Copy(vRem, c, n);
  int sign = 1;
  while (!IsZero(vRem, n)) {
    DivBigNum(q, tRem, uRem, n, vRem, n);
    MulBigNum(product, q, vCoef, n);
    Add(tCoef, uCoef, product, n);
    Copy(uCoef, vCoef, n);
    Copy(vCoef, tCoef, n);
    Copy(uRem, vRem, n);
    Copy(vRem, tRem, n);
    sign = -sign;
  }
  if (sign < 0) {
    Sub(a, c, uCoef, n);
  } else {
    Copy(a, uCoef, n);
  }
}

// Euclid's algorithm: 12 and 18 go through (18, 12) and (12, 6) to (6, 0). If b is the smaller,
// the first round swaps the two; if c is zero, the result is b.
void BigNumOp::gcd(Digit* a, const Digit* b, const Digit* c, Count n) {
  BigNumScratch u(n), v(n), t(n);
  if (!u.ok() || !v.ok() || !t.ok()) return;
  Copy(u, b, n);
  Copy(v, c, n);
  while (!IsZero(v, n)) {
    Mod(t, u, n, v, n);
    Copy(u, v, n);
    Copy(v, t, n);
  }
  Copy(a, u, n);
}

// Fills digits from the last byte backwards: 01 02 03 04 05 gives {0x02030405, 0x01}. The first
// loop is bounded by len, not n, so `a` needs room for len / 4 digits, rounded up.
void BigNumOp::char2long(unsigned len, const unsigned char* bytes, Count n, Digit* a) {
  unsigned i = 0;
  int j = static_cast<int>(len) - 1;
  for (; j >= 0; ++i) {
    Digit w = 0;
    for (unsigned shift = 0; j >= 0 && shift < 32; --j, shift += 8) {
      w |= static_cast<Digit>(bytes[j]) << shift;
    }
    a[i] = w;
  }
  for (; i < n; ++i) a[i] = 0;
}

// Right-aligns the number in `bytes`: 0x00010001 gives 01 00 01 for len 3 and gets zeros in front
// for a larger len. High bytes that do not fit are dropped silently.
void BigNumOp::long2char(Count n, const Digit* a, unsigned len, unsigned char* bytes) {
  int j = static_cast<int>(len) - 1;
  for (Count i = 0; i < n && j >= 0; ++i) {
    const Digit w = a[i];
    for (unsigned shift = 0; j >= 0 && shift < 32; --j, shift += 8) {
      bytes[j] = static_cast<unsigned char>(w >> shift);
    }
  }
  for (; j >= 0; --j) bytes[j] = 0;
}

void BigNumOp::AddChar(unsigned char* bytes, unsigned len, unsigned char value) {
  if (len == 0) return;
  unsigned i = len - 1;
  bytes[i] = static_cast<unsigned char>(bytes[i] + value);
  // An unsigned sum below the added value means it wrapped: {01, FF} plus 2 leaves 01 in the last
  // byte, and the carry makes it {02, 01}.
  if (bytes[i] >= value) return;  // no wrap
  // Wrapped: carry one into the preceding bytes while they turn to zero.
  while (i > 0) {
    --i;
    bytes[i] = static_cast<unsigned char>(bytes[i] + 1);
    if (bytes[i] != 0) return;
  }
}

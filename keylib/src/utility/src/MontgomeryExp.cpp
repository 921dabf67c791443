#include "MontgomeryExp.h"

#include "BigNumScratch.h"

namespace {

typedef BigNumOp::Digit Digit;

// -d^-1 mod 2^32 for an odd d0 (Newton's iteration doubles the valid bits).
Digit negInverse(Digit d0) {
  Digit x = d0;  // correct to 3 bits for any odd d0
  for (int i = 0; i < 4; ++i) x *= 2u - d0 * x;
  return 0u - x;
}

// out = x * y * 2^(-32s) mod d over s words (x, y < d); t holds s + 2 words.
// out may be x or y.
void montMul(Digit* out, const Digit* x, const Digit* y, const Digit* d, unsigned s, Digit n0inv, Digit* t) {
  for (unsigned i = 0; i < s + 2; ++i) t[i] = 0;
  for (unsigned i = 0; i < s; ++i) {
    uint64_t carry = 0;
    const uint64_t yi = y[i];
    for (unsigned j = 0; j < s; ++j) {
      const uint64_t v = static_cast<uint64_t>(x[j]) * yi + t[j] + carry;
      t[j] = static_cast<Digit>(v);
      carry = v >> 32;
    }
    uint64_t v = static_cast<uint64_t>(t[s]) + carry;
    t[s] = static_cast<Digit>(v);
    t[s + 1] = static_cast<Digit>(v >> 32);

    const uint64_t m = static_cast<Digit>(t[0] * n0inv);
    carry = (static_cast<uint64_t>(d[0]) * m + t[0]) >> 32;
    for (unsigned j = 1; j < s; ++j) {
      v = static_cast<uint64_t>(d[j]) * m + t[j] + carry;
      t[j - 1] = static_cast<Digit>(v);
      carry = v >> 32;
    }
    v = static_cast<uint64_t>(t[s]) + carry;
    t[s - 1] = static_cast<Digit>(v);
    t[s] = t[s + 1] + static_cast<Digit>(v >> 32);
  }
  // t < 2d here; one subtraction brings it below d.
  bool geq = t[s] != 0;
  if (!geq) {
    geq = true;
    for (unsigned i = s; i > 0; --i) {
      if (t[i - 1] != d[i - 1]) {
        geq = t[i - 1] > d[i - 1];
        break;
      }
    }
  }
  if (geq) {
    Digit borrow = 0;
    for (unsigned i = 0; i < s; ++i) {
      const uint64_t diff = static_cast<uint64_t>(t[i]) - d[i] - borrow;
      out[i] = static_cast<Digit>(diff);
      borrow = static_cast<Digit>((diff >> 32) & 1);
    }
  } else {
    for (unsigned i = 0; i < s; ++i) out[i] = t[i];
  }
}

}  // namespace

bool montgomeryModExp(BigNumOp& op, Digit* a, const Digit* b, const Digit* c, BigNumOp::Count cDigits,
                      const Digit* d, BigNumOp::Count dDigits) {
  const BigNumOp::Count s = op.SigLen(d, dDigits);
  const BigNumOp::Count cLen = op.SigLen(c, cDigits);
  if (cLen == 0) {
    op.SetZero(a, dDigits);
    a[0] = 1;
    return true;
  }

  // Scratch: R^2 source (2s + 1), R^2, b mod d, b, b^2, b^3, t, one, product.
  BigNumScratch rSquareSource(2u * s + 1), rSquare(s), reduced(s), powers(3u * s), t(s), one(s), work(s + 2u);
  if (!rSquareSource.ok() || !rSquare.ok() || !reduced.ok() || !powers.ok() || !t.ok() || !one.ok() ||
      !work.ok()) {
    return false;
  }
  const Digit n0inv = negInverse(d[0]);
  rSquareSource[2u * s] = 1;
  op.Mod(rSquare, rSquareSource, static_cast<BigNumOp::Count>(2u * s + 1), d, s);
  if (dDigits > s) {
    op.Mod(reduced, b, dDigits, d, s);
  } else {
    op.Mod(reduced, b, s, d, s);
  }
  one[0] = 1;

  Digit* bPower[3] = {powers.get(), powers.get() + s, powers.get() + 2u * s};
  montMul(bPower[0], reduced, rSquare, d, s, n0inv, work);
  montMul(bPower[1], bPower[0], bPower[0], d, s, n0inv, work);
  montMul(bPower[2], bPower[1], bPower[0], d, s, n0inv, work);
  montMul(t, one, rSquare, d, s, n0inv, work);  // 1 in Montgomery form

  for (int i = static_cast<int>(cLen) - 1; i >= 0; --i) {
    Digit word = c[i];
    unsigned bits = 32;
    if (i == static_cast<int>(cLen) - 1) {
      while ((word >> 30) == 0) {
        word <<= 2;
        bits -= 2;
      }
    }
    for (unsigned j = 0; j < bits; j += 2, word <<= 2) {
      montMul(t, t, t, d, s, n0inv, work);
      montMul(t, t, t, d, s, n0inv, work);
      const unsigned sel = word >> 30;
      if (sel != 0) montMul(t, t, bPower[sel - 1], d, s, n0inv, work);
    }
  }
  montMul(t, t, one, d, s, n0inv, work);

  op.SetZero(a, dDigits);
  op.Copy(a, t, s);
  return true;
}

#include "MontgomeryExp.h"

#include <vector>

#include "BigNumScratch.h"
#include "SecureWipe.h"

#if defined(__SIZEOF_INT128__)

namespace {

typedef BigNumOp::Digit Digit;
typedef unsigned __int128 Wide;

// The exponent is taken four bits at a time with a table of 16 powers.
const unsigned kWindowBits = 4;
const unsigned kTableSize = 1u << kWindowBits;

// -d^-1 mod 2^64 for an odd d0 (Newton's iteration doubles the valid bits).
uint64_t negInverse(uint64_t d0) {
  uint64_t x = d0;  // correct to 3 bits for any odd d0
  for (int i = 0; i < 5; ++i) x *= 2u - d0 * x;
  return 0u - x;
}

// Montgomery arithmetic over L 64-bit limbs; R = 2^(64 L).
class Montgomery {
 public:
  Montgomery(const uint64_t* d, unsigned limbs) : d_(d), l_(limbs), n0inv_(negInverse(d[0])), t_(2 * limbs + 2) {}
  ~Montgomery() { secureWipe(t_.data(), t_.size() * sizeof(uint64_t)); }

  // out = x * y / R mod d (x, y < d); out may be x or y. Each step adds
  // x * y[i] and the multiple of d that clears the low limb in one pass.
  void mul(uint64_t* out, const uint64_t* x, const uint64_t* y) {
    uint64_t* t = t_.data();
    for (unsigned i = 0; i <= l_; ++i) t[i] = 0;
    for (unsigned i = 0; i < l_; ++i) {
      const uint64_t yi = y[i];
      Wide v = static_cast<Wide>(x[0]) * yi + t[0];
      uint64_t carry = static_cast<uint64_t>(v >> 64);
      const uint64_t low = static_cast<uint64_t>(v);
      const uint64_t m = low * n0inv_;
      Wide w = static_cast<Wide>(m) * d_[0] + low;
      uint64_t reduceCarry = static_cast<uint64_t>(w >> 64);
      for (unsigned j = 1; j < l_; ++j) {
        v = static_cast<Wide>(x[j]) * yi + t[j] + carry;
        carry = static_cast<uint64_t>(v >> 64);
        w = static_cast<Wide>(m) * d_[j] + static_cast<uint64_t>(v) + reduceCarry;
        reduceCarry = static_cast<uint64_t>(w >> 64);
        t[j - 1] = static_cast<uint64_t>(w);
      }
      v = static_cast<Wide>(t[l_]) + carry + reduceCarry;
      t[l_ - 1] = static_cast<uint64_t>(v);
      t[l_] = static_cast<uint64_t>(v >> 64);
    }
    finish(out, t + 0, t[l_]);
  }

  // out = x^2 / R mod d (x < d): the cross products once and doubled, then
  // the reduction word by word. out may be x.
  void square(uint64_t* out, const uint64_t* x) {
    uint64_t* t = t_.data();
    const unsigned n = 2 * l_;
    for (unsigned i = 0; i <= n; ++i) t[i] = 0;
    for (unsigned i = 0; i < l_; ++i) {
      uint64_t carry = 0;
      for (unsigned j = i + 1; j < l_; ++j) {
        const Wide v = static_cast<Wide>(x[i]) * x[j] + t[i + j] + carry;
        t[i + j] = static_cast<uint64_t>(v);
        carry = static_cast<uint64_t>(v >> 64);
      }
      t[i + l_] = carry;
    }
    t[n] = t[n - 1] >> 63;
    for (unsigned i = n - 1; i > 0; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
    t[0] <<= 1;
    uint64_t carry = 0;
    for (unsigned i = 0; i < l_; ++i) {
      Wide v = static_cast<Wide>(x[i]) * x[i] + t[2 * i] + carry;
      t[2 * i] = static_cast<uint64_t>(v);
      v = static_cast<Wide>(t[2 * i + 1]) + static_cast<uint64_t>(v >> 64);
      t[2 * i + 1] = static_cast<uint64_t>(v);
      carry = static_cast<uint64_t>(v >> 64);
    }
    t[n] += carry;

    // x^2 < R^2 fills the 2l limbs; the reduction's carries past limb i + l
    // gather in one word.
    uint64_t extra = 0;
    for (unsigned i = 0; i < l_; ++i) {
      const uint64_t m = t[i] * n0inv_;
      carry = 0;
      for (unsigned j = 0; j < l_; ++j) {
        const Wide v = static_cast<Wide>(m) * d_[j] + t[i + j] + carry;
        t[i + j] = static_cast<uint64_t>(v);
        carry = static_cast<uint64_t>(v >> 64);
      }
      const Wide v = static_cast<Wide>(t[i + l_]) + carry + extra;
      t[i + l_] = static_cast<uint64_t>(v);
      extra = static_cast<uint64_t>(v >> 64);
    }
    finish(out, t + l_, extra);
  }

 private:
  // out = value (l limbs plus a top limb, below 2d) reduced below d.
  void finish(uint64_t* out, const uint64_t* value, uint64_t top) {
    bool geq = top != 0;
    if (!geq) {
      geq = true;
      for (unsigned i = l_; i > 0; --i) {
        if (value[i - 1] != d_[i - 1]) {
          geq = value[i - 1] > d_[i - 1];
          break;
        }
      }
    }
    if (geq) {
      uint64_t borrow = 0;
      for (unsigned i = 0; i < l_; ++i) {
        const uint64_t a = value[i], b = d_[i];
        out[i] = a - b - borrow;
        borrow = (a < b || (a == b && borrow)) ? 1 : 0;
      }
    } else {
      for (unsigned i = 0; i < l_; ++i) out[i] = value[i];
    }
  }

  const uint64_t* d_;
  unsigned l_;
  uint64_t n0inv_;
  std::vector<uint64_t> t_;
};

void pack(uint64_t* limbs, unsigned l, const Digit* words, unsigned count) {
  for (unsigned i = 0; i < l; ++i) {
    const uint64_t lo = 2 * i < count ? words[2 * i] : 0;
    const uint64_t hi = 2 * i + 1 < count ? words[2 * i + 1] : 0;
    limbs[i] = lo | (hi << 32);
  }
}

void unpack(Digit* words, unsigned count, const uint64_t* limbs) {
  for (unsigned i = 0; i < count; ++i) words[i] = static_cast<Digit>(limbs[i / 2] >> (32 * (i % 2)));
}

// Four exponent bits starting at bit position pos (counted from bit 0).
unsigned window(const Digit* c, unsigned pos) {
  return (c[pos / 32] >> (pos % 32)) & (kTableSize - 1);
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
  const unsigned l = (s + 1u) / 2u;  // 64-bit limbs
  const unsigned words = 2u * l;     // s rounded up to whole limbs

  // R^2 mod d with R = 2^(64 l), and b mod d, in 32-bit words first.
  BigNumScratch rSquareSource(2u * words + 1), rSquareWords(s), reducedWords(s);
  std::vector<uint64_t> limbs((kTableSize + 4u) * l);
  if (!rSquareSource.ok() || !rSquareWords.ok() || !reducedWords.ok()) return false;
  rSquareSource[2u * words] = 1;
  op.Mod(rSquareWords, rSquareSource, static_cast<BigNumOp::Count>(2u * words + 1), d, s);
  op.Mod(reducedWords, b, dDigits > s ? dDigits : s, d, s);

  uint64_t* dl = limbs.data();
  uint64_t* rSquare = dl + l;
  uint64_t* t = rSquare + l;
  uint64_t* one = t + l;
  uint64_t* table = one + l;  // b^0 .. b^15 in Montgomery form
  pack(dl, l, d, s);
  pack(rSquare, l, rSquareWords, s);
  pack(one, l, nullptr, 0);
  one[0] = 1;
  Montgomery mont(dl, l);

  pack(table + l, l, reducedWords, s);
  mont.mul(table + l, table + l, rSquare);  // b
  mont.mul(table, one, rSquare);            // 1
  for (unsigned i = 2; i < kTableSize; ++i) mont.mul(table + i * l, table + (i - 1) * l, table + l);

  // Fixed four-bit windows from the top; the top window starts the product.
  const unsigned bits = (cLen - 1u) * 32u + op.SigBitsLen(c[cLen - 1]);
  unsigned pos = ((bits + kWindowBits - 1) / kWindowBits) * kWindowBits;
  // Bits above the exponent's array read as zero: the top window may overhang.
  BigNumScratch cPadded(cLen + 1u);
  if (!cPadded.ok()) return false;
  op.Copy(cPadded, c, cLen);
  pos -= kWindowBits;
  const unsigned top = window(cPadded, pos);
  for (unsigned i = 0; i < l; ++i) t[i] = table[top * l + i];
  while (pos > 0) {
    pos -= kWindowBits;
    for (unsigned k = 0; k < kWindowBits; ++k) mont.square(t, t);
    const unsigned w = window(cPadded, pos);
    if (w != 0) mont.mul(t, t, table + w * l);
  }
  mont.mul(t, t, one);

  op.SetZero(a, dDigits);
  unpack(a, s, t);
  secureWipe(limbs.data(), limbs.size() * sizeof(uint64_t));
  return true;
}

#else

bool montgomeryModExp(BigNumOp&, BigNumOp::Digit*, const BigNumOp::Digit*, const BigNumOp::Digit*, BigNumOp::Count,
                      const BigNumOp::Digit*, BigNumOp::Count) {
  return false;  // no 128-bit products here: the caller takes the plain form
}

#endif

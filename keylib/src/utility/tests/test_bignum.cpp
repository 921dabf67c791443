// Big-number arithmetic and the prime search, checked on fixed cases and
// against libcrypto's BIGNUM on random operands.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BigNumOp.h"
#include "GeneratePrime.h"

namespace {

// A number as 32-bit words, least significant word first: {5, 7} stands for 7 * 2^32 + 5.
typedef std::vector<uint32_t> Words;

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
// Owns a BIGNUM and frees it at scope exit, which matters because a failing ASSERT returns from
// the middle of a test.
typedef std::unique_ptr<BIGNUM, BnFree> Bn;

struct CtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// Splits words with shifts instead of copying memory, so the little-endian byte string comes out
// the same on any host. Passing nullptr makes libcrypto allocate the result, which the returned
// pointer then owns.
Bn toBn(const Words& w) {
  std::vector<unsigned char> le;
  for (uint32_t x : w) {
    for (int i = 0; i < 4; ++i) le.push_back(static_cast<unsigned char>(x >> (8 * i)));
  }
  return Bn(BN_lebin2bn(le.data(), static_cast<int>(le.size()), nullptr));
}

// The reverse of toBn, padded with zero words up to n. A value that needs more than 4 * n bytes
// makes the conversion return -1, which the expectation reports.
Words fromBn(const BIGNUM* b, size_t n) {
  std::vector<unsigned char> le(4 * n);
  EXPECT_GT(BN_bn2lebinpad(b, le.data(), static_cast<int>(le.size())), -1);
  Words w(n);
  for (size_t i = 0; i < n; ++i) {
    // The top byte is widened to unsigned before its shift; as a promoted int, a byte of 80 or
    // more shifted by 24 would not fit. The lower three shifts stay in range.
    w[i] = le[4 * i] | (le[4 * i + 1] << 8) | (le[4 * i + 2] << 16) | (static_cast<uint32_t>(le[4 * i + 3]) << 24);
  }
  return w;
}

// The operands differ on every run, so the comparisons in the division and exponentiation tests
// print them through hexOf to make a failure reproducible.
Words randomWords(size_t n) {
  Words w(n);
  RAND_bytes(reinterpret_cast<unsigned char*>(w.data()), static_cast<int>(4 * n));
  return w;
}

// The text from BN_bn2hex belongs to libcrypto's allocator. It is copied into a std::string first
// and then released with OPENSSL_free.
std::string hexOf(const Words& w) {
  Bn b = toBn(w);
  char* h = BN_bn2hex(b.get());
  std::string s(h);
  OPENSSL_free(h);
  return s;
}

std::unique_ptr<BN_CTX, CtxFree> newCtx() { return std::unique_ptr<BN_CTX, CtxFree>(BN_CTX_new()); }

}  // namespace

TEST(BigNumWords, CompareAddSubAndShiftsOnFixedCases) {
  BigNumOp op;
  // The fourth row shows that the high word decides: {0xFFFFFFFF, 1} is below {0, 2} although its
  // low word is larger.
  struct Case {
    Words a, b;
    int compare;
  } compares[] = {
      {{5, 7}, {5, 7}, 0},
      {{6, 7}, {5, 7}, 1},
      {{4, 7}, {5, 7}, -1},
      {{0xFFFFFFFF, 1}, {0, 2}, -1},
  };
  for (const Case& c : compares) EXPECT_EQ(op.Compare(c.a.data(), c.b.data(), 2), c.compare);

  uint32_t a = 0xFFFFFFFF, one = 1, out = 7;
  // Add returns the carry out of the top word and Sub the borrow, so the wrapped results 0 and
  // 0xFFFFFFFF both come with a 1.
  EXPECT_EQ(op.Add(&out, &a, &one, 1), 1u);
  EXPECT_EQ(out, 0u);
  uint32_t zero = 0;
  EXPECT_EQ(op.Sub(&out, &zero, &one, 1), 1u);
  EXPECT_EQ(out, 0xFFFFFFFFu);

  Words two = {0x80000001, 0x40000000}, shifted(2, 0xAAAAAAAA);
  // A shift by the full word width is refused: the result is 0 and the output is not written,
  // which the 0xAA fill makes visible. A shift by 0 is valid and copies the number.
  EXPECT_EQ(op.LeftShift(shifted.data(), two.data(), 32, 2), 0u);
  EXPECT_EQ(shifted, Words(2, 0xAAAAAAAA));  // untouched
  EXPECT_EQ(op.LeftShift(shifted.data(), two.data(), 0, 2), 0u);
  EXPECT_EQ(shifted, two);
  // Word 0 becomes 4 and hands 2 upwards. Word 1 becomes 0 plus that 2, and the bit pushed out of
  // it comes back as the return value 1.
  EXPECT_EQ(op.LeftShift(shifted.data(), two.data(), 2, 2), 1u);
  EXPECT_EQ(shifted, (Words{0x00000004, 0x00000002}));
  // Going right, the dropped bits come back at the top of the returned word: the lowest bit of
  // 0x80000001 returns as 0x80000000.
  EXPECT_EQ(op.RightShift(shifted.data(), two.data(), 1, 2), 0x80000000u);
  EXPECT_EQ(shifted, (Words{0x40000000, 0x20000000}));

  // Two full low words force the carry through both of them into the third. DEC then borrows along
  // the same path and restores the value, which the SigLen check below uses again.
  Words wrap = {0xFFFFFFFF, 0xFFFFFFFF, 3};
  op.INC(wrap.data(), 3);
  EXPECT_EQ(wrap, (Words{0, 0, 4}));
  op.DEC(wrap.data(), 3);
  EXPECT_EQ(wrap, (Words{0xFFFFFFFF, 0xFFFFFFFF, 3}));

  // Bit length of a single word, with 0 for zero and 32 when the top bit is set. SigLen does the
  // same in words, so an all-zero array has length 0.
  EXPECT_EQ(op.SigBitsLen(0), 0u);
  EXPECT_EQ(op.SigBitsLen(0x80000000u), 32u);
  EXPECT_EQ(op.SigLen(wrap.data(), 3), 3);
  Words zeros(4, 0);
  EXPECT_EQ(op.SigLen(zeros.data(), 4), 0);
  EXPECT_EQ(op.IsZero(zeros.data(), 4), 1);
}

TEST(BigNumWords, ByteConversions) {
  BigNumOp op;
  const unsigned char five[] = {1, 2, 3, 4, 5};
  Words a(2, 0xDEADBEEF);
  // The bytes are big-endian and the words are little-endian, so the last four bytes, 02 03 04 05,
  // fill word 0 and the leftover 01 goes to word 1.
  op.char2long(5, five, 2, a.data());
  EXPECT_EQ(a, (Words{0x02030405, 0x01}));

  // Spare high words must be written as zero; the 0xDEADBEEF fill would show through if they were
  // skipped.
  Words wide(4, 0xDEADBEEF);
  op.char2long(5, five, 4, wide.data());
  EXPECT_EQ(wide, (Words{0x02030405, 0x01, 0, 0}));

  struct Case {
    Words words;
    unsigned len;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {{0x02030405, 0x01}, 8, {0, 0, 0, 1, 2, 3, 4, 5}},
      {{0x01020304}, 6, {0, 0, 1, 2, 3, 4}},
      {{0x01020304, 0x0A0B0C0D}, 3, {2, 3, 4}},  // high words that do not fit drop
  };
  for (const Case& c : cases) {
    // The 0xEE fill reveals any byte that long2char fails to write, including the leading zeros
    // when the output is longer than the number.
    std::vector<unsigned char> out(c.len, 0xEE);
    op.long2char(static_cast<BigNumOp::Count>(c.words.size()), c.words.data(), c.len, out.data());
    EXPECT_EQ(out, c.bytes);
  }
}

// The last byte is the least significant. 00 FF plus 02 gives 01 01, and a carry out of the first
// byte is dropped, so FF FF plus 01 becomes 00 00.
TEST(BigNumWords, AddCharCarriesIntoEarlierBytes) {
  BigNumOp op;
  struct Case {
    std::vector<unsigned char> in;
    unsigned char value;
    std::vector<unsigned char> out;
  } cases[] = {
      {{0x00, 0x10}, 0x05, {0x00, 0x15}},
      {{0x00, 0xFF}, 0x01, {0x01, 0x00}},
      {{0x01, 0xFF, 0xFF}, 0x01, {0x02, 0x00, 0x00}},
      {{0x00, 0xFF}, 0x02, {0x01, 0x01}},
      {{0xFF, 0xFF}, 0x01, {0x00, 0x00}},
  };
  for (Case& c : cases) {
    op.AddChar(c.in.data(), static_cast<unsigned>(c.in.size()), c.value);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(BigNumArithmetic, DivisionEdgeCases) {
  BigNumOp op;
  // A dividend smaller than the divisor gives quotient 0 and comes back whole as the remainder.
  // The 9s in the outputs prove that both are written.
  Words c = {7, 0}, d = {0, 1};  // 7 divided by 2^32
  Words q(2, 9), r(2, 9);
  op.DivBigNum(q.data(), r.data(), c.data(), 2, d.data(), 2);
  EXPECT_EQ(q, (Words{0, 0}));
  EXPECT_EQ(r, c);

  // Division by zero returns without touching either output, so a caller cannot tell it from
  // success by looking at the results alone.
  Words zero = {0, 0};
  Words q0(2, 9), r0(2, 9);
  op.DivBigNum(q0.data(), r0.data(), c.data(), 2, zero.data(), 2);
  EXPECT_EQ(q0, Words(2, 9));  // nothing written
  EXPECT_EQ(r0, Words(2, 9));

  // A 16-word number modulo a 32-word modulus is copied and zero-extended.
  Words small = randomWords(16), modulus = randomWords(32), result(32, 0xCCCCCCCC);
  // Setting the top bit keeps the modulus above any 16-word value, so the expected remainder is
  // the small number itself.
  modulus[31] |= 0x80000000u;
  op.Mod(result.data(), small.data(), 16, modulus.data(), 32);
  EXPECT_EQ(Words(result.begin(), result.begin() + 16), small);
  EXPECT_EQ(Words(result.begin() + 16, result.end()), Words(16, 0));
}

TEST(BigNumArithmetic, DivisionAgreesWithLibcrypto) {
  BigNumOp op;
  auto ctx = newCtx();
  // Word counts of dividend and divisor, plus an optional fixed top word for the divisor. The
  // fixed values are the extremes: all ones, the smallest nonzero word, and the top bit alone.
  struct Shape {
    size_t cWords, dWords;
    uint32_t dTop;  // 0: random top word
  } shapes[] = {{8, 3, 0}, {32, 16, 0}, {33, 16, 0xFFFFFFFF}, {64, 32, 1}, {5, 5, 0}, {17, 1, 0}, {9, 2, 0x80000000}};
  for (const Shape& s : shapes) {
    for (int round = 0; round < 40; ++round) {
      Words c = randomWords(s.cWords), d = randomWords(s.dWords);
      if (round % 5 == 0) c.assign(s.cWords, 0xFFFFFFFF);  // all-ones dividend
      if (s.dTop) d.back() = s.dTop;
      // Keeps the divisor nonzero and as long as its word count claims. The random top word could
      // otherwise be 0, and for a one-word divisor that would mean dividing by zero.
      if (d.back() == 0) d.back() = 1;
      // The quotient gets as many words as the dividend and the remainder as many as the divisor,
      // which is the room DivBigNum is given here.
      Words q(s.cWords), r(s.dWords);
      op.DivBigNum(q.data(), r.data(), c.data(), static_cast<BigNumOp::Count>(s.cWords), d.data(),
                   static_cast<BigNumOp::Count>(s.dWords));
      Bn bq(BN_new()), br(BN_new());
      ASSERT_EQ(BN_div(bq.get(), br.get(), toBn(c).get(), toBn(d).get(), ctx.get()), 1);
      ASSERT_EQ(q, fromBn(bq.get(), s.cWords)) << hexOf(c) << " / " << hexOf(d);
      ASSERT_EQ(r, fromBn(br.get(), s.dWords)) << hexOf(c) << " % " << hexOf(d);
    }
  }
}

TEST(BigNumArithmetic, MultiplyAndModMulAgreeWithLibcrypto) {
  BigNumOp op;
  auto ctx = newCtx();
  for (size_t n : {1u, 4u, 16u, 32u}) {
    for (int round = 0; round < 20; ++round) {
      Words b = randomWords(n), c = randomWords(n), d = randomWords(n);
      // All-ones operands give the largest product and the longest carries. For one word,
      // 0xFFFFFFFF squared is 0xFFFFFFFE00000001, which uses both result words.
      if (round == 0) b.assign(n, 0xFFFFFFFF), c.assign(n, 0xFFFFFFFF);
      // Forces a nonzero top word in the modulus. The factors are not reduced first, so ModMul has
      // to cope with b and c larger than d.
      d.back() |= 1;
      Words product(2 * n), modProduct(n);
      op.MulBigNum(product.data(), b.data(), c.data(), static_cast<BigNumOp::Count>(n));
      op.ModMul(modProduct.data(), b.data(), c.data(), d.data(), static_cast<BigNumOp::Count>(n));
      Bn bp(BN_new()), bm(BN_new());
      BN_mul(bp.get(), toBn(b).get(), toBn(c).get(), ctx.get());
      BN_mod_mul(bm.get(), toBn(b).get(), toBn(c).get(), toBn(d).get(), ctx.get());
      ASSERT_EQ(product, fromBn(bp.get(), 2 * n));
      ASSERT_EQ(modProduct, fromBn(bm.get(), n));
    }
  }
}

TEST(BigNumArithmetic, ModExpAgreesWithLibcryptoForOddAndEvenModuli) {
  BigNumOp op;
  auto ctx = newCtx();
  // dWords sizes the modulus, the base and the result, while cWords sizes the exponent. Exponents
  // shorter than the modulus are covered too, down to a single word.
  struct Shape {
    size_t dWords, cWords;
    bool odd;
  } shapes[] = {{16, 16, true}, {16, 16, false}, {32, 1, true}, {32, 32, true}, {3, 2, false}, {1, 1, true}, {8, 8, false}};
  for (const Shape& s : shapes) {
    for (int round = 0; round < 12; ++round) {
      Words b = randomWords(s.dWords), c = randomWords(s.cWords), d = randomWords(s.dWords);
      // Parity is fixed through the lowest bit so that both kinds of modulus are certain to be
      // tested, whatever the random words are.
      if (s.odd) {
        d[0] |= 1;
      } else {
        d[0] &= ~1u;
      }
      if (d.back() == 0) d.back() = 0x10000;
      if (round == 1) d[s.dWords - 1] = 0;  // modulus shorter than its array
      // Round 1 clears the top word, which for the one-word shape is the whole modulus. This puts
      // back a small nonzero value of the right parity, since reduction modulo 0 has no result.
      if (d == Words(s.dWords, 0)) d[0] = s.odd ? 3 : 2;
      Words a(s.dWords);
      op.ModExp(a.data(), b.data(), c.data(), static_cast<BigNumOp::Count>(s.cWords), d.data(),
                static_cast<BigNumOp::Count>(s.dWords));
      Bn expected(BN_new());
      ASSERT_EQ(BN_mod_exp(expected.get(), toBn(b).get(), toBn(c).get(), toBn(d).get(), ctx.get()), 1);
      ASSERT_EQ(a, fromBn(expected.get(), s.dWords)) << hexOf(b) << " ^ " << hexOf(c) << " mod " << hexOf(d);
    }
  }
}

TEST(BigNumArithmetic, ModExpWithExponentZeroAndOne) {
  BigNumOp op;
  for (bool odd : {true, false}) {
    Words d = randomWords(8), b = randomWords(8), a(8);
    // The fixed top word keeps the modulus far above 1, so that b^0 reduces to exactly 1.
    d[7] = 0x12345678;
    d[0] = odd ? (d[0] | 1) : (d[0] & ~1u);
    Words zero = {0, 0}, one = {1, 0};
    op.ModExp(a.data(), b.data(), zero.data(), 2, d.data(), 8);
    EXPECT_EQ(a, (Words{1, 0, 0, 0, 0, 0, 0, 0}));
    // With exponent 1 the result is the base reduced modulo d, not the base itself, so it is
    // compared with what Mod gives for the same operands.
    op.ModExp(a.data(), b.data(), one.data(), 2, d.data(), 8);
    Words reduced(8);
    op.Mod(reduced.data(), b.data(), 8, d.data(), 8);
    EXPECT_EQ(a, reduced);
  }
}

TEST(BigNumArithmetic, InverseAndGcd) {
  BigNumOp op;
  Words three = {3}, seven = {7}, inv(1);
  // 3 * 5 = 15 = 2 * 7 + 1, so 5 is the inverse of 3 modulo 7.
  op.ModInv(inv.data(), three.data(), seven.data(), 1);
  EXPECT_EQ(inv[0], 5u);

  auto ctx = newCtx();
  for (size_t n : {2u, 16u, 32u}) {
    for (int round = 0; round < 15; ++round) {
      Words b = randomWords(n), c = randomWords(n);
      c[0] |= 1;
      Bn g(BN_new());
      BN_gcd(g.get(), toBn(b).get(), toBn(c).get(), ctx.get());
      Words ours(n);
      op.gcd(ours.data(), b.data(), c.data(), static_cast<BigNumOp::Count>(n));
      ASSERT_EQ(ours, fromBn(g.get(), n));
      // An inverse exists only when the gcd is 1, so pairs with a common factor are checked for
      // their gcd and then skipped.
      if (!BN_is_one(g.get())) continue;
      Bn expected(BN_mod_inverse(nullptr, toBn(b).get(), toBn(c).get(), ctx.get()));
      ASSERT_TRUE(expected);
      // Resizes the output to this round's word count; it still has one word from the case above
      // or the length of an earlier round.
      inv.assign(n, 0);
      op.ModInv(inv.data(), b.data(), c.data(), static_cast<BigNumOp::Count>(n));
      ASSERT_EQ(inv, fromBn(expected.get(), n));
    }
  }
}

TEST(PrimeSearch, SmallPrimeAndFermatTests) {
  GeneratePrime gen;
  // The two filters are checked separately. 341 passes Fermat because 2^10 = 1024 = 3 * 341 + 1,
  // so 2^340 is 1 modulo 341, but trial division finds 11. For 257 * 263 it is the other way
  // round: neither factor is a trial divisor.
  struct Case {
    uint32_t value;
    bool passesTrialDivision;
    bool fermatProbablePrime;
  } cases[] = {
      {341, false, true},  // 11 * 31, a base-2 pseudoprime
      {257, true, true},   {65537, true, true}, {263, true, true},
      {253, false, false},  // 11 * 23
      {257 * 263, true, false},
  };
  for (const Case& c : cases) {
    Words a = {c.value, 0};
    EXPECT_EQ(gen.TestSmallPrime(a.data(), 2), c.passesTrialDivision) << c.value;
    // FermatTest reports a probable prime as 0, the opposite sense of TestSmallPrime, which
    // returns true for a pass.
    EXPECT_EQ(gen.FermatTest(a.data(), 2) == 0, c.fermatProbablePrime) << c.value;
  }
  EXPECT_FALSE(gen.TestSmallPrime(nullptr, 2));

  Bn prime(BN_new());
  ASSERT_EQ(BN_generate_prime_ex(prime.get(), 512, 0, nullptr, nullptr, nullptr), 1);
  Words p = fromBn(prime.get(), 16);
  EXPECT_TRUE(gen.TestSmallPrime(p.data(), 16));
  EXPECT_EQ(gen.FermatTest(p.data(), 16), 0);
}

TEST(PrimeSearch, RsaPrimesHaveTheirShapeAndAreCoprimeToTheExponent) {
  GeneratePrime gen;
  BigNumOp op;
  auto ctx = newCtx();
  const uint32_t e = 65537;
  for (uint32_t exponent : {e, 3u}) {
    Words p(16), q(16);
    gen.GenRsaPrime(p.data(), q.data(), 16, &exponent, 1);
    for (const Words* prime : {&p, &q}) {
      // Both top bits are set, so each prime is at least 0.75 * 2^512. The product is then at
      // least 0.5625 * 2^1024 and has the full 1024 bits.
      EXPECT_GE((*prime)[15], 0xC0000000u);
      EXPECT_EQ((*prime)[0] & 1u, 1u);
      Bn bn = toBn(*prime);
      EXPECT_EQ(BN_check_prime(bn.get(), ctx.get(), nullptr), 1) << hexOf(*prime);
      // RSA needs the exponent to be invertible modulo p - 1, so their gcd must be 1. With
      // exponent 3, a prime of the form 3k + 1 has to be rejected. The exponent is widened because
      // gcd takes one word count for both operands.
      Words minusOne = *prime, g(16), eWide(16, 0);
      op.DEC(minusOne.data(), 16);
      eWide[0] = exponent;
      op.gcd(g.data(), minusOne.data(), eWide.data(), 16);
      EXPECT_EQ(g, (Words{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
    EXPECT_NE(p, q);
  }
}

TEST(PrimeSearch, GenPrimeGivesAProbablePrimeWithTopAndBottomBitSet) {
  GeneratePrime gen;
  auto ctx = newCtx();
  Words a(8);
  gen.GenPrime(a.data(), 8);
  // The top bit guarantees the full 256 bits and the bottom bit an odd number. Primality is then
  // confirmed by libcrypto instead of by the generator's own tests.
  EXPECT_NE(a[7] & 0x80000000u, 0u);
  EXPECT_EQ(a[0] & 1u, 1u);
  EXPECT_EQ(BN_check_prime(toBn(a).get(), ctx.get(), nullptr), 1);
}

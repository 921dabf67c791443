// The SM2 group on the elliptic-curve library: the fast reduction against the
// library's own modular reduction, the curve constants against libcrypto's
// SM2 curve, and the loader and look-ups that own identifier 13.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <mbedtls/bignum.h>
#include <mbedtls/ecp.h>

#include "Sm2FastReduction.h"
#include "Sm2Group.h"

namespace {

// These tests compare a fast reduction modulo the SM2 prime, and the group built around it, with
// two independent references. The reduction works in place and leaves a value that is only
// congruent to the right one, so the helpers add or subtract p until it lies in [0, p) and then
// compare it with the general division. The fixture loads the group once per test, because its
// prime drives both the fix-up and the reference. The remaining tests load and copy groups and
// read the curve tables, where number 13 has to mean SM2 throughout.
struct Mpi {
  mbedtls_mpi v;
  Mpi() { mbedtls_mpi_init(&v); }
  ~Mpi() { mbedtls_mpi_free(&v); }
};

// Starts as an empty group and frees whatever was loaded into it, also when an ASSERT ends the
// test early.
struct Group {
  mbedtls_ecp_group g;
  Group() { mbedtls_ecp_group_init(&g); }
  ~Group() { mbedtls_ecp_group_free(&g); }
};

// For failure messages only. 300 characters are ample for a 512-bit number, which has 128 hex
// digits; a failed conversion yields "?" instead of stopping the test.
std::string hexOf(const mbedtls_mpi* m) {
  char buf[300];
  size_t n = 0;
  if (mbedtls_mpi_write_string(m, 16, buf, sizeof(buf), &n) != 0) return "?";
  return buf;
}

// Reduction plus the group's final fix-up into [0, p).
void reduceFully(mbedtls_mpi* n, const mbedtls_mpi* p) {
  // The raw result may still be p or more, so it cannot be compared directly.
  ASSERT_EQ(tuvk_ecp_mod_gmsm2(n), 0);
  while (mbedtls_mpi_cmp_int(n, 0) < 0) ASSERT_EQ(mbedtls_mpi_add_mpi(n, n, p), 0);
  while (mbedtls_mpi_cmp_mpi(n, p) >= 0) ASSERT_EQ(mbedtls_mpi_sub_abs(n, n, p), 0);
}

void setWords(mbedtls_mpi* n, const uint32_t words[16]) {
  unsigned char be[64];
  for (int i = 0; i < 16; ++i) {
    // words[0] is the least significant word, but the buffer is big-endian, so the order is
    // reversed: words[15] goes to bytes 0 to 3 and words[0] to bytes 60 to 63. Splitting by shifts
    // makes this independent of the host's byte order.
    const uint32_t w = words[15 - i];
    be[4 * i] = static_cast<unsigned char>(w >> 24);
    be[4 * i + 1] = static_cast<unsigned char>(w >> 16);
    be[4 * i + 2] = static_cast<unsigned char>(w >> 8);
    be[4 * i + 3] = static_cast<unsigned char>(w);
  }
  ASSERT_EQ(mbedtls_mpi_read_binary(n, be, sizeof(be)), 0);
}

}  // namespace

class Sm2Reduction : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tuvk_ecp_group_load(&group_.g, TUVK_ECP_DP_GMSM2), 0); }

  // Reduces words with the fast reduction and with mbedtls_mpi_mod_mpi;
  // answers whether the fast reduction's intermediate value was negative.
  bool expectAgreement(const uint32_t words[16]) {
    Mpi fast, reference;
    setWords(&fast.v, words);
    setWords(&reference.v, words);
    EXPECT_EQ(tuvk_ecp_mod_gmsm2(&fast.v), 0);
    // The sign has to be read before the fix-up, which removes it.
    const bool negative = mbedtls_mpi_cmp_int(&fast.v, 0) < 0;
    // Bounds the work left to the loops below: under 2^260 a value exceeds p by a factor of about
    // 16 at most, so a few subtractions suffice.
    EXPECT_LE(mbedtls_mpi_bitlen(&fast.v), 260u);
    while (mbedtls_mpi_cmp_int(&fast.v, 0) < 0) mbedtls_mpi_add_mpi(&fast.v, &fast.v, &group_.g.P);
    while (mbedtls_mpi_cmp_mpi(&fast.v, &group_.g.P) >= 0) mbedtls_mpi_sub_abs(&fast.v, &fast.v, &group_.g.P);
    EXPECT_EQ(mbedtls_mpi_mod_mpi(&reference.v, &reference.v, &group_.g.P), 0);
    EXPECT_EQ(mbedtls_mpi_cmp_mpi(&fast.v, &reference.v), 0) << hexOf(&fast.v) << " vs " << hexOf(&reference.v);
    return negative;
  }

  Group group_;
};

TEST_F(Sm2Reduction, AgreesWithTheLibraryOnRandomValues) {
  for (int round = 0; round < 20000; ++round) {
    uint32_t words[16];
    RAND_bytes(reinterpret_cast<unsigned char*>(words), sizeof(words));
    // A quarter of the rounds clear the upper eight words.
    if (round % 4 == 1) {
      for (int i = 8; i < 16; ++i) words[i] = 0;  // below 2^256: only the fix-up
    }
    expectAgreement(words);
    // Stops at the first disagreement, so one defect does not print thousands of failures.
    if (HasFailure()) return;
  }
}

// Every value whose words are each 0 or 0xFFFFFFFF: all-ones words, all-ones
// halves, and the inputs whose third word sum (A2 - A8 - A9 - A13 - A14) is
// negative and borrows from the words above. The final carry itself stays
// non-negative for any non-negative input (every input word has a positive
// total weight), so the result must never come out negative.
TEST_F(Sm2Reduction, AgreesOnAllOnesWordPatternsIncludingBorrowingWordSums) {
  int borrowing = 0;
  for (uint32_t pattern = 0; pattern < (1u << 16); ++pattern) {
    uint32_t words[16];
    // Bit i of the pattern fills word i. Pattern 0x0100, for example, sets only words[8], which
    // makes the third sum below -0xFFFFFFFF.
    for (int i = 0; i < 16; ++i) words[i] = (pattern >> i) & 1 ? 0xFFFFFFFFu : 0;
    // Calculated in 64 bits with a sign, since 32-bit unsigned arithmetic would wrap and hide the
    // borrow.
    const int64_t third = int64_t(words[2]) - words[8] - words[9] - words[13] - words[14];
    if (third < 0) ++borrowing;
    EXPECT_FALSE(expectAgreement(words));
    if (HasFailure()) return;
  }
  // Proves that the sweep really reached the borrowing case, so the test cannot pass without it.
  EXPECT_GT(borrowing, 0);
}

TEST_F(Sm2Reduction, EdgeValuesAroundThePrime) {
  Mpi value, expected;
  struct Case {
    const char* name;
    int pMultiple;  // value = pMultiple * p + offset
    int offset;
  } cases[] = {{"zero", 0, 0}, {"p - 1", 1, -1}, {"p", 1, 0}, {"p + 1", 1, 1}, {"p^2 - 1 region", 0, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(mbedtls_mpi_lset(&value.v, c.offset), 0);
    // This row is recognised by its name and ignores the two numbers beside it. The value p^2 - 1
    // lies above the largest product of two reduced numbers, (p - 1)^2, and must reduce to p - 1.
    if (std::string(c.name) == "p^2 - 1 region") {
      ASSERT_EQ(mbedtls_mpi_mul_mpi(&value.v, &group_.g.P, &group_.g.P), 0);
      ASSERT_EQ(mbedtls_mpi_sub_int(&value.v, &value.v, 1), 0);
    } else {
      Mpi multiple;
      ASSERT_EQ(mbedtls_mpi_mul_int(&multiple.v, &group_.g.P, c.pMultiple), 0);
      ASSERT_EQ(mbedtls_mpi_add_mpi(&value.v, &value.v, &multiple.v), 0);
    }
    ASSERT_EQ(mbedtls_mpi_mod_mpi(&expected.v, &value.v, &group_.g.P), 0);
    reduceFully(&value.v, &group_.g.P);
    EXPECT_EQ(mbedtls_mpi_cmp_mpi(&value.v, &expected.v), 0) << c.name;
  }

  Mpi tooLong, negative;
  ASSERT_EQ(mbedtls_mpi_lset(&tooLong.v, 1), 0);
  // 2^512 needs 513 bits, one more than a product of two 256-bit numbers can have, and must be
  // refused rather than cut off.
  ASSERT_EQ(mbedtls_mpi_shift_l(&tooLong.v, 512), 0);
  EXPECT_EQ(tuvk_ecp_mod_gmsm2(&tooLong.v), MBEDTLS_ERR_ECP_BAD_INPUT_DATA);
  // Negative input is refused too, although the reduction's own output is allowed a sign in the
  // helpers.
  ASSERT_EQ(mbedtls_mpi_lset(&negative.v, -5), 0);
  EXPECT_EQ(tuvk_ecp_mod_gmsm2(&negative.v), MBEDTLS_ERR_ECP_BAD_INPUT_DATA);
}

TEST(Sm2GroupLoader, ConstantsEqualLibcryptoSm2Curve) {
  Group group;
  ASSERT_EQ(tuvk_ecp_group_load(&group.g, TUVK_ECP_DP_GMSM2), 0);
  EXPECT_EQ(group.g.id, TUVK_ECP_DP_GMSM2);
  EXPECT_EQ(group.g.pbits, 256u);
  EXPECT_EQ(group.g.nbits, 256u);
  EXPECT_EQ(group.g.h, 0u) << "heap constants: the group frees them";
  // Checks that the group calls the fast reduction; without this hook the arithmetic would not use
  // the code tested above.
  EXPECT_EQ(group.g.modp, &tuvk_ecp_mod_gmsm2);

  std::unique_ptr<EC_GROUP, void (*)(EC_GROUP*)> peer(EC_GROUP_new_by_curve_name(NID_sm2), EC_GROUP_free);
  ASSERT_TRUE(peer);
  BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *gx = BN_new(), *gy = BN_new();
  ASSERT_EQ(EC_GROUP_get_curve(peer.get(), p, a, b, nullptr), 1);
  ASSERT_EQ(EC_POINT_get_affine_coordinates(peer.get(), EC_GROUP_get0_generator(peer.get()), gx, gy, nullptr), 1);
  // Borrowed from the peer group, so unlike the five numbers allocated above it must not be freed.
  const BIGNUM* n = EC_GROUP_get0_order(peer.get());
  struct Pair {
    const char* name;
    const BIGNUM* peer;
    const mbedtls_mpi* ours;
  } pairs[] = {{"p", p, &group.g.P},     {"a", a, &group.g.A},     {"b", b, &group.g.B},
               {"Gx", gx, &group.g.G.X}, {"Gy", gy, &group.g.G.Y}, {"n", n, &group.g.N}};
  for (const Pair& pair : pairs) {
    unsigned char theirs[32], ours[32];
    // Both sides are padded to 32 bytes, so a leading zero byte cannot make equal numbers look
    // different.
    ASSERT_EQ(BN_bn2binpad(pair.peer, theirs, 32), 32);
    ASSERT_EQ(mbedtls_mpi_write_binary(pair.ours, ours, 32), 0);
    EXPECT_EQ(std::string(theirs, theirs + 32), std::string(ours, ours + 32)) << pair.name;
  }
  BN_free(p), BN_free(a), BN_free(b), BN_free(gx), BN_free(gy);
  EXPECT_EQ(mbedtls_ecp_check_pubkey(&group.g, &group.g.G), 0) << "G lies on the curve";
}

TEST(Sm2GroupLoader, IdentifiersOneToTwelveAreTheLibrarysAndOthersAreRefused) {
  for (int id = 1; id <= 12; ++id) {
    Group ours, library;
    ASSERT_EQ(tuvk_ecp_group_load(&ours.g, id), 0) << id;
    ASSERT_EQ(mbedtls_ecp_group_load(&library.g, static_cast<mbedtls_ecp_group_id>(id)), 0) << id;
    EXPECT_EQ(mbedtls_mpi_cmp_mpi(&ours.g.P, &library.g.P), 0) << id;
    EXPECT_EQ(ours.g.id, id);
  }
  for (int id : {0, 14, -1, 100}) {
    Group group;
    // A valid curve is loaded first, so that the refusal has something to release; on an empty
    // group the checks below would prove nothing.
    ASSERT_EQ(tuvk_ecp_group_load(&group.g, TUVK_ECP_DP_GMSM2), 0);
    EXPECT_EQ(tuvk_ecp_group_load(&group.g, id), MBEDTLS_ERR_ECP_FEATURE_UNAVAILABLE) << id;
    EXPECT_EQ(group.g.P.p, nullptr) << "the group is freed";
    EXPECT_EQ(group.g.id, MBEDTLS_ECP_DP_NONE);
  }
}

TEST(Sm2GroupLoader, CopyKeepsTheSm2CurveWhereTheLibrarysCopyWouldNot) {
  Group sm2, ours, library;
  ASSERT_EQ(tuvk_ecp_group_load(&sm2.g, TUVK_ECP_DP_GMSM2), 0);
  ASSERT_EQ(tuvk_ecp_group_copy(&ours.g, &sm2.g), 0);
  EXPECT_EQ(mbedtls_mpi_cmp_mpi(&ours.g.P, &sm2.g.P), 0);
  EXPECT_EQ(ours.g.modp, &tuvk_ecp_mod_gmsm2);
  // The trap this copy avoids: the library reloads identifier 13 as Curve448.
  ASSERT_EQ(mbedtls_ecp_group_copy(&library.g, &sm2.g), 0);
  // The library's copy reported success just above, so its return code does not reveal that the
  // curve has changed. Only comparing the prime does.
  EXPECT_NE(mbedtls_mpi_cmp_mpi(&library.g.P, &sm2.g.P), 0);
}

TEST(Sm2CurveInfo, LookupsAnswerForGmsm2AndDropCurve448) {
  struct Case {
    const char* how;
    const mbedtls_ecp_curve_info* info;
  } cases[] = {
      {"name", tuvk_ecp_curve_info_from_name("gmsm2")},
      {"tls id", tuvk_ecp_curve_info_from_tls_id(TUVK_TLS_ID_GMSM2)},
      {"group id", tuvk_ecp_curve_info_from_grp_id(TUVK_ECP_DP_GMSM2)},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.info, nullptr) << c.how;
    EXPECT_EQ(c.info->grp_id, TUVK_ECP_DP_GMSM2) << c.how;
    EXPECT_EQ(c.info->tls_id, 128) << c.how;
    EXPECT_EQ(c.info->bit_size, 256) << c.how;
    EXPECT_STREQ(c.info->name, "gmsm2") << c.how;
  }
  EXPECT_EQ(tuvk_ecp_curve_info_from_name("x448"), nullptr);
  // 30 is the TLS number of x448. Together with the name look-up above, this shows that the curve
  // is gone by both routes.
  EXPECT_EQ(tuvk_ecp_curve_info_from_tls_id(30), nullptr);
  // A null name is answered with null, not dereferenced.
  EXPECT_EQ(tuvk_ecp_curve_info_from_name(nullptr), nullptr);
  ASSERT_NE(tuvk_ecp_curve_info_from_name("secp256r1"), nullptr);
  EXPECT_EQ(tuvk_ecp_curve_info_from_name("secp256r1")->grp_id, MBEDTLS_ECP_DP_SECP256R1);

  const mbedtls_ecp_curve_info* list = tuvk_ecp_curve_list();
  // The list has no length of its own and ends at an entry with the identifier NONE, which is not
  // counted.
  size_t count = 0;
  while (list[count].grp_id != MBEDTLS_ECP_DP_NONE) ++count;
  // Must hold before list[count - 1] is read.
  ASSERT_GT(count, 1u);
  EXPECT_STREQ(list[count - 1].name, "gmsm2") << "last entry before the terminator";
  const mbedtls_ecp_group_id* ids = tuvk_ecp_grp_id_list();
  // The identifier list has to follow the curve list entry by entry, including its end marker at
  // the same position.
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(ids[i], list[i].grp_id);
  EXPECT_EQ(ids[count], MBEDTLS_ECP_DP_NONE);
}

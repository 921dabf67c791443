// SM2 against the worked examples of GB/T 32918 (GM/T 0003): signature,
// encryption and key exchange on the test curve of the annexes, and signature
// and decryption on the recommended curve with the default user ID.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/objects/ovisa_objects.h"
#include "sm2/sm2dh.h"
#include "sm2/sm2dsa.h"
#include "sm2/sm2ed.h"
#include "crypto/sm3/sm3.h"
#include "test_sm2_support.h"

namespace {

using namespace sm2test;

// Runs the library on published keys and nonces and compares intermediate and final values with
// the printed ones, so that a failure shows which stage went wrong. Keys are built from the
// private scalar alone and their public points checked before use. A FixedNonces object supplies
// the published k and must exist before the signing or encryption call that is to use it. Expected
// values keep the printed grouping, and strip removes the spaces before a comparison. The digest
// helper computes e as SM3 over Z followed by the message, the input that signing and verification
// share.
std::vector<unsigned char> digest_of(const unsigned char z[32], const std::string& m) {
  ovisa_sm3_ctx c;
  ovisa_sm3_init(&c);
  ovisa_sm3_update(&c, z, 32);
  ovisa_sm3_update(&c, m.data(), m.size());
  std::vector<unsigned char> e(32);
  ovisa_sm3_final(e.data(), &c);
  return e;
}

// One signature example: curve, identity, key, message, nonce and the
// published intermediate and final values.
struct SignatureExample {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  bool recommended_curve;
  // A std::string, like the message, because its length is passed on together with its bytes.
  std::string id;
  const char* d;
  const char* xa;
  const char* ya;
  std::string message;
  const char* z;
  const char* e;
  const char* k;
  const char* r;
  const char* s;
};

const SignatureExample kSignatureExamples[] = {
    {"test_curve", false, "ALICE123@YAHOO.COM",
     "128B2FA8 BD433C6C 068C8D80 3DFF7979 2A519A55 171B1B65 0C23661D 15897263",
     "0AE4C779 8AA0F119 471BEE11 825BE462 02BB79E2 A5844495 E97C04FF 4DF2548A",
     "7C0240F8 8F1CD4E1 6352A73C 17B7F16F 07353E53 A176D684 A9FE0C6B B798E857",
     "message digest",
     "F4A38489 E32B45B6 F876E3AC 2168CA39 2362DC8F 23459C1D 1146FC3D BFB7BC9A",
     "B524F552 CD82B8B0 28476E00 5C377FB1 9A87E6FC 682D48BB 5D42E3D9 B9EFFE76",
     "6CB28D99 385C175C 94F94E93 4817663F C176D925 DD72B727 260DBAAE 1FB2F96F",
     "40F1EC59 F793D9F4 9E09DCEF 49130D41 94F79FB1 EED2CAA5 5BACDB49 C4E755D1",
     "6FC6DAC3 2C5D5CF1 0C77DFB2 0F7C2EB6 67A45787 2FB09EC5 6327A67E C7DEEBE7"},
    {"recommended_curve", true, "1234567812345678",
     "3945208F 7B2144B1 3F36E38A C6D39F95 88939369 2860B51A 42FB81EF 4DF7C5B8",
     "09F9DF31 1E5421A1 50DD7D16 1E4BC5C6 72179FAD 1833FC07 6BB08FF3 56F35020",
     "CCEA490C E26775A5 2DC6EA71 8CC1AA60 0AED05FB F35E084A 6632F607 2DA9AD13",
     "message digest",
     "B2E14C5C 79C6DF5B 85F4FE7E D8DB7A26 2B9DA7E0 7CCB0EA9 F4747B8C CDA8A4F3",
     "F0B43E94 BA45ACCA ACE692ED 534382EB 17E6AB5A 19CE7B31 F4486FDF C0D28640",
     "59276E27 D506861A 16680F3A D9C02DCC EF3CC1FA 3CDBE4CE 6D54B80D EAC1BC21",
     "F5A03B06 48D2C463 0EEAC513 E1BB81A1 5944DA38 27D5B741 43AC7EAC EEE720B3",
     "B1B6AA29 DF212FD8 763182BC 0D421CA1 BB9038FD 1F7F42D4 840B69C4 85BBC1AA"},
};

class SignatureExampleTest : public ::testing::TestWithParam<SignatureExample> {};

// The recommended curve is looked up by its identifier, the test curve is built from explicit
// parameters. The caller owns the group and checks it for null.
GroupPtr curve_of(bool recommended) {
  return recommended ? GroupPtr(ovisa_ec_group_new_by_curve_name(OVISA_NID_SM2))
                     : make_curve(kTestCurve);
}

TEST_P(SignatureExampleTest, ZDigestAndSignatureMatchTheStandard) {
  const SignatureExample& ex = GetParam();
  GroupPtr group = curve_of(ex.recommended_curve);
  ASSERT_TRUE(group);
  KeyPtr key = make_key(group.get(), ex.d);
  ASSERT_TRUE(key);
  // A wrong curve or scalar shows up here, before it could surface as a puzzling mismatch in Z or
  // the signature.
  EXPECT_EQ(strip(ex.xa), public_x(key.get()));
  EXPECT_EQ(strip(ex.ya), public_y(key.get()));

  unsigned char z[32];
  size_t zlen = 0;
  // The length is given in bytes, while the standard puts the bit length of the ID in front of it:
  // the 18 characters of the first example count as 144 bits, hashed as 00 90.
  ASSERT_EQ(1, SM2DSA_calc_z(ex.id.data(), static_cast<int>(ex.id.size()), key.get(), z, &zlen));
  EXPECT_EQ(32u, zlen);
  EXPECT_EQ(strip(ex.z), ToHex(z, 32, HexCase::Upper));
  const std::vector<unsigned char> e = digest_of(z, ex.message);
  EXPECT_EQ(strip(ex.e), ToHex(e, HexCase::Upper));

  // Signing normally draws a random k and gives another signature each time. With the published k
  // in force, r and s can be compared digit by digit.
  FixedNonces nonce({ex.k});
  SM2DSA_SIG* sig = SM2DSA_do_sign(e.data(), 32, key.get());
  ASSERT_NE(nullptr, sig);
  EXPECT_EQ(strip(ex.r), bn_hex(sig->r));
  EXPECT_EQ(strip(ex.s), bn_hex(sig->s));
  // Verification does not use k, so this checks the signature by a separate computation.
  EXPECT_EQ(1, SM2DSA_do_verify(e.data(), 32, sig, key.get()));
  SM2DSA_SIG_free(sig);
}

// The lambda names each case after its row, so a failure reads .../test_curve or
// .../recommended_curve instead of a bare index.
INSTANTIATE_TEST_SUITE_P(GbT32918, SignatureExampleTest, ::testing::ValuesIn(kSignatureExamples),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sm2EncryptionExample, TestCurveEncryptsAndDecryptsAsPublished) {
  GroupPtr group = make_curve(kTestCurve);
  ASSERT_TRUE(group);
  KeyPtr key =
      make_key(group.get(), "1649AB77 A00637BD 5E2EFE28 3FBF3535 34AA7F7C B89463F2 08DDBC29 20BB0DA0");
  ASSERT_TRUE(key);
  EXPECT_EQ(strip("435B39CC A8F3B508 C1488AFC 67BE491A 0F7BA07E 581A0E48 49A5CF70 628A7E0A"),
            public_x(key.get()));
  EXPECT_EQ(strip("75DDBA78 F15FEECB 4C7895E2 C1CDF5FE 01DEBB2C DBADF453 99CCF77B BA076A42"),
            public_y(key.get()));
  const std::string m = "encryption standard";
  FixedNonces nonce({"4C62EEFD 6ECFC2B9 5B92FD6C 3D957514 8AFA1742 5546D490 18E5388D 49DD7B4F"});
  // This call returns the ciphertext as a structure, not as DER, so each part can be compared by
  // itself. The caller frees it.
  SM2ED_CTXT* c = SM2ED_do_encrypt(reinterpret_cast<const unsigned char*>(m.data()), m.size(),
                                   key.get());
  ASSERT_NE(nullptr, c);
  // C1 depends only on k and the curve. A mismatch here points to the nonce or the point
  // arithmetic, one in C2 alone to the key derivation, and one in C3 alone to the hash over the
  // shared point and the message.
  EXPECT_EQ(strip("245C26FB 68B1DDDD B12C4B6B F9F2B6D5 FE60A383 B0D18D1C 4144ABF1 7F6252E7"),
            bn_hex(c->c1_x));
  EXPECT_EQ(strip("76CB9264 C2A7E88E 52B19903 FDC47378 F605E368 11F5C074 23A24B84 400F01B8"),
            bn_hex(c->c1_y));
  // C2 is as long as the message: 19 bytes, or 38 digits.
  EXPECT_EQ(strip("650053 A89B41 C418B0 C3AAD0 0D886C 002864 67"),
            ToHex(ASN1_STRING_get0_data(c->c2), ASN1_STRING_length(c->c2), HexCase::Upper));
  EXPECT_EQ(strip("9C3D7360 C30156FA B7C80A02 76712DA9 D8094A63 4B766D3A 285E0748 0653426D"),
            ToHex(ASN1_STRING_get0_data(c->c3), ASN1_STRING_length(c->c3), HexCase::Upper));

  std::vector<unsigned char> out(m.size());
  // Goes in as the capacity and comes back as the plaintext length.
  size_t outlen = out.size();
  EXPECT_EQ(1, SM2ED_do_decrypt(out.data(), &outlen, c, key.get()));
  EXPECT_EQ(m, std::string(out.begin(), out.begin() + outlen));
  SM2ED_CTXT_free(c);
}

// The recommended-curve example ciphertext (C1 || C3 || C2 without the point prefix).
TEST(Sm2EncryptionExample, RecommendedCurveCiphertextDecryptsToTheMessage) {
  GroupPtr group(ovisa_ec_group_new_by_curve_name(OVISA_NID_SM2));
  KeyPtr key =
      make_key(group.get(), "3945208F 7B2144B1 3F36E38A C6D39F95 88939369 2860B51A 42FB81EF 4DF7C5B8");
  ASSERT_TRUE(key);
  const std::string c1x = "04EBFC71 8E8D1798 62043226 8E77FEB6 415E2EDE 0E073C0F 4F640ECD 2E149A73";
  const std::string c1y = "E858F9D8 1E5430A5 7B36DAAB 8F950A3C 64E6EE6A 63094D99 283AFF76 7E124DF0";
  const std::string c3 = "59983C18 F809E262 923C53AE C295D303 83B54E39 D609D160 AFCB1908 D0BD8766";
  const std::string c2 = "21886CA9 89CA9C7D 58087307 CA93092D 651EFA";
  // The FIX functions take the point with its 04 prefix and put C2 before C3, unlike the order in
  // which the example prints them. The total is 1 + 64 + 19 + 32 = 116 bytes.
  std::vector<unsigned char> fixed = FromHex("04" + c1x + c1y + c2 + c3);
  // As large as the ciphertext and so more than enough; only the first outlen bytes, 19 here, are
  // plaintext.
  std::vector<unsigned char> out(fixed.size());
  size_t outlen = out.size();
  ASSERT_EQ(1, SM2ED_decryptFIX(fixed.data(), fixed.size(), out.data(), &outlen, key.get()));
  EXPECT_EQ("encryption standard", std::string(out.begin(), out.begin() + outlen));

  // With the example k, encryption gives the same ciphertext back.
  FixedNonces nonce({"59276E27 D506861A 16680F3A D9C02DCC EF3CC1FA 3CDBE4CE 6D54B80D EAC1BC21"});
  // Exactly the 116 bytes that the ciphertext takes.
  std::vector<unsigned char> again(fixed.size());
  size_t againlen = again.size();
  const std::string m = "encryption standard";
  ASSERT_EQ(1, SM2ED_encryptFIX(reinterpret_cast<const unsigned char*>(m.data()), m.size(),
                                again.data(), &againlen, key.get()));
  // Compared as hexadecimal over againlen bytes, so that a wrong length fails too and the message
  // shows readable digits.
  EXPECT_EQ(ToHex(fixed, HexCase::Upper), ToHex(again.data(), againlen, HexCase::Upper));
}

// One party of the exchange, with its identity and two key pairs as hexadecimal text. Only the
// private scalars go into make_key; the coordinates are there for comparison.
struct ExchangeSide {
  const char* id;
  const char* d;
  const char* x;
  const char* y;
  const char* r;
  const char* rx;
  const char* ry;
};

const ExchangeSide kAlice = {
    "ALICE123@YAHOO.COM",
    "6FCBA2EF 9AE0AB90 2BC3BDE3 FF915D44 BA4CC78F 88E2F8E7 F8996D3B 8CCEEDEE",
    "3099093B F3C137D8 FCBBCDF4 A2AE50F3 B0F216C3 122D7942 5FE03A45 DBFE1655",
    "3DF79E8D AC1CF0EC BAA2F2B4 9D51A4B3 87F2EFAF 48233908 6A27A8E0 5BAED98B",
    "83A2C9C8 B96E5AF7 0BD480B4 72409A9A 327257F1 EBB73F5B 073354B2 48668563",
    "6CB56338 16F4DD56 0B1DEC45 8310CBCC 6856C095 05324A6D 23150C40 8F162BF0",
    "0D6FCF62 F1036C0A 1B6DACCF 57399223 A65F7D7B F2D9637E 5BBBEB85 7961BF1A"};
const ExchangeSide kBill = {
    "BILL456@YAHOO.COM",
    "5E35D7D3 F3C54DBA C72E6181 9E730B01 9A84208C A3A35E4C 2E353DFC CB2A3B53",
    "245493D4 46C38D8C C0F11837 4690E7DF 633A8A4B FB3329B5 ECE604B2 B4F37F43",
    "53C0869F 4B9E1777 3DE68FEC 45E14904 E0DEA45B F6CECF99 18C85EA0 47C60A4C",
    "33FE2194 0342161C 55619C4A 0C060293 D543C80A F19748CE 176D8347 7DE71C80",
    "1799B2A2 C7782953 00D9A232 5C686129 B8F2B533 7B3DCF45 14E8BBC1 9D900EE5",
    "54C9288C 82733EFD F7808AE7 F27D0E73 2F7C73A7 D9AC98B7 D8740A91 D0DB3CF4"};

TEST(Sm2KeyExchangeExample, BothSidesDeriveThePublishedKey) {
  GroupPtr group = make_curve(kTestCurve);
  ASSERT_TRUE(group);
  // The temporary keys are built like the long-term ones, from fixed scalars, which makes the
  // derived key reproducible.
  KeyPtr a = make_key(group.get(), kAlice.d), ra = make_key(group.get(), kAlice.r);
  KeyPtr b = make_key(group.get(), kBill.d), rb = make_key(group.get(), kBill.r);
  ASSERT_TRUE(a && ra && b && rb);
  // The pairs only borrow the keys, which a and b go on owning.
  for (const auto& [key, side] : {std::pair{a.get(), &kAlice}, std::pair{b.get(), &kBill}}) {
    EXPECT_EQ(strip(side->x), public_x(key));
    EXPECT_EQ(strip(side->y), public_y(key));
  }
  EXPECT_EQ(strip(kAlice.rx), public_x(ra.get()));
  EXPECT_EQ(strip(kAlice.ry), public_y(ra.get()));
  EXPECT_EQ(strip(kBill.rx), public_x(rb.get()));
  EXPECT_EQ(strip(kBill.ry), public_y(rb.get()));

  const std::string ida = kAlice.id, idb = kBill.id;
  unsigned char ka[16], kb[16];
  // Alice passes 1 as the initiator, with the peer's identity and public keys first and her own
  // identity and private keys after them. The role matters because the derivation hashes the
  // initiator's Z before the responder's on both sides; with equal roles the order would differ
  // and so would the keys.
  ASSERT_EQ(16, SM2DH_compute_key(1, ka, sizeof ka, idb.data(), static_cast<int>(idb.size()),
                                  EC_KEY_get0_public_key(b.get()),
                                  EC_KEY_get0_public_key(rb.get()), ida.data(),
                                  static_cast<int>(ida.size()), a.get(), ra.get(), SM2DH_SM3KDF));
  // The mirror image for Bill: role 0, and the two parties' arguments change places. The result is
  // the key length, 16 bytes.
  ASSERT_EQ(16, SM2DH_compute_key(0, kb, sizeof kb, ida.data(), static_cast<int>(ida.size()),
                                  EC_KEY_get0_public_key(a.get()),
                                  EC_KEY_get0_public_key(ra.get()), idb.data(),
                                  static_cast<int>(idb.size()), b.get(), rb.get(), SM2DH_SM3KDF));
  // Each side is held against the published key and not just against the other, since both could
  // agree on the same wrong value.
  EXPECT_EQ("55B0AC62A6B927BA23703832C853DED4", ToHex(ka, 16, HexCase::Upper));
  EXPECT_EQ("55B0AC62A6B927BA23703832C853DED4", ToHex(kb, 16, HexCase::Upper));
}

}  // namespace

// The algorithm registry: identifiers and names, the SM2 curve (checked
// against OpenSSL's own copy), cipher and digest names, engine defaults,
// extra-data classes and error texts.
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>

#include <string>

#include "crypto/evp/e_sm4.h"
#include "crypto/objects/ovisa_objects.h"
#include "crypto/sm3/sm3.h"

namespace {

// Checks the library's own registries: names and numbers of algorithms, the SM2 curve, ciphers and
// digests, default engines, extra-data indexes and error texts. Plain lookups answer null or 0 for
// something unknown, and the tests pin both the hits and the misses. Engine defaults, extra-data
// indexes and loaded error texts are kept by the library between calls, so those tests either
// clean up or avoid relying on a fresh start. OpenSSL serves as the reference for the curve and
// the OIDs, and as the queue that carries the errors.
TEST(Registry, IdentifierLookups) {
  EXPECT_STREQ("SM2", ovisa_obj_nid2sn(1063));
  EXPECT_EQ(1067, ovisa_obj_txt2nid("1.2.156.10197.1.401"));
  EXPECT_EQ(1072, ovisa_obj_txt2nid("sm2dsa-with-SM3"));
  EXPECT_EQ(1081, ovisa_obj_txt2nid("sm4-128-gcm"));
  EXPECT_EQ(1081, ovisa_obj_txt2nid("id-sm4128-GCM"));
  EXPECT_STREQ("Chinese Cryptography Standardization Technology Committee", ovisa_obj_nid2ln(1062));
  EXPECT_EQ(nullptr, ovisa_obj_nid2oid(1087));
  EXPECT_EQ(nullptr, ovisa_obj_nid2sn(1060));
  EXPECT_EQ(nullptr, ovisa_obj_nid2sn(1088));
  EXPECT_EQ(0, ovisa_obj_txt2nid("1.2.156.10197.1.999"));
  EXPECT_EQ(0, ovisa_obj_txt2nid(nullptr));
}

// Every identifier's names and OID lead back to it, and each OID is one
// that OpenSSL can encode (the DER form carries the same dotted text).
TEST(Registry, EveryIdentifierRoundTrips) {
  // The numbers must have no gaps: each value from first to last needs a short name, or the test
  // stops at it.
  for (int nid = OVISA_NID_FIRST; nid <= OVISA_NID_LAST; ++nid) {
    ASSERT_NE(nullptr, ovisa_obj_nid2sn(nid)) << nid;
    // This also catches a name used twice, since the lookup could lead back to only one of the two
    // numbers.
    EXPECT_EQ(nid, ovisa_obj_sn2nid(ovisa_obj_nid2sn(nid))) << nid;
    EXPECT_EQ(nid, ovisa_obj_ln2nid(ovisa_obj_nid2ln(nid))) << nid;
    const char* oid = ovisa_obj_nid2oid(nid);
    if (oid == nullptr) {
      // Entries without an OID must stay at the end of the range. They are skipped because there
      // is nothing to encode.
      EXPECT_GE(nid, OVISA_NID_SM4_128_CFB1) << "only the last four have no OID";
      continue;
    }
    EXPECT_EQ(nid, ovisa_obj_oid2nid(oid));
    ASN1_OBJECT* obj = ovisa_obj_nid2obj(nid);
    ASSERT_NE(nullptr, obj) << oid;
    char text[80];
    // The last argument 1 asks for the dotted number even when OpenSSL knows a name for the
    // object.
    OBJ_obj2txt(text, sizeof text, obj, 1);
    EXPECT_STREQ(oid, text);
    ASN1_OBJECT_free(obj);
  }
}

TEST(Registry, Sm2CurveEqualsOpenSslsAndIsListedLast) {
  EC_GROUP* ours = ovisa_ec_group_new_by_curve_name(OVISA_NID_SM2);
  ASSERT_NE(nullptr, ours);
  EC_GROUP* ref = EC_GROUP_new_by_curve_name(NID_sm2);
  // 0 means that the two groups are equal.
  EXPECT_EQ(0, EC_GROUP_cmp(ours, ref, nullptr));
  EXPECT_EQ(1, EC_GROUP_check(ours, nullptr));
  EXPECT_EQ(256, EC_GROUP_get_degree(ours));
  // The group is requested by the library's own number but reports OpenSSL's, so OpenSSL code that
  // looks at a key's curve recognizes it.
  EXPECT_EQ(NID_sm2, EC_GROUP_get_curve_name(ours)) << "keys on it name the SM2 curve";
  EC_GROUP_free(ref);
  EC_GROUP_free(ours);
  EXPECT_EQ(nullptr, ovisa_ec_group_new_by_curve_name(NID_sm2)) << "OpenSSL's number is not ours";

  size_t count = 0;
  const ovisa_ec_builtin_curve* curves = ovisa_ec_builtin_curves(&count);
  // Must stop the test on an empty list, because count - 1 would wrap around to a huge index.
  ASSERT_GE(count, 1u);
  EXPECT_EQ(OVISA_NID_SM2, curves[count - 1].nid);
  EXPECT_STREQ("SM2 curve over a 256 bit prime field", curves[count - 1].comment);
}

TEST(Registry, CipherAndDigestNames) {
  // Compares addresses, so each cipher function must return the same object on every call. The
  // bare name "sm4" means CBC. The CCM and wrap names are expected to give no cipher.
  const std::pair<const char*, const EVP_CIPHER*> rows[] = {
      {"sm4", ovisa_evp_sm4_128_cbc()},           {"SM4", ovisa_evp_sm4_128_cbc()},
      {"SM4-128-CBC", ovisa_evp_sm4_128_cbc()},   {"sm4-128-ecb", ovisa_evp_sm4_128_ecb()},
      {"SM4-128-CFB", ovisa_evp_sm4_128_cfb128()}, {"SM4-128-CFB1", ovisa_evp_sm4_128_cfb1()},
      {"sm4-128-cfb8", ovisa_evp_sm4_128_cfb8()}, {"SM4-128-OFB", ovisa_evp_sm4_128_ofb()},
      {"SM4-128-CTR", ovisa_evp_sm4_128_ctr()},   {"id-sm4128-GCM", ovisa_evp_sm4_128_gcm()},
      {"sm4-128-xts", ovisa_evp_sm4_128_xts()},   {"sm4-128-ccm", nullptr},
      {"id-sm4128-CCM", nullptr},                 {"id-sm4128-wrap", nullptr},
  };
  for (const auto& [name, cipher] : rows) EXPECT_EQ(cipher, ovisa_get_cipherbyname(name)) << name;
  EXPECT_EQ(ovisa_evp_sm3(), ovisa_get_digestbyname("SM3"));
  EXPECT_EQ(ovisa_evp_sm2dsa(), ovisa_get_digestbyname("sm2dsa-with-SM3"));
  // Digest names depend on upper and lower case: "SM3" is found above and "sm3" is not.
  EXPECT_EQ(nullptr, ovisa_get_digestbyname("sm3"));

  int dig = 0, pkey = 0;
  ASSERT_EQ(1, ovisa_find_sigid_algs(OVISA_NID_SM2DSA_WITH_SM3, &dig, &pkey));
  // The signature algorithm is reported as its own digest, and the key type is the general
  // elliptic curve one.
  EXPECT_EQ(OVISA_NID_SM2DSA_WITH_SM3, dig);
  EXPECT_EQ(NID_X9_62_id_ecPublicKey, pkey);
  EXPECT_EQ(0, ovisa_find_sigid_algs(OVISA_NID_SM2DSA_WITH_SHA1, &dig, &pkey));
}

// Gives each test one new engine without methods and clears the defaults afterwards, so that no
// test sees the choice of an earlier one.
class EngineDefaults : public ::testing::Test {
 protected:
  void TearDown() override {
    // Comes before the free, so that no default still refers to the engine when it goes away.
    ovisa_engine_unregister_all();
    ovisa_engine_free(engine_);
  }
  ovisa_engine* engine_ = ovisa_engine_new("test", "test engine");
  // Only the addresses matter: the tests compare them and never call through them.
  int dh_ = 1, dsa_ = 2, ed_ = 3;  // stand-in methods
};

TEST_F(EngineDefaults, DefaultStringSetsOnlyTheNamedKinds) {
  ovisa_engine_set_method(engine_, OVISA_ENGINE_SM2DH, &dh_);
  ovisa_engine_set_method(engine_, OVISA_ENGINE_SM2DSA, &dsa_);
  ovisa_engine_set_method(engine_, OVISA_ENGINE_SM2ED, &ed_);
  // All three methods are set, but only the kind named in the string becomes a default.
  ASSERT_EQ(1, ovisa_engine_set_default_string(engine_, "SM2DSA"));
  EXPECT_EQ(engine_, ovisa_engine_get_default(OVISA_ENGINE_SM2DSA));
  EXPECT_EQ(&dsa_, ovisa_engine_get_default_method(OVISA_ENGINE_SM2DSA));
  EXPECT_EQ(nullptr, ovisa_engine_get_default(OVISA_ENGINE_SM2DH));
  EXPECT_EQ(nullptr, ovisa_engine_get_default(OVISA_ENGINE_SM2ED));

  ASSERT_EQ(1, ovisa_engine_set_default_string(engine_, "ALL"));
  EXPECT_EQ(&dh_, ovisa_engine_get_default_method(OVISA_ENGINE_SM2DH));
  EXPECT_EQ(&ed_, ovisa_engine_get_default_method(OVISA_ENGINE_SM2ED));
  // One unknown name in the list is enough for the answer 0.
  EXPECT_EQ(0, ovisa_engine_set_default_string(engine_, "SM2DSA,RSA"));
}

TEST_F(EngineDefaults, EngineWithoutMethodOfTheKindIsNotMadeDefault) {
  ovisa_engine_set_method(engine_, OVISA_ENGINE_SM2DSA, &dsa_);
  // The call still answers 1 when the engine has no method of that kind; it just registers
  // nothing. Callers must ask for the default to learn whether there is one.
  EXPECT_EQ(1, ovisa_engine_set_default(engine_, OVISA_ENGINE_SM2ED));
  EXPECT_EQ(nullptr, ovisa_engine_get_default(OVISA_ENGINE_SM2ED));
  // Flags for several kinds can be joined. SM2DSA is registered and SM2DH is passed over, as no
  // method was set for it.
  EXPECT_EQ(1, ovisa_engine_set_default_flags(engine_, OVISA_ENGINE_METHOD_SM2DSA | OVISA_ENGINE_METHOD_SM2DH));
  EXPECT_EQ(engine_, ovisa_engine_get_default(OVISA_ENGINE_SM2DSA));
  EXPECT_EQ(nullptr, ovisa_engine_get_default(OVISA_ENGINE_SM2DH));
  ovisa_engine_unregister(engine_, OVISA_ENGINE_SM2DSA);
  EXPECT_EQ(nullptr, ovisa_engine_get_default(OVISA_ENGINE_SM2DSA));
}

TEST(Registry, ExtraDataClasses) {
  for (int cls : {OVISA_EX_INDEX_SM2DSA, OVISA_EX_INDEX_SM2DH, OVISA_EX_INDEX_SM2ED}) {
    // The first index is not assumed to be 0, because earlier calls in the same process may have
    // taken some. Only the step of one within a class is fixed.
    const int a = ovisa_get_ex_new_index(cls);
    EXPECT_GE(a, 0);
    EXPECT_EQ(a + 1, ovisa_get_ex_new_index(cls));
  }
  EXPECT_EQ(-1, ovisa_get_ex_new_index(13));
  EXPECT_EQ(-1, ovisa_get_ex_new_index(17));
}

TEST(Registry, ErrorTextsLoadOnceAndReachTheQueue) {
  // The tables have no length; an entry with code 0 and a null text ends them.
  const ovisa_err_text funcs[] = {{100, "first_function"}, {101, "second_function"}, {0, nullptr}};
  const ovisa_err_text reasons[] = {{100, "a reason text"}, {0, nullptr}};
  const ovisa_err_text later[] = {{100, "changed"}, {0, nullptr}};
  ASSERT_EQ(1, ovisa_err_load_strings(OVISA_ERR_LIB_SM2DH, funcs, reasons));
  // Loading a second time reports success but keeps the first texts, so "changed" must not show up
  // below.
  EXPECT_EQ(1, ovisa_err_load_strings(OVISA_ERR_LIB_SM2DH, funcs, later)) << "known already";
  EXPECT_STREQ("a reason text", ovisa_err_reason_string(OVISA_ERR_LIB_SM2DH, 100));
  EXPECT_STREQ("second_function", ovisa_err_func_string(OVISA_ERR_LIB_SM2DH, 101));
  // A library number that is not known is refused with 0.
  EXPECT_EQ(0, ovisa_err_load_strings(52, funcs, reasons));

  // ERR_get_error takes the oldest entry, so leftovers from earlier calls must go first.
  ERR_clear_error();
  OVISA_ERR_PUT(OVISA_ERR_LIB_SM2DH, 100, 100);
  const unsigned long e = ERR_get_error();
  ASSERT_NE(0u, e);
  // OpenSSL's queue uses a number of its own for the library, and this maps it back.
  EXPECT_EQ(OVISA_ERR_LIB_SM2DH, ovisa_err_lib_of(e));
  EXPECT_EQ(100, ERR_GET_REASON(e));
  EXPECT_STREQ("a reason text", ERR_reason_error_string(e));
  EXPECT_NE(ovisa_err_openssl_lib(OVISA_ERR_LIB_SM2DH), ovisa_err_openssl_lib(OVISA_ERR_LIB_SM2DSA));
}

}  // namespace

// Edge cases of the SM2 signature, encryption and key exchange functions:
// out-of-range signatures, DER and fixed ciphertext forms, bad C1 points,
// output room, unusable private keys, peer points off the curve, and the
// method tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include "crypto/objects/ovisa_objects.h"
#include "sm2/sm2dh.h"
#include "sm2/sm2dsa.h"
#include "sm2/sm2ed.h"
#include "test_sm2_support.h"

namespace {

using namespace sm2test;

using SigPtr = std::unique_ptr<SM2DSA_SIG, void (*)(SM2DSA_SIG*)>;
using CtextPtr = std::unique_ptr<SM2ED_CTXT, void (*)(SM2ED_CTXT*)>;

// Drives the SM2 signature, encryption and key exchange calls at the edges of their input ranges
// and pins the return value of each refusal. The shared fixture makes a fresh random key pair on
// the library's SM2 group for every test, so the expectations rest on relations between results
// (round trips, untouched buffers, equal keys) and not on fixed outputs. A typical case makes a
// good signature or ciphertext, spoils one part of it and expects 0 or -1, which keeps the cause
// of the failure unambiguous. The exchange tests set up two parties of their own, and the last
// test swaps the process-wide signing method, so it must put the default back.
class Sm2Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    group_.reset(ovisa_ec_group_new_by_curve_name(OVISA_NID_SM2));
    ASSERT_TRUE(group_);
    key_.reset(EC_KEY_new());
    // EC_KEY_set_group stores its own copy of the group, so group_ and key_ can be released in
    // either order.
    ASSERT_EQ(1, EC_KEY_set_group(key_.get(), group_.get()));
    ASSERT_EQ(1, EC_KEY_generate_key(key_.get()));
    // A get0 call hands out a pointer into group_. It must not be freed, and it is valid only
    // while group_ lives.
    order_ = EC_GROUP_get0_order(group_.get());
    digest_.assign(32, 0x5A);
  }

  // A key with the given private scalar and a valid public point.
  KeyPtr key_with_private(const BIGNUM* d) {
    // Working on a duplicate keeps key_ usable, as the bad-key test still encrypts to it
    // afterwards. The public point stays that of key_, so it does not belong to d.
    KeyPtr k(EC_KEY_dup(key_.get()));
    EC_KEY_set_private_key(k.get(), d);
    return k;
  }

  GroupPtr group_;
  KeyPtr key_;
  // Borrowed from group_ in SetUp; tests read it, and copy it before changing it.
  const BIGNUM* order_ = nullptr;
  std::vector<unsigned char> digest_;
};

// r and s outside [1, n - 1] are invalid before any point arithmetic; r + s = n
// is an error.
struct BadSignature {
  const char* name;
  // The code knows two marker values: -999 copies r from the good signature and 1000 puts n itself
  // in place. Another value becomes r directly, so the row with 0 gives r = 0.
  int r_offset;  // r = (offset < 0 ? n + offset : offset), -999 for a valid r
  int s_kind;    // 0: s = 0, 1: s = n, 2: s = n - r, 3: valid s
  int expected;
};

// The first four rows break the range of one value each and expect 0. In the last row both are in
// range, say r = 7 and s = n - 7, but their sum is zero modulo n, and that is reported as -1.
const BadSignature kBadSignatures[] = {
    {"r_zero", 0, 3, 0},
    {"r_order", 1000, 3, 0},
    {"s_zero", -999, 0, 0},
    {"s_order", -999, 1, 0},
    {"r_plus_s_is_order", -999, 2, -1},
};

class Sm2BadSignatureTest : public Sm2Fixture,
                            public ::testing::WithParamInterface<BadSignature> {};

TEST_P(Sm2BadSignatureTest, IsRefused) {
  const BadSignature& c = GetParam();
  SigPtr good(SM2DSA_do_sign(digest_.data(), 32, key_.get()), SM2DSA_SIG_free);
  ASSERT_TRUE(good);
  // Verifying the untouched signature first shows that key and digest fit together, so a refusal
  // further down can only come from the replaced r or s.
  ASSERT_EQ(1, SM2DSA_do_verify(digest_.data(), 32, good.get(), key_.get()));
  SigPtr bad(SM2DSA_SIG_new(), SM2DSA_SIG_free);
  if (c.r_offset == -999) {
    BN_copy(bad->r, good->r);
  } else if (c.r_offset == 1000) {
    BN_copy(bad->r, order_);
  } else {
    BN_set_word(bad->r, c.r_offset);
  }
  // This has to follow the choice of r, because case 2 computes s from bad->r.
  switch (c.s_kind) {
    case 0: BN_zero(bad->s); break;
    case 1: BN_copy(bad->s, order_); break;
    case 2: BN_sub(bad->s, order_, bad->r); break;
    default: BN_copy(bad->s, good->s); break;
  }
  EXPECT_EQ(c.expected, SM2DSA_do_verify(digest_.data(), 32, bad.get(), key_.get()));
}

// The row's name becomes part of the test name, so names in the table must be unique and consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ranges, Sm2BadSignatureTest, ::testing::ValuesIn(kBadSignatures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sm2Fixture, DerSignatureSizesAndTrailingBytes) {
  // The upper bound of the DER form: each INTEGER takes 2 header bytes and up to 33 content bytes
  // (a leading zero when the top bit is set), so 2 * 35 = 70, plus 2 for the SEQUENCE header.
  EXPECT_EQ(72, SM2DSA_size(key_.get()));
  for (int i = 0; i < 20; ++i) {
    // Eight bytes more than the largest signature, filled with a marker. They show a write past
    // the end and later serve as the trailing bytes.
    std::vector<unsigned char> sig(72 + 8, 0xEE);
    // Holds the room on entry and the signature's length on return, so it is set anew in each
    // round.
    unsigned int len = 72;
    digest_[0] = static_cast<unsigned char>(i);
    ASSERT_EQ(1, SM2DSA_sign(0, digest_.data(), 32, sig.data(), &len, key_.get()));
    // The smallest possible encoding has two one-byte integers: 2 + 3 + 3 = 8.
    EXPECT_GE(len, 8u);
    EXPECT_LE(len, 72u);
    // Nothing past the DER signature is written.
    EXPECT_TRUE(std::all_of(sig.begin() + len, sig.end(), [](unsigned char b) { return b == 0xEE; }));
    // With len at most 72, len + 8 is at most 80, the size of the vector, so the longer length
    // still covers only bytes that exist.
    EXPECT_EQ(1, SM2DSA_verify(0, digest_.data(), 32, sig.data(), static_cast<int>(len) + 8,
                               key_.get()))
        << "trailing bytes are ignored";
    // The SEQUENCE header now promises one byte more than is supplied, so parsing fails with -1.
    // That differs from the 0 below, where the signature reads well but does not fit the digest.
    EXPECT_EQ(-1, SM2DSA_verify(0, digest_.data(), 32, sig.data(), static_cast<int>(len) - 1,
                                key_.get()))
        << "a cut signature cannot be read";
    digest_[1] ^= 1;
    EXPECT_EQ(0, SM2DSA_verify(0, digest_.data(), 32, sig.data(), static_cast<int>(len),
                               key_.get()));
    // Undoes the flip, so the digests of successive rounds differ in byte 0 alone.
    digest_[1] ^= 1;
  }
}

TEST_F(Sm2Fixture, WritersRefuseTooLittleRoom) {
  std::vector<unsigned char> buf(200, 0xEE);
  // One less than SM2DSA_size. The room is judged against that maximum and not against the
  // signature at hand: one that happened to need only 70 bytes would be refused as well. The
  // length comes back as 0.
  unsigned int siglen = 71;
  EXPECT_EQ(0, SM2DSA_sign(0, digest_.data(), 32, buf.data(), &siglen, key_.get()));
  EXPECT_EQ(0u, siglen);

  const std::vector<unsigned char> m(20, 'm');
  // The fixed form adds 97 bytes: the prefix, 64 bytes of C1 and 32 bytes of C3. A message of 20
  // bytes thus needs 117, and 116 are offered.
  size_t len = m.size() + 96;  // one byte short of the fixed form
  EXPECT_EQ(0, SM2ED_encryptFIX(m.data(), m.size(), buf.data(), &len, key_.get()));
  // Set again because the calls use len for input and output, so its value after the previous call
  // should not be relied on.
  len = 40;  // far short of the DER form
  EXPECT_EQ(0, SM2ED_encrypt(m.data(), m.size(), buf.data(), &len, key_.get()));
  // Covers the three refusals above together, and must come before the next encryption, which does
  // fill the buffer.
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](unsigned char b) { return b == 0xEE; }));

  len = m.size() + 97;
  ASSERT_EQ(1, SM2ED_encryptFIX(m.data(), m.size(), buf.data(), &len, key_.get()));
  // The ciphertext is good and the key is right, so the missing byte of room (19 for a plaintext
  // of 20) is the only reason left for the refusal.
  std::vector<unsigned char> out(m.size() - 1);
  size_t outlen = out.size();
  EXPECT_EQ(0, SM2ED_decryptFIX(buf.data(), len, out.data(), &outlen, key_.get()));
}

// Message lengths across the KDF's 32-byte blocks.
class Sm2CiphertextFormTest : public Sm2Fixture, public ::testing::WithParamInterface<size_t> {};

TEST_P(Sm2CiphertextFormTest, FixedFormIsPrefixedAndRoundTrips) {
  const std::vector<unsigned char> m(GetParam(), 0x3C);
  // Exactly the room needed, with nothing to spare: 1 + 32 + 32 + 32 bytes around the message.
  std::vector<unsigned char> c(m.size() + 97);
  size_t len = c.size();
  ASSERT_EQ(1, SM2ED_encryptFIX(m.data(), m.size(), c.data(), &len, key_.get()));
  EXPECT_EQ(m.size() + 97, len);
  // The prefix of an uncompressed point, where both coordinates follow in full.
  EXPECT_EQ(0x04, c[0]);
  std::vector<unsigned char> out(m.size());
  size_t outlen = out.size();
  ASSERT_EQ(1, SM2ED_decryptFIX(c.data(), len, out.data(), &outlen, key_.get()));
  EXPECT_EQ(m, out);
}

TEST_P(Sm2CiphertextFormTest, DerFormHasC3BeforeC2AndRoundTrips) {
  const std::vector<unsigned char> m(GetParam(), 0xC3);
  // Room for the worst case: for 4096 bytes the two integers take up to 70, C3 takes 34, and the
  // headers of C2 and of the SEQUENCE take 4 each, so 112 bytes over the message.
  std::vector<unsigned char> c(m.size() + 116);
  size_t len = c.size();
  ASSERT_EQ(1, SM2ED_encrypt(m.data(), m.size(), c.data(), &len, key_.get()));
  const unsigned char* p = c.data();
  // Parsed with OpenSSL's generic sequence reader, so the order of the fields is checked
  // independently of the library's own decoder. The call advances p, which is why c.data() is not
  // passed itself.
  STACK_OF(ASN1_TYPE)* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(len));
  ASSERT_NE(nullptr, seq);
  ASSERT_EQ(4, sk_ASN1_TYPE_num(seq));
  EXPECT_EQ(V_ASN1_INTEGER, ASN1_TYPE_get(sk_ASN1_TYPE_value(seq, 0)));
  EXPECT_EQ(V_ASN1_INTEGER, ASN1_TYPE_get(sk_ASN1_TYPE_value(seq, 1)));
  // These stop the test on a wrong type, because value is a union and octet_string may only be
  // read when the element really is an octet string.
  ASSERT_EQ(V_ASN1_OCTET_STRING, ASN1_TYPE_get(sk_ASN1_TYPE_value(seq, 2)));
  ASSERT_EQ(V_ASN1_OCTET_STRING, ASN1_TYPE_get(sk_ASN1_TYPE_value(seq, 3)));
  // Element 2 has the length of an SM3 hash and element 3 that of the message, which is what tells
  // C3 from C2. For the message of 32 bytes the lengths alone could not.
  EXPECT_EQ(32, ASN1_STRING_length(sk_ASN1_TYPE_value(seq, 2)->value.octet_string));
  EXPECT_EQ(static_cast<int>(m.size()),
            ASN1_STRING_length(sk_ASN1_TYPE_value(seq, 3)->value.octet_string));
  // Frees the elements along with the stack; sk_ASN1_TYPE_free would release the stack only.
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);

  std::vector<unsigned char> out(m.size());
  size_t outlen = out.size();
  ASSERT_EQ(1, SM2ED_decrypt(c.data(), len, out.data(), &outlen, key_.get()));
  EXPECT_EQ(m, out);
}

// A length of 33 needs a second KDF block for a single byte and 65 a third, while 32 and 64 end
// exactly on a block. 4096 also brings in the DER length form with two length bytes.
INSTANTIATE_TEST_SUITE_P(Lengths, Sm2CiphertextFormTest,
                         ::testing::Values(1, 31, 32, 33, 64, 65, 4096));

TEST_F(Sm2Fixture, MalformedCiphertextsAreRefused) {
  const std::vector<unsigned char> m(10, 'x');
  std::vector<unsigned char> c(m.size() + 97);
  size_t len = c.size();
  ASSERT_EQ(1, SM2ED_encryptFIX(m.data(), m.size(), c.data(), &len, key_.get()));
  std::vector<unsigned char> out(m.size(), 0xAA);
  size_t outlen = out.size();

  // 97 bytes are just prefix, C1 and C3, which would leave a C2 of length zero.
  EXPECT_EQ(-1, SM2ED_decryptFIX(c.data(), 97, out.data(), &outlen, key_.get())) << "no C2 byte";
  // 0x02 marks a compressed point, which the fixed form does not accept.
  c[0] = 0x02;
  EXPECT_EQ(-1, SM2ED_decryptFIX(c.data(), len, out.data(), &outlen, key_.get()));
  // Restored before the DER decoder gets the same bytes. 0x04 is the DER tag of an OCTET STRING,
  // where a SEQUENCE is expected.
  c[0] = 0x04;
  EXPECT_EQ(-1, SM2ED_decrypt(c.data(), len, out.data(), &outlen, key_.get())) << "not DER";
  EXPECT_EQ(0, SM2ED_encrypt(m.data(), 0, c.data(), &len, key_.get())) << "empty message";
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0xAA; }));
}

// A C1 off the curve, and a C3 that does not match: 0, and no plaintext left
// in the caller's buffer.
TEST_F(Sm2Fixture, FailedDecryptionLeavesTheOutputUntouched) {
  const std::vector<unsigned char> m(40, 'p');
  CtextPtr c(SM2ED_do_encrypt(m.data(), m.size(), key_.get()), SM2ED_CTXT_free);
  ASSERT_TRUE(c);
  std::vector<unsigned char> out(m.size(), 0xAA);
  size_t outlen = out.size();

  // For a given x only y and p - y lie on the curve, so adding 1 to y takes C1 off it. The change
  // is undone at once, leaving the next failure with a single cause.
  BN_add_word(c->c1_y, 1);
  EXPECT_EQ(0, SM2ED_do_decrypt(out.data(), &outlen, c.get(), key_.get()));
  BN_sub_word(c->c1_y, 1);

  // Points into the ASN.1 string's own storage, so flipping a bit here alters the ciphertext
  // itself.
  auto* c3 = const_cast<unsigned char*>(ASN1_STRING_get0_data(c->c3));
  c3[5] ^= 0x40;
  EXPECT_EQ(0, SM2ED_do_decrypt(out.data(), &outlen, c.get(), key_.get()));
  // Looks at the buffer after both failures and before the last call, which fills it with the
  // plaintext.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0xAA; }));
  c3[5] ^= 0x40;
  // Success after undoing both changes proves that they alone caused the refusals.
  EXPECT_EQ(1, SM2ED_do_decrypt(out.data(), &outlen, c.get(), key_.get()));
  EXPECT_EQ(m, out);
}

// Private scalars that are no SM2 key: the operations fail, nothing hangs.
struct BadPrivate {
  const char* name;
  int kind;  // 0: zero, 1: n - 1, 2: n, 3: n + 5, 4: 2^300
};
// Signing needs the inverse of 1 + d, which does not exist for d = n - 1. The value n + 5 equals 5
// modulo n and would work if it were reduced, so its refusal has to come from a range check. 2^300
// is longer than the 256-bit order.
const BadPrivate kBadPrivates[] = {{"zero", 0}, {"order_minus_one", 1}, {"order", 2},
                                   {"past_order", 3}, {"huge", 4}};

class Sm2BadPrivateKeyTest : public Sm2Fixture, public ::testing::WithParamInterface<BadPrivate> {};

TEST_P(Sm2BadPrivateKeyTest, SigningDecryptionAndExchangeFail) {
  BnPtr d(BN_new());
  switch (GetParam().kind) {
    case 0: BN_zero(d.get()); break;
    case 1: BN_sub(d.get(), order_, BN_value_one()); break;
    case 2: BN_copy(d.get(), order_); break;
    case 3: BN_copy(d.get(), order_); BN_add_word(d.get(), 5); break;
    default: BN_set_bit(d.get(), 300); break;
  }
  KeyPtr bad = key_with_private(d.get());
  ASSERT_TRUE(bad);
  EXPECT_EQ(nullptr, SM2DSA_do_sign(digest_.data(), 32, bad.get()));

  const std::vector<unsigned char> m(16, 'q');
  // Encryption needs only the public point, so the good key makes a well-formed ciphertext and the
  // bad scalar is the sole reason for the failure below.
  CtextPtr c(SM2ED_do_encrypt(m.data(), m.size(), key_.get()), SM2ED_CTXT_free);
  ASSERT_TRUE(c);
  std::vector<unsigned char> out(m.size());
  size_t outlen = out.size();
  EXPECT_EQ(0, SM2ED_do_decrypt(out.data(), &outlen, c.get(), bad.get()));

  unsigned char k[16];
  const char id[] = "id";
  // The unusable scalar goes in as the caller's long-term key, with the good key as the temporary
  // one. This call reports failure as -1, where decryption returns 0.
  EXPECT_EQ(-1, SM2DH_compute_key(1, k, sizeof k, id, 2, EC_KEY_get0_public_key(key_.get()),
                                  EC_KEY_get0_public_key(key_.get()), id, 2, bad.get(),
                                  key_.get(), SM2DH_SM3KDF));
}

INSTANTIATE_TEST_SUITE_P(Scalars, Sm2BadPrivateKeyTest, ::testing::ValuesIn(kBadPrivates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sm2Fixture, CurveCheckRecognisesOnlySm2Curves) {
  EC_KEY_up_ref(key_.get());
  EXPECT_EQ(1, checkSM2ECKey(key_.get()));
  EC_KEY* p256 = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  // As the failed check has given up the reference, p256 must not be freed or used again after
  // this.
  EXPECT_EQ(0, checkSM2ECKey(p256));  // releases it
}

// An EVP digest of an SM2 key with SM3 starts with Z over the default user
// ID; other digests and other curves are left alone.
TEST_F(Sm2Fixture, DigestSignSetUpAbsorbsZ) {
  EVP_PKEY* pkey = EVP_PKEY_new();
  // EVP_PKEY_assign_EC_KEY takes over a reference. The extra one lets both pkey and the fixture
  // release the key.
  EC_KEY_up_ref(key_.get());
  ASSERT_EQ(1, EVP_PKEY_assign_EC_KEY(pkey, key_.get()));
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  const std::string m = "signed content";

  ASSERT_EQ(1, EVP_DigestInit_ex(md, EVP_sm3(), nullptr));
  // The digest must be initialised first: Z is fed into the running state, and a later init would
  // discard it.
  ASSERT_EQ(1, pkey_sm2dsa_z_init(pctx, md));
  EVP_DigestUpdate(md, m.data(), m.size());
  unsigned char e[32];
  EVP_DigestFinal_ex(md, e, nullptr);

  unsigned char z[32];
  size_t zlen = 32;
  // The reference value is built by hand as SM3(Z || m), with Z computed separately from the same
  // default ID and key.
  ASSERT_EQ(1, SM2DSA_calc_z(SM2_DEFAULT_USER_ID, SM2_DEFAULT_USER_ID_LEN, key_.get(), z, &zlen));
  std::vector<unsigned char> zm(z, z + 32);
  zm.insert(zm.end(), m.begin(), m.end());
  unsigned char expected[32];
  EVP_Digest(zm.data(), zm.size(), expected, nullptr, EVP_sm3(), nullptr);
  EXPECT_EQ(ToHex(expected, 32, HexCase::Upper), ToHex(e, 32, HexCase::Upper));

  ASSERT_EQ(1, EVP_DigestInit_ex(md, EVP_sha256(), nullptr));
  EXPECT_EQ(0, pkey_sm2dsa_z_init(pctx, md));
  EVP_PKEY_CTX_free(pctx);
  EVP_PKEY_free(pkey);

  EVP_PKEY* p256 = EVP_EC_gen("P-256");
  pctx = EVP_PKEY_CTX_new(p256, nullptr);
  // Back to SM3, so that the curve alone can be the reason for the 0 that follows.
  ASSERT_EQ(1, EVP_DigestInit_ex(md, EVP_sm3(), nullptr));
  EXPECT_EQ(0, pkey_sm2dsa_z_init(pctx, md));
  EVP_PKEY_CTX_free(pctx);
  EVP_PKEY_free(p256);
  EVP_MD_CTX_free(md);
}

TEST(Sm2Kdf, OutputsArePrefixesOfEachOther) {
  const unsigned char z[] = {1, 2, 3, 4, 5};
  std::vector<unsigned char> a(100), b(40);
  size_t alen = a.size(), blen = b.size(), zero = 0;
  ASSERT_NE(nullptr, SM2DH_SM3KDF(z, sizeof z, a.data(), &alen));
  ASSERT_NE(nullptr, SM2DH_SM3KDF(z, sizeof z, b.data(), &blen));
  // 40 bytes are one whole 32-byte block and 8 bytes of the second. They match the longer output
  // because the requested length does not enter the hash.
  EXPECT_TRUE(std::equal(b.begin(), b.end(), a.begin()));
  // A request for zero bytes counts as success, so a null return can be read as failure.
  EXPECT_NE(nullptr, SM2DH_SM3KDF(z, sizeof z, a.data(), &zero));
}

// Key exchange between two freshly made parties.
class Sm2ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    group_.reset(ovisa_ec_group_new_by_curve_name(OVISA_NID_SM2));
    // Walks over pointers because the key holders cannot be copied. Each party gets a long-term
    // key (a_, b_) and a temporary one (ra_, rb_).
    for (KeyPtr* k : {&a_, &ra_, &b_, &rb_}) {
      k->reset(EC_KEY_new());
      ASSERT_EQ(1, EC_KEY_set_group(k->get(), group_.get()));
      ASSERT_EQ(1, EC_KEY_generate_key(k->get()));
    }
  }
  int exchange(int initiator, unsigned char* out, size_t outlen, EC_KEY* own, EC_KEY* own_tmp,
               const EC_POINT* peer, const EC_POINT* peer_tmp, SM2DH_KDF kdf = SM2DH_SM3KDF) {
    // The IDs follow the role and not the key: role 1 owns alice's ID and role 0 bob's.
    // SM2DH_compute_key takes the peer's ID and points ahead of the caller's own, and returns the
    // number of bytes written or -1.
    const std::string own_id = initiator ? ida_ : idb_;
    const std::string peer_id = initiator ? idb_ : ida_;
    return SM2DH_compute_key(initiator, out, outlen, peer_id.data(),
                             static_cast<int>(peer_id.size()), peer, peer_tmp, own_id.data(),
                             static_cast<int>(own_id.size()), own, own_tmp, kdf);
  }
  const EC_POINT* pub(const KeyPtr& k) { return EC_KEY_get0_public_key(k.get()); }

  GroupPtr group_;
  KeyPtr a_, ra_, b_, rb_;
  std::string ida_ = "alice@example", idb_ = "bob@example";
};

TEST_F(Sm2ExchangeTest, RolesMustDifferForTheKeysToMatch) {
  unsigned char ka[48], kb[48];
  ASSERT_EQ(48, exchange(1, ka, sizeof ka, a_.get(), ra_.get(), pub(b_), pub(rb_)));
  ASSERT_EQ(48, exchange(0, kb, sizeof kb, b_.get(), rb_.get(), pub(a_), pub(ra_)));
  EXPECT_EQ(0, std::memcmp(ka, kb, sizeof ka));
  // Both sides claiming to be the initiator swap ZA and ZB on one side.
  ASSERT_EQ(48, exchange(1, kb, sizeof kb, b_.get(), rb_.get(), pub(a_), pub(ra_)));
  // The helper picks IDs by role, so the last call also paired alice's ID with b_'s key. The
  // difference therefore comes from the Z values themselves as well as from their order.
  EXPECT_NE(0, std::memcmp(ka, kb, sizeof ka));
}

TEST_F(Sm2ExchangeTest, WithoutKdfTheBlockItselfIsReturned) {
  unsigned char block[200];
  // With no KDF the return value is the block's length, 32 bytes each for xV, yV, ZA and ZB, and
  // not the 200 bytes of room.
  ASSERT_EQ(128, exchange(1, block, sizeof block, a_.get(), ra_.get(), pub(b_), pub(rb_),
                          nullptr));
  unsigned char za[32], zb[32];
  size_t len = 32;
  ASSERT_EQ(1, SM2DSA_calc_z(ida_.data(), static_cast<int>(ida_.size()), a_.get(), za, &len));
  ASSERT_EQ(1, SM2DSA_calc_z(idb_.data(), static_cast<int>(idb_.size()), b_.get(), zb, &len));
  // ZA begins after the two coordinates at 64, and ZB at 96.
  EXPECT_EQ(ToHex(za, 32, HexCase::Upper), ToHex(block + 64, 32, HexCase::Upper));
  EXPECT_EQ(ToHex(zb, 32, HexCase::Upper), ToHex(block + 96, 32, HexCase::Upper));
  // xV || yV is the point both sides share.
  unsigned char other[128];
  ASSERT_EQ(128, exchange(0, other, sizeof other, b_.get(), rb_.get(), pub(a_), pub(ra_),
                          nullptr));
  // The responder puts the initiator's Z first too. Without that common order the two sides would
  // derive different keys.
  EXPECT_EQ(ToHex(block, 128, HexCase::Upper), ToHex(other, 128, HexCase::Upper));
}

TEST_F(Sm2ExchangeTest, PeerPointsOffTheCurveOrAtInfinityAreRefused) {
  PointPtr off(EC_POINT_new(group_.get()));
  BnPtr one(BN_new());
  // With all three coordinates 1, the projective triple stands for the affine point (1, 1). The
  // check below confirms that it is off the curve, so the test does not rest on that being so.
  BN_one(one.get());
  // OpenSSL's affine setter refuses such a point; the projective one does not check.
  ASSERT_EQ(1, EC_POINT_set_Jprojective_coordinates_GFp(group_.get(), off.get(), one.get(),
                                                        one.get(), one.get(), nullptr));
  ASSERT_EQ(0, EC_POINT_is_on_curve(group_.get(), off.get(), nullptr));
  PointPtr inf(EC_POINT_new(group_.get()));
  // OpenSSL's on-curve check accepts the point at infinity, so refusing it takes a test of its
  // own.
  EC_POINT_set_to_infinity(group_.get(), inf.get());

  unsigned char k[16];
  // Each bad point is tried once as the temporary and once as the long-term peer point, with a
  // good one in the other place.
  EXPECT_EQ(-1, exchange(1, k, sizeof k, a_.get(), ra_.get(), pub(b_), off.get()));
  EXPECT_EQ(-1, exchange(1, k, sizeof k, a_.get(), ra_.get(), off.get(), pub(rb_)));
  EXPECT_EQ(-1, exchange(1, k, sizeof k, a_.get(), ra_.get(), pub(b_), inf.get()));
  EXPECT_EQ(-1, exchange(1, k, sizeof k, a_.get(), ra_.get(), inf.get(), pub(rb_)));
}

// The method in force: the library default, replaceable, and an engine's
// default when one is registered.
int g_sign_calls = 0;
SM2DSA_SIG* counting_sign(const unsigned char* d, int n, EC_KEY* k) {
  ++g_sign_calls;
  // Calls the function in OpenSSL's table directly. Going through SM2DSA_do_sign would come back
  // here while this method is in force and recurse without end.
  return SM2DSA_OpenSSL()->sm2dsa_do_sign(d, n, k);
}

TEST_F(Sm2Fixture, SignaturesRunThroughTheMethodInForce) {
  EXPECT_EQ(SM2DSA_OpenSSL(), SM2DSA_get_default_method());
  EXPECT_STREQ("OpenSSL SM2DSA method", SM2DSA_OpenSSL()->name);
  // A copy, so the library's own table stays unchanged. It lives on this test's stack, so nothing
  // may still refer to it when the test ends.
  SM2DSA_METHOD counting = *SM2DSA_OpenSSL();
  counting.name = "counting";
  counting.sm2dsa_do_sign = counting_sign;
  g_sign_calls = 0;

  SM2DSA_set_default_method(&counting);
  SigPtr s1(SM2DSA_do_sign(digest_.data(), 32, key_.get()), SM2DSA_SIG_free);
  // Restored before the expectations, and the engine test below then starts from the plain
  // default.
  SM2DSA_set_default_method(SM2DSA_OpenSSL());
  EXPECT_TRUE(s1);
  EXPECT_EQ(1, g_sign_calls);

  ovisa_engine* engine = ovisa_engine_new("counting", "counting engine");
  ASSERT_NE(nullptr, engine);
  ovisa_engine_set_method(engine, OVISA_ENGINE_SM2DSA, &counting);
  // The engine's method now takes precedence even though the default method is OpenSSL's again, so
  // the second signature is counted.
  ASSERT_EQ(1, ovisa_engine_set_default(engine, OVISA_ENGINE_SM2DSA));
  SigPtr s2(SM2DSA_do_sign(digest_.data(), 32, key_.get()), SM2DSA_SIG_free);
  EXPECT_TRUE(s2);
  EXPECT_EQ(2, g_sign_calls);
  // Freeing the engine also withdraws it as the default: the third signature succeeds and the
  // count stays at 2.
  ovisa_engine_free(engine);
  SigPtr s3(SM2DSA_do_sign(digest_.data(), 32, key_.get()), SM2DSA_SIG_free);
  EXPECT_TRUE(s3);
  EXPECT_EQ(2, g_sign_calls);
}

}  // namespace

// SM4-GCM and SM4-CCM through EVP: the RFC 8998 examples, the tag, IV and
// length rules of their controls, and the TLS record form of GCM.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>

#include "crypto/evp/e_sm4.h"
#include "sm4_test_util.h"

namespace {

using namespace ovisa_test;

// Runs SM4-GCM and SM4-CCM through EVP contexts and checks the published results, the refusal of
// altered input and the order in which key, IV, lengths and tag may be set. seal and open_sealed
// perform one whole operation for either mode and hide the extra steps of CCM, which wants tag
// length and message length in advance. The control tests call the cipher's handler directly to
// see its raw return values. The TLS test passes sealed records from one context to another in
// place.
const Bytes kKey = FromHex("0123456789abcdeffedcba9876543210");
const Bytes kIv = FromHex("00001234567800000000abcd");
const Bytes kAad = FromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
const Bytes kPlain = FromHex(
    "aaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbccccccccccccccccdddddddddddddddd"
    "eeeeeeeeeeeeeeeeffffffffffffffffeeeeeeeeeeeeeeeeaaaaaaaaaaaaaaaa");

struct AeadCase {
  const char* name;
  // The descriptor's getter, called when the case runs, so the static table needs no descriptor to
  // exist yet.
  const EVP_CIPHER* (*cipher)();
  const char* ciphertext;
  const char* tag;
};

const AeadCase kRfc8998[] = {
    {"gcm", ovisa_evp_sm4_128_gcm,
     "17f399f08c67d5ee19d0dc9969c4bb7d5fd46fd3756489069157b282bb200735"
     "d82710ca5c22f0ccfa7cbf93d496ac15a56834cbcf98c397b4024a2691233b8d",
     "83de3541e4c2b58177e065a9bf7b62ec"},
    {"ccm", ovisa_evp_sm4_128_ccm,
     "48af93501fa62adbcd414cce6034d895dda1bf8f132f042098661572e7483094"
     "fd12e518ce062c98acee28d95df4416bed31a2f04476c18bb40c84a74b97dc5b",
     "16842d4fa186f56ab33256971fa110f4"},
};

bool is_ccm(const EVP_CIPHER* c) { return EVP_CIPHER_mode(c) == EVP_CIPH_CCM_MODE; }

// One AEAD encryption (the RFC's 12-byte IV, 16-byte tag).
bool seal(const EVP_CIPHER* c, const Bytes& plain, const Bytes& aad, Bytes* out, Bytes* tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // The cipher is chosen without key or IV first, because the IV length has to be set before an IV
  // of that length is read.
  bool ok = EVP_EncryptInit_ex(ctx, c, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kIv.size()),
                                nullptr) == 1;
  // CCM works the tag length into its first block, so it must be known before any data. When
  // encrypting, only the length is given and the pointer stays null.
  if (ok && is_ccm(c)) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, nullptr) == 1;
  ok = ok && EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey.data(), kIv.data()) == 1;
  if (ok && is_ccm(c)) {
    // Null input and null output announce the total message length, which CCM also needs ahead of
    // the additional data.
    ok = EVP_EncryptUpdate(ctx, nullptr, &len, nullptr, static_cast<int>(plain.size())) == 1;
  }
  // A null input means "final step" (with an output) or "message length"
  // (CCM, without one) to these descriptors, so empty parts are skipped or
  // passed with a real pointer.
  if (!aad.empty()) {
    // A null output marks the bytes as additional data: authenticated, but not encrypted.
    ok = ok && EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
  }
  out->assign(plain.size() + 16, 0);
  static const unsigned char kNothing[1] = {0};
  ok = ok && EVP_EncryptUpdate(ctx, out->data(), &len, plain.empty() ? kNothing : plain.data(),
                               static_cast<int>(plain.size())) == 1;
  int fin = 0;
  ok = ok && EVP_EncryptFinal_ex(ctx, out->data() + len, &fin) == 1;
  // len is what the data update reported, and the final step adds its own count, so the 16 spare
  // bytes are cut off again.
  out->resize(static_cast<size_t>(len + fin));
  tag->assign(16, 0);
  // The tag exists only after the final step, so it is fetched last.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag->data()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// One AEAD decryption; false when any step (the tag check included) fails.
bool open_sealed(const EVP_CIPHER* c, const Bytes& ct, const Bytes& aad, const Bytes& tag,
                 Bytes* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = EVP_DecryptInit_ex(ctx, c, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kIv.size()),
                                nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()),
                                const_cast<unsigned char*>(tag.data())) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, kKey.data(), kIv.data()) == 1;
  if (ok && is_ccm(c)) {
    ok = EVP_DecryptUpdate(ctx, nullptr, &len, nullptr, static_cast<int>(ct.size())) == 1;
  }
  if (!aad.empty()) {
    ok = ok && EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
  }
  // A filler other than zero, so that output which has been wiped can be told from output that was
  // never written.
  out->assign(ct.size() + 16, 0xEE);
  static const unsigned char kNothing[1] = {0};
  const bool update_ok =
      ok && EVP_DecryptUpdate(ctx, out->data(), &len, ct.empty() ? kNothing : ct.data(),
                              static_cast<int>(ct.size())) == 1;
  int fin = 0;
  // CCM has already checked the tag in the update, so its result is the verdict. GCM gives its
  // verdict only in the final call.
  ok = update_ok && (is_ccm(c) || EVP_DecryptFinal_ex(ctx, out->data() + len, &fin) == 1);
  // The buffer is handed back on failure too, since the tampering test inspects what is left in
  // it.
  out->resize(ct.size());
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

TEST(Sm4Aead, Rfc8998Examples) {
  for (const AeadCase& c : kRfc8998) {
    Bytes ct, tag, back;
    ASSERT_TRUE(seal(c.cipher(), kPlain, kAad, &ct, &tag)) << c.name;
    EXPECT_EQ(c.ciphertext, ToHex(ct)) << c.name;
    EXPECT_EQ(c.tag, ToHex(tag)) << c.name;
    ASSERT_TRUE(open_sealed(c.cipher(), ct, kAad, tag, &back)) << c.name;
    EXPECT_EQ(kPlain, back) << c.name;
  }
}

// A change anywhere (ciphertext, additional data, tag) fails the check; CCM
// also wipes the output it produced.
TEST(Sm4Aead, TamperingIsDetected) {
  for (const AeadCase& c : kRfc8998) {
    const Bytes ct = FromHex(c.ciphertext), tag = FromHex(c.tag);
    struct Change {
      const char* what;
      Bytes ct, aad, tag;
    };
    Change changes[] = {{"ciphertext", ct, kAad, tag}, {"aad", ct, kAad, tag}, {"tag", ct, kAad, tag}};
    // Each of the three entries holds its own copies and gets one flipped bit, so each failure has
    // a single cause.
    changes[0].ct[5] ^= 1;
    changes[1].aad[0] ^= 0x80;
    changes[2].tag[15] ^= 1;
    for (const Change& ch : changes) {
      Bytes out;
      EXPECT_FALSE(open_sealed(c.cipher(), ch.ct, ch.aad, ch.tag, &out)) << c.name << " " << ch.what;
      if (is_ccm(c.cipher())) {
        // Asked of CCM alone: GCM hands out its bytes in the update, before the final call has
        // checked the tag.
        EXPECT_EQ(Bytes(out.size(), 0), out) << "ccm output wiped";
      }
    }
  }
}

int raw_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  // Bypasses EVP_CIPHER_CTX_ctrl, which turns the handler's -1 for an unknown control into 0.
  // Without this the two could not be told apart.
  return EVP_CIPHER_meth_get_ctrl(EVP_CIPHER_CTX_cipher(ctx))(ctx, type, arg, ptr);
}

TEST(Sm4Gcm, TagControlRules) {
  struct Row {
    int enc;
    int type;
    int len;
    bool after_final;
    int expect;
  };
  // A GCM tag may be read with 1 to 16 bytes, only when encrypting and only after the final step;
  // an expected tag may be set only when decrypting. Changing one column at a time shows which
  // rule refuses a row.
  const Row rows[] = {
      {1, EVP_CTRL_AEAD_GET_TAG, 16, true, 1},  {1, EVP_CTRL_AEAD_GET_TAG, 1, true, 1},
      {1, EVP_CTRL_AEAD_GET_TAG, 17, true, 0},  {1, EVP_CTRL_AEAD_GET_TAG, 0, true, 0},
      {1, EVP_CTRL_AEAD_GET_TAG, 16, false, 0}, {0, EVP_CTRL_AEAD_GET_TAG, 16, true, 0},
      {0, EVP_CTRL_AEAD_SET_TAG, 16, false, 1}, {0, EVP_CTRL_AEAD_SET_TAG, 17, false, 0},
      {0, EVP_CTRL_AEAD_SET_TAG, 0, false, 0},  {1, EVP_CTRL_AEAD_SET_TAG, 16, false, 0},
  };
  for (const Row& r : rows) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(1, EVP_CipherInit_ex(ctx, ovisa_evp_sm4_128_gcm(), nullptr, kKey.data(), kIv.data(), r.enc));
    // The flag acts on encryption rows only. A decryption without an expected tag could not pass
    // its final step, so the decrypting GET_TAG row is refused with none run.
    if (r.after_final && r.enc) {
      unsigned char buf[16];
      int len = 0;
      ASSERT_EQ(1, EVP_EncryptFinal_ex(ctx, buf, &len));
    }
    // Larger than the longest length in the table, so the rows with 17 have real room and are
    // refused for the length itself.
    unsigned char tag[32] = {};
    EXPECT_EQ(r.expect, raw_ctrl(ctx, r.type, r.len, tag))
        << "enc " << r.enc << " type " << r.type << " len " << r.len;
    EVP_CIPHER_CTX_free(ctx);
  }
}

TEST(Sm4Gcm, MissingKeyIvOrTagFails) {
  unsigned char out[32];
  int len = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, ovisa_evp_sm4_128_gcm(), nullptr, kKey.data(), nullptr));
  EXPECT_EQ(0, EVP_EncryptUpdate(ctx, out, &len, kPlain.data(), 16)) << "no IV";
  // Adds only the IV; the key from the first call is still in the context.
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv.data()));
  EXPECT_EQ(1, EVP_EncryptUpdate(ctx, out, &len, kPlain.data(), 16));
  ASSERT_EQ(1, EVP_EncryptFinal_ex(ctx, out, &len));
  // The final step uses up the IV. Encrypting two messages under one key and IV would break GCM,
  // so the context insists on a new one.
  EXPECT_EQ(0, EVP_EncryptUpdate(ctx, out, &len, kPlain.data(), 16)) << "IV must be set again";
  EVP_CIPHER_CTX_free(ctx);

  ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_DecryptInit_ex(ctx, ovisa_evp_sm4_128_gcm(), nullptr, kKey.data(), kIv.data()));
  // Data is decrypted without complaint, as the absence of a tag comes to light only in the final
  // call.
  EXPECT_EQ(1, EVP_DecryptUpdate(ctx, out, &len, kPlain.data(), 16));
  EXPECT_EQ(0, EVP_DecryptFinal_ex(ctx, out, &len)) << "no expected tag";
  EVP_CIPHER_CTX_free(ctx);

  ctx = EVP_CIPHER_CTX_new();  // IV first, key later: the stored IV is used
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, ovisa_evp_sm4_128_gcm(), nullptr, nullptr, kIv.data()));
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey.data(), nullptr));
  ASSERT_EQ(1, EVP_EncryptUpdate(ctx, nullptr, &len, kAad.data(), static_cast<int>(kAad.size())));
  Bytes ct(kPlain.size());
  ASSERT_EQ(1, EVP_EncryptUpdate(ctx, ct.data(), &len, kPlain.data(), static_cast<int>(kPlain.size())));
  // The published ciphertext shows that the IV given ahead of the key was kept and used.
  EXPECT_EQ(kRfc8998[0].ciphertext, ToHex(ct));
  EVP_CIPHER_CTX_free(ctx);
}

// IV lengths above 16 live in a buffer of their own; the cleanup frees it
// (the sanitizer build reports a leak otherwise). Lengths of 0 or less are refused.
TEST(Sm4Gcm, LongIvGetsItsOwnBuffer) {
  const Bytes iv20 = FromHex("000102030405060708090a0b0c0d0e0f10111213");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, ovisa_evp_sm4_128_gcm(), nullptr, nullptr, nullptr));
  EXPECT_EQ(0, raw_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 0, nullptr));
  EXPECT_EQ(0, raw_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, -3, nullptr));
  // The length has to be raised before the IV is passed, or only the default number of bytes would
  // be taken from iv20.
  ASSERT_EQ(1, raw_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 20, nullptr));
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey.data(), iv20.data()));
  Bytes ct(32);
  int len = 0;
  ASSERT_EQ(1, EVP_EncryptUpdate(ctx, ct.data(), &len, kPlain.data(), 32));
  ASSERT_EQ(1, EVP_EncryptFinal_ex(ctx, ct.data(), &len));
  unsigned char tag[16];
  ASSERT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag));
  EVP_CIPHER_CTX_free(ctx);
  // The same message under a 12-byte IV differs: the 20 bytes were used.
  Bytes ct12, tag12;
  // Key and plaintext are the same as above, so only the IV can make the ciphertexts differ.
  ASSERT_TRUE(seal(ovisa_evp_sm4_128_gcm(), Bytes(kPlain.begin(), kPlain.begin() + 32), {}, &ct12, &tag12));
  EXPECT_NE(ToHex(ct12), ToHex(ct));
}

// Copying a GCM context is refused instead of sharing its engine state.
TEST(Sm4Gcm, ContextCopyIsRefused) {
  EVP_CIPHER_CTX* a = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* b = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_EncryptInit_ex(a, ovisa_evp_sm4_128_gcm(), nullptr, kKey.data(), kIv.data()));
  EXPECT_EQ(0, EVP_CIPHER_CTX_copy(b, a));
  EVP_CIPHER_CTX_free(b);
  EVP_CIPHER_CTX_free(a);
}

// Fixed IV part, generated IVs and the in-place TLS record: what one side
// seals, the other side opens; a changed record is refused and wiped.
TEST(Sm4Gcm, TlsRecordsRoundTrip) {
  const Bytes fixed = FromHex("a1a2a3a4");
  // The TLS additional data: 8 bytes of sequence number, one of record type, two of version and
  // two of length.
  unsigned char header[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3, 0, 0};
  const size_t payload = 40;
  header[11] = 0;
  // 40 + 8 = 48, as the sender's length counts the explicit IV but not yet the tag.
  header[12] = static_cast<unsigned char>(payload + 8);  // explicit IV + payload

  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_EncryptInit_ex(enc, ovisa_evp_sm4_128_gcm(), nullptr, kKey.data(), nullptr));
  ASSERT_EQ(1, EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_SET_IV_FIXED, 4, const_cast<unsigned char*>(fixed.data())));
  // Success is reported as the tag's length, the number of bytes the record will grow by.
  EXPECT_EQ(16, EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_AEAD_TLS1_AAD, 13, header));
  // Laid out as 8 bytes of explicit IV, 40 of payload and 16 of tag, 64 in all. The caller fills
  // only the payload.
  Bytes record(8 + payload + 16, 0);
  for (size_t i = 0; i < payload; ++i) record[8 + i] = static_cast<unsigned char>(i);
  // Input and output are the same buffer, and the return value is the length of the whole record.
  // IV and tag are written around the payload.
  ASSERT_EQ(static_cast<int>(record.size()), EVP_Cipher(enc, record.data(), record.data(), record.size()));

  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_DecryptInit_ex(dec, ovisa_evp_sm4_128_gcm(), nullptr, kKey.data(), nullptr));
  ASSERT_EQ(1, EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_IV_FIXED, 4, const_cast<unsigned char*>(fixed.data())));
  // The receiver's length includes the tag: 40 + 8 + 16 = 64.
  header[12] = static_cast<unsigned char>(payload + 8 + 16);
  unsigned char dec_header[13];
  std::memcpy(dec_header, header, 13);
  EXPECT_EQ(16, EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_AEAD_TLS1_AAD, 13, dec_header));
  Bytes copy = record;
  // Opening returns the payload's length only, and the plaintext stays at offset 8, behind the
  // explicit IV.
  ASSERT_EQ(static_cast<int>(payload), EVP_Cipher(dec, copy.data(), copy.data(), copy.size()));
  for (size_t i = 0; i < payload; ++i) ASSERT_EQ(i, copy[8 + i]);

  std::memcpy(dec_header, header, 13);
  // The additional data is given anew for each record, even though the header is the same.
  EXPECT_EQ(16, EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_AEAD_TLS1_AAD, 13, dec_header));
  copy = record;
  // Byte 20 is byte 12 of the encrypted payload, so explicit IV and tag stay intact.
  copy[20] ^= 1;
  EXPECT_EQ(-1, EVP_Cipher(dec, copy.data(), copy.data(), copy.size()));
  // The payload was decrypted in place before the tag could be compared, so wiping it keeps
  // unverified plaintext from the caller.
  EXPECT_EQ(Bytes(payload, 0), Bytes(copy.begin() + 8, copy.begin() + 8 + static_cast<long>(payload)));

  // Header lengths too short for the explicit IV (and the tag, decrypting).
  unsigned char short_header[13] = {0};
  // One byte less than the explicit IV of 8.
  short_header[12] = 7;
  EXPECT_EQ(0, raw_ctrl(enc, EVP_CTRL_AEAD_TLS1_AAD, 13, short_header));
  // Decrypting needs at least 8 + 16 = 24, so 23 is the largest length that is too short.
  short_header[12] = 23;
  EXPECT_EQ(0, raw_ctrl(dec, EVP_CTRL_AEAD_TLS1_AAD, 13, short_header));
  EXPECT_EQ(0, raw_ctrl(dec, EVP_CTRL_AEAD_TLS1_AAD, 12, short_header));
  EVP_CIPHER_CTX_free(dec);
  EVP_CIPHER_CTX_free(enc);
}

TEST(Sm4Gcm, FixedIvPartRules) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, ovisa_evp_sm4_128_gcm(), nullptr, kKey.data(), nullptr));
  unsigned char buf[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(0, raw_ctrl(ctx, EVP_CTRL_GCM_IV_GEN, 8, buf)) << "no IV generation yet";
  EXPECT_EQ(0, raw_ctrl(ctx, EVP_CTRL_GCM_SET_IV_FIXED, 3, buf)) << "fewer than 4 fixed bytes";
  // With an IV of 12 bytes, 5 fixed ones would leave 7 for the counter, which needs 8.
  EXPECT_EQ(0, raw_ctrl(ctx, EVP_CTRL_GCM_SET_IV_FIXED, 5, buf)) << "fewer than 8 counter bytes";
  // An argument of -1 takes all 12 bytes from buf, the counter part included, so the generated
  // values are predictable below.
  EXPECT_EQ(1, raw_ctrl(ctx, EVP_CTRL_GCM_SET_IV_FIXED, -1, buf)) << "whole IV";
  unsigned char first[8], second[8];
  ASSERT_EQ(1, raw_ctrl(ctx, EVP_CTRL_GCM_IV_GEN, 8, first));
  ASSERT_EQ(1, raw_ctrl(ctx, EVP_CTRL_GCM_IV_GEN, 8, second));
  // The first IV uses the counter as it was set, bytes 5 to 12 of buf. It is advanced only
  // afterwards, so the second ends in 0d instead of 0c.
  EXPECT_EQ(ToHex(buf + 4, 8), ToHex(first, 8));
  EXPECT_EQ("05060708090a0b0d", ToHex(second, 8)) << "counter advanced by one";
  EXPECT_EQ(0, raw_ctrl(ctx, EVP_CTRL_GCM_SET_IV_INV, 8, buf)) << "only when decrypting";
  // An unknown control gives -1, unlike the 0 of a known control that is refused.
  EXPECT_EQ(-1, raw_ctrl(ctx, 0x7f, 0, nullptr));
  EVP_CIPHER_CTX_free(ctx);
}

TEST(Sm4Ccm, ControlRules) {
  struct Row {
    int enc;
    int type;
    int arg;
    bool with_ptr;
    int expect;
  };
  // The IV length and L add up to 15, and L runs from 2 to 8: 13 gives 2 and 7 gives 8, while 14
  // and 6 would give 1 and 9. Tag lengths are even, from 4 to 16. An encrypting caller sets the
  // length without a pointer, and a decrypting one must supply the tag.
  const Row rows[] = {
      {1, EVP_CTRL_AEAD_SET_IVLEN, 7, false, 1},   {1, EVP_CTRL_AEAD_SET_IVLEN, 13, false, 1},
      {1, EVP_CTRL_AEAD_SET_IVLEN, 14, false, 0},  {1, EVP_CTRL_AEAD_SET_IVLEN, 6, false, 0},
      {1, EVP_CTRL_CCM_SET_L, 2, false, 1},        {1, EVP_CTRL_CCM_SET_L, 1, false, 0},
      {1, EVP_CTRL_CCM_SET_L, 9, false, 0},        {1, EVP_CTRL_AEAD_SET_TAG, 4, false, 1},
      {1, EVP_CTRL_AEAD_SET_TAG, 5, false, 0},     {1, EVP_CTRL_AEAD_SET_TAG, 18, false, 0},
      {1, EVP_CTRL_AEAD_SET_TAG, 2, false, 0},     {1, EVP_CTRL_AEAD_SET_TAG, 16, true, 0},
      {0, EVP_CTRL_AEAD_SET_TAG, 16, true, 1},     {0, EVP_CTRL_AEAD_SET_TAG, 16, false, 0},
      {1, EVP_CTRL_AEAD_GET_TAG, 16, true, 0},     {1, 0x7f, 0, false, -1},
  };
  for (const Row& r : rows) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // No key or IV is set, so the controls are judged on their own arguments and the direction.
    ASSERT_EQ(1, EVP_CipherInit_ex(ctx, ovisa_evp_sm4_128_ccm(), nullptr, nullptr, nullptr, r.enc));
    unsigned char tag[16] = {};
    EXPECT_EQ(r.expect, raw_ctrl(ctx, r.type, r.arg, r.with_ptr ? tag : nullptr))
        << "enc " << r.enc << " type " << r.type << " arg " << r.arg;
    EVP_CIPHER_CTX_free(ctx);
  }
}

TEST(Sm4Ccm, LengthAndTagOrderRules) {
  unsigned char out[64];
  int len = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, ovisa_evp_sm4_128_ccm(), nullptr, nullptr, nullptr));
  ASSERT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr));
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey.data(), kIv.data()));
  // CCM's first block contains the message length, so additional data cannot be processed before
  // it is known.
  EXPECT_EQ(0, EVP_EncryptUpdate(ctx, nullptr, &len, kAad.data(), 20)) << "AAD before the length";
  ASSERT_EQ(1, EVP_EncryptUpdate(ctx, nullptr, &len, nullptr, 32));
  // CCM takes the message in one piece: 16 bytes do not match the 32 announced. The refusal leaves
  // the state alone, and the full 32 bytes are accepted next.
  EXPECT_EQ(0, EVP_EncryptUpdate(ctx, out, &len, kPlain.data(), 16)) << "length differs";
  ASSERT_EQ(1, EVP_EncryptUpdate(ctx, out, &len, kPlain.data(), 32));
  unsigned char tag[16];
  // No tag length was set in this context, so M has its default, which the two calls here show to
  // be 12.
  EXPECT_EQ(0, raw_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 11, tag)) << "shorter than M";
  EXPECT_EQ(1, raw_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 12, tag));
  // Reading the tag ends the message, so it can be read once, and the next message needs a new IV.
  EXPECT_EQ(0, raw_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 12, tag)) << "tag taken already";
  EXPECT_EQ(0, EVP_EncryptUpdate(ctx, out, &len, kPlain.data(), 32)) << "IV must be set again";
  EVP_CIPHER_CTX_free(ctx);

  // Decrypting without an expected tag is refused.
  ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_DecryptInit_ex(ctx, ovisa_evp_sm4_128_ccm(), nullptr, kKey.data(), kIv.data()));
  EXPECT_EQ(0, EVP_DecryptUpdate(ctx, out, &len, kPlain.data(), 16));
  EVP_CIPHER_CTX_free(ctx);

  // A two-byte length field cannot describe 65536 bytes.
  ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, ovisa_evp_sm4_128_ccm(), nullptr, nullptr, nullptr));
  ASSERT_EQ(1, EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 13, nullptr));
  ASSERT_EQ(1, EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey.data(), kIv.data()));
  // Only the length is announced here, so no buffer of that size is needed. 65536 is 2^16, one
  // more than two bytes can hold.
  EXPECT_EQ(0, EVP_EncryptUpdate(ctx, nullptr, &len, nullptr, 65536));
  EXPECT_EQ(1, EVP_EncryptUpdate(ctx, nullptr, &len, nullptr, 65535));
  EVP_CIPHER_CTX_free(ctx);
}

// Messages with and without additional data, of lengths around the block
// size, open again with the tag they were sealed with.
TEST(Sm4Aead, RoundTripsAcrossLengths) {
  std::mt19937 rng(11);
  for (const AeadCase& c : kRfc8998) {
    for (size_t len : {0u, 1u, 15u, 16u, 17u, 100u}) {
      // A length of 0 makes the helpers skip the additional data step, so both forms are covered
      // for each message length.
      for (size_t aad_len : {0u, 3u, 40u}) {
        const Bytes plain = random_bytes(rng, len), aad = random_bytes(rng, aad_len);
        Bytes ct, tag, back;
        ASSERT_TRUE(seal(c.cipher(), plain, aad, &ct, &tag)) << c.name;
        // Neither mode pads: 17 bytes of plaintext give 17 of ciphertext, with the tag kept apart.
        ASSERT_EQ(len, ct.size());
        ASSERT_TRUE(open_sealed(c.cipher(), ct, aad, tag, &back)) << c.name << " " << len;
        EXPECT_EQ(plain, back);
      }
    }
  }
}

}  // namespace

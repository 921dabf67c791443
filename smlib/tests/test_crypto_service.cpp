// CryptoService and the exported SM3/SM4 functions: SM4-ECB with padding
// (lengths, error codes, the client's file format made by the openssl
// program), SM3Hash buffer rules, the two keyed SM3 values, Base64 and hex.
#include <gtest/gtest.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "CryptoService.h"
#include "ovisa.h"
#include "TestSupport.h"
#include "sm4_test_util.h"

namespace {

using namespace ovisa_test;

// Checks the exported SM3 and SM4 calls and the CryptoService members against libcrypto, the
// openssl program and fixed expected texts. A typical test gets a reference result first, makes
// the library call, compares the bytes as hex and releases the returned buffer with free. Failures
// are checked through result codes and through what happened to the output pointer. The tests
// share only this key, which they read but do not change; it is not const because the calls are
// given a plain unsigned char pointer.
Bytes kKey = FromHex("0123456789abcdeffedcba9876543210");

// Reference result for the SM4 tests; enc is 1 to encrypt and 0 to decrypt. The empty piece list
// sends the input in one update, and the empty iv becomes a null pointer, which ECB accepts. A
// libcrypto failure is recorded but does not stop the caller.
Bytes libcrypto_sm4_ecb(const Bytes& key, const Bytes& in, int enc) {
  Bytes out;
  EXPECT_TRUE(evp_crypt(EVP_sm4_ecb(), enc, key, {}, in, {}, true, &out));
  return out;
}

// Padding adds 1 to 16 bytes, so the output is (n / 16 + 1) * 16 bytes: 15 gives 16, 16 gives 32
// and 1000 gives 62 * 16 + 16 = 1008. A whole number of blocks still gains a full block.
TEST(Sm4Ecb, EncryptLengthsMatchLibcryptoAndEndWithZero) {
  // The fixed seed makes the texts the same on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  const struct {
    int in;
    int out;
  } rows[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}, {1000, 1008}};
  for (const auto& r : rows) {
    Bytes text = random_bytes(rng, static_cast<size_t>(r.in));
    unsigned char* out = nullptr;
    // The 0 byte row passes a null text, which is accepted when the length is 0 and still yields
    // one block of padding.
    ASSERT_EQ(r.out, SM4Encrypt(kKey.data(), 16, text.empty() ? nullptr : text.data(), r.in, &out))
        << "input " << r.in;
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(ToHex(libcrypto_sm4_ecb(kKey, text, 1)), ToHex(out, static_cast<size_t>(r.out)));
    // This reads one byte past the reported length, so the returned buffer must hold r.out + 1
    // bytes.
    EXPECT_EQ(0, out[r.out]) << "zero byte after the output";

    unsigned char* back = nullptr;
    // Decryption takes the padded length and returns the length without padding, here the original
    // r.in.
    ASSERT_EQ(r.in, SM4Decrypt(kKey.data(), 16, out, r.out, &back));
    EXPECT_EQ(ToHex(text), ToHex(back, static_cast<size_t>(r.in)));
    EXPECT_EQ(0, back[r.in]);
    std::free(out);
    std::free(back);
  }
}

// Goes through SM4Internal so that one table covers both directions. The codes are -11 for a key
// length other than 16, -12 for a null key, -13 for a length out of range and -14 for a ciphertext
// that has a bad size or bad padding.
TEST(Sm4Ecb, ErrorCodes) {
  unsigned char text[32] = {};
  struct Row {
    const char* what;
    unsigned char* key;
    int key_len;
    int enc;
    int len;
    int expect;
  };
  Bytes wrong_key = FromHex("00112233445566778899aabbccddeeff");
  // The buffer behind text has only 32 bytes, so the rows with huge lengths also need the length
  // check to come before any read. The row of 32 zero bytes has a valid size and gets as far as
  // the padding check, yet shares the code -14 with the size errors.
  const Row rows[] = {
      {"key of 32 bytes", kKey.data(), 32, 1, 16, -11},
      {"key of 15 bytes", kKey.data(), 15, 0, 16, -11},
      {"negative length", kKey.data(), 16, 1, -1, -13},
      {"length without padding room", kKey.data(), 16, 1, INT_MAX - 16, -13},
      {"largest length", kKey.data(), 16, 0, INT_MAX, -13},
      {"decrypt 0 bytes", kKey.data(), 16, 0, 0, -14},
      {"decrypt 15 bytes", kKey.data(), 16, 0, 15, -14},
      {"decrypt 17 bytes", kKey.data(), 16, 0, 17, -14},
      {"decrypt zeros (bad padding)", kKey.data(), 16, 0, 32, -14},
      {"null key", nullptr, 16, 1, 16, -12},
  };
  for (const Row& r : rows) {
    CryptoService service;
    // The address of service is a marker that is neither null nor a buffer from the call, so a
    // pointer left alone can be told from one set to null.
    unsigned char* out = reinterpret_cast<unsigned char*>(&service);  // must become null or stay
    // Captured row by row, so that a message is matched with the call that printed it.
    testing::internal::CaptureStderr();
    const int rc = service.SM4Internal(r.key, r.key_len, r.enc, text, r.len, &out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.expect, rc) << r.what;
    // Code -14 is the one case in the table that clears the output pointer; with the other codes
    // the call returns before touching it.
    if (r.expect == -14) {
      EXPECT_EQ(nullptr, out) << r.what;
    } else {
      EXPECT_EQ(reinterpret_cast<unsigned char*>(&service), out) << r.what << ": nothing allocated";
    }
    // Only a wrong key length prints a message, and its text is fixed to the last character, for
    // example "got 32 expected 16" and a newline.
    if (r.expect == -11) {
      EXPECT_EQ("Key length doesn't match, got " + std::to_string(r.key_len) + " expected 16\n", err);
    } else {
      EXPECT_EQ("", err) << r.what;
    }
  }
  // A null place for the output is refused with a code of its own, even though key, text and
  // length are good.
  EXPECT_EQ(-2, SM4Encrypt(kKey.data(), 16, text, 16, nullptr));
}

// A wrong key shows only through the padding check.
TEST(Sm4Ecb, WrongKeyFailsThePaddingCheck) {
  // The array holds 15 characters and a terminator. Passing 15 leaves the terminator out, so one
  // padding byte fills the block and the result is 16.
  unsigned char text[] = "client settings";
  unsigned char* ct = nullptr;
  const int n = SM4Encrypt(kKey.data(), 16, text, 15, &ct);
  ASSERT_EQ(16, n);
  Bytes other = kKey;
  // One flipped bit is enough to scramble the whole decrypted block.
  other[0] ^= 1;
  unsigned char* out = nullptr;
  // Random bytes end in valid padding about once in 256 times, so a wrong key is not always
  // noticed. This key and text are fixed and give a failing case; changing either one can turn the
  // result into a success with garbage.
  EXPECT_EQ(-14, SM4Decrypt(other.data(), 16, ct, n, &out));
  EXPECT_EQ(nullptr, out);
  std::free(ct);
}

// Gives each test its own scratch directory and a way to run the openssl program on files in it.
class OpensslProgram : public ::testing::Test {
 protected:
  // dir_flag is "-e" to encrypt or "-d" to decrypt. The key goes on the command line as hex, and
  // the result is 0 when the program succeeded.
  int run_enc(const std::string& dir_flag, const std::string& in, const std::string& out) {
    return testsupport::RunProgram(
        {OVISA_OPENSSL_PROGRAM, "enc", "-sm4-ecb", dir_flag, "-K", ToHex(kKey), "-in", in, "-out", out}, "", nullptr);
  }
  testsupport::ScratchDir scratch_{"ovisa_enc"};
  // Initialized from scratch_, so it must stay declared after it: members are set up in the order
  // of their declaration.
  const std::string dir_ = scratch_.path();
};

// Files made by "openssl enc -sm4-ecb -K" are the client's file format.
TEST_F(OpensslProgram, FilesEncryptedByOpensslDecryptAndBack) {
  std::mt19937 rng(17);
  // Covers an empty file, a part of a block, exactly one block, a length just past two blocks, and
  // many whole blocks.
  for (size_t len : {0u, 1u, 16u, 33u, 4096u}) {
    const Bytes plain = random_bytes(rng, len);
    const std::string p = dir_ + "/plain", c = dir_ + "/cipher", back = dir_ + "/back";
    testsupport::WriteAll(p, plain);
    ASSERT_EQ(0, run_enc("-e", p, c));
    Bytes ct = testsupport::ReadAllBytes(c);
    unsigned char* out = nullptr;
    // For the empty file the ciphertext is still one padding block, so a result of 0 means an
    // empty text and not an error.
    ASSERT_EQ(static_cast<int>(len), SM4Decrypt(kKey.data(), 16, ct.data(), static_cast<int>(ct.size()), &out));
    EXPECT_EQ(ToHex(plain), ToHex(out, len));
    std::free(out);

    unsigned char* ours = nullptr;
    const int n = SM4Encrypt(kKey.data(), 16, const_cast<unsigned char*>(plain.data()),
                             static_cast<int>(len), &ours);
    // Must stop the test here: a negative code used as a length would make an invalid range in the
    // next step.
    ASSERT_GT(n, 0);
    // Overwrites the program's own ciphertext, so that the "-d" run below reads the library's
    // output.
    testsupport::WriteAll(c, Bytes(ours, ours + n));
    std::free(ours);
    ASSERT_EQ(0, run_enc("-d", c, back));
    EXPECT_EQ(plain, testsupport::ReadAllBytes(back)) << "openssl decrypts ours, length " << len;
  }
}

TEST(Sm3Hash, OutputBufferRules) {
  const unsigned char abc[] = {'a', 'b', 'c'};
  const std::string digest = "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0";
  // The 0xA5 filling shows which bytes a call wrote: a refused call must leave all 64 alone, and a
  // good one must leave the last 32.
  Bytes md(64, 0xA5);
  EXPECT_EQ(-15, SM3Hash(abc, 3, md.data(), 31));
  EXPECT_EQ(Bytes(64, 0xA5), md) << "untouched";
  EXPECT_EQ(-15, SM3Hash(abc, 3, nullptr, 32));
  // Null data is refused because the length is 3. With length 0, as in the last call of this test,
  // null is fine and gives the digest of the empty message.
  EXPECT_EQ(-15, SM3Hash(nullptr, 3, md.data(), 32));
  EXPECT_EQ(1, SM3Hash(abc, 3, md.data(), 64));
  EXPECT_EQ(digest, ToHex(md.data(), 32));
  EXPECT_EQ(Bytes(32, 0xA5), Bytes(md.begin() + 32, md.end())) << "only 32 bytes written";
  EXPECT_EQ(1, SM3Hash(nullptr, 0, md.data(), 32));
  EXPECT_EQ("1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b", ToHex(md.data(), 32));
}

// Reference digest from libcrypto, always 32 bytes.
Bytes sm3(const Bytes& m) {
  Bytes md(32);
  unsigned int len = 0;
  EVP_Digest(m.data(), m.size(), md.data(), &len, EVP_sm3(), nullptr);
  return md;
}

// The library's keyed SM3: SM3(key16 || key16 XOR SM3(text)), using exactly
// the first 16 key bytes; no key or a short one gives 0.
TEST(KeyedSm3, OwnConstructionUsesFirstSixteenKeyBytes) {
  const Bytes text = FromHex("00112233445566778899");
  Bytes key32 = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const Bytes h = sm3(text);
  Bytes x(32);
  // The 16 key bytes are used twice to cover the 32 digest bytes: x[0] is key32[0] ^ h[0], and
  // x[16] is key32[0] ^ h[16]. The expected value is the SM3 of these 32 bytes.
  for (int i = 0; i < 32; ++i) x[i] = key32[i % 16] ^ h[i];
  const std::string expect = ToHex(sm3(x));
  // Both lengths must give the same value, since bytes 16 to 31 of the key do not take part.
  for (int key_len : {16, 32}) {
    CryptoService s;
    unsigned char* mac = nullptr;
    ASSERT_EQ(32, s.HMAC(text.data(), 10, key32.data(), key_len, &mac)) << key_len;
    EXPECT_EQ(expect, ToHex(mac, 32)) << key_len;
    std::free(mac);
  }
  CryptoService s;
  unsigned char* mac = nullptr;
  // Refusals answer 0 here, not a negative code, and leave mac null: a null key, a key one byte
  // short and a negative text length.
  EXPECT_EQ(0, s.HMAC(text.data(), 10, nullptr, 16, &mac));
  EXPECT_EQ(0, s.HMAC(text.data(), 10, key32.data(), 15, &mac));
  EXPECT_EQ(0, s.HMAC(text.data(), -1, key32.data(), 16, &mac));
  EXPECT_EQ(nullptr, mac);
}

// The key lengths lie around SM3's 64 byte block: shorter keys are filled up with zeros, 64 is
// used as it is, and 65 and 200 are hashed down first.
TEST(KeyedSm3, StandardHmacMatchesLibcrypto) {
  std::mt19937 rng(8);
  for (size_t key_len : {0u, 1u, 16u, 63u, 64u, 65u, 200u}) {
    for (size_t text_len : {0u, 5u, 64u, 1000u}) {
      Bytes key = random_bytes(rng, key_len), text = random_bytes(rng, text_len);
      // reserve changes only the capacity, so data() is no longer null while the length stays 0.
      key.reserve(1);  // libcrypto refuses a null key even when it is empty
      text.reserve(1);
      unsigned char ref[EVP_MAX_MD_SIZE];
      unsigned int ref_len = 0;
      // This is libcrypto's HMAC function; the CryptoService member with the same name computes
      // the other keyed value.
      ASSERT_NE(nullptr, HMAC(EVP_sm3(), key.data(), static_cast<int>(key_len), text.data(),
                              text_len, ref, &ref_len));
      CryptoService s;
      unsigned char* mac = nullptr;
      ASSERT_EQ(32, s.standardHMAC(text.data(), static_cast<int>(text_len), key.data(),
                                   static_cast<int>(key_len), &mac));
      EXPECT_EQ(ToHex(ref, ref_len), ToHex(mac, 32)) << key_len << "/" << text_len;
      std::free(mac);
    }
  }
}

TEST(Base64, EncodeRfc4648Examples) {
  const std::pair<const char*, const char*> rows[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  CryptoService s;
  for (const auto& [in, out] : rows) {
    char* enc = s.encodeBase64(in, static_cast<int>(std::strlen(in)));
    ASSERT_NE(nullptr, enc);
    EXPECT_STREQ(out, enc);
    std::free(enc);
  }
  // A negative length gives null, while length 0 gives an allocated empty string, as in the first
  // row.
  EXPECT_EQ(nullptr, s.encodeBase64("x", -1));
}

// The decoded length is the real one: "=" padding is not counted.
TEST(Base64, DecodeGivesRealLength) {
  const std::pair<const char*, const char*> rows[] = {
      {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"Zm9vYmFy", "foobar"},
  };
  CryptoService s;
  for (const auto& [in, out] : rows) {
    // A value no call returns, so the checks show that the length is written on success and set to
    // 0 on failure.
    int len = -7;
    std::string text = in;
    char* dec = s.decodeBase64(text.data(), len);
    ASSERT_NE(nullptr, dec) << in;
    EXPECT_EQ(static_cast<int>(std::strlen(out)), len) << in;
    EXPECT_EQ(std::string(out), std::string(dec, static_cast<size_t>(len)));
    EXPECT_EQ(0, dec[len]);
    std::free(dec);
  }
  // An empty text, two lengths that are not a multiple of 4, and a text of the right length with
  // characters outside the alphabet.
  for (const char* bad : {"", "Zg=", "Z", "****"}) {
    int len = -7;
    std::string text = bad;
    EXPECT_EQ(nullptr, s.decodeBase64(text.data(), len)) << bad;
    EXPECT_EQ(0, len) << bad;
  }
  // Binary data with zero bytes survives the round trip.
  std::mt19937 rng(4);
  // Lengths 1, 2 and 3 end in two, one and no "=" characters.
  for (int n : {1, 2, 3, 200}) {
    Bytes data = random_bytes(rng, static_cast<size_t>(n));
    // With a zero byte in front, code that looked for the end of a string would see no data, so
    // the length has to come from len.
    data[0] = 0;
    char* enc = s.encodeBase64(reinterpret_cast<const char*>(data.data()), n);
    int len = 0;
    char* dec = s.decodeBase64(enc, len);
    ASSERT_EQ(n, len);
    EXPECT_EQ(0, std::memcmp(dec, data.data(), static_cast<size_t>(n)));
    std::free(enc);
    std::free(dec);
  }
}

TEST(HexText, UpperCaseDigits) {
  CryptoService s;
  const std::pair<unsigned char, const char*> rows[] = {{0x00, "00"}, {0x0f, "0F"}, {0xab, "AB"}, {0xff, "FF"}};
  for (const auto& [b, text] : rows) {
    unsigned char* h = s.byte2HEX(b);
    EXPECT_STREQ(text, reinterpret_cast<char*>(h));
    std::free(h);
  }
  unsigned char data[] = {0x01, 0x23, 0xcd, 0xef, 0x00};
  unsigned char* h = s.data2HEXString(data, sizeof data);
  // Two digits for each of the 5 bytes, with the final 0x00 written as "00" and not taken as an
  // end.
  EXPECT_STREQ("0123CDEF00", reinterpret_cast<char*>(h));
  std::free(h);
  // No data gives an allocated empty string, not null, so it is freed like the others.
  h = s.data2HEXString(data, 0);
  EXPECT_STREQ("", reinterpret_cast<char*>(h));
  std::free(h);
  // Compares the 16 digits only and expects nothing about what follows them in the table.
  EXPECT_EQ(0, std::memcmp("0123456789ABCDEF", hexTable1, 16));
}

// No shared state: exported calls from several threads at once give the same
// results as one thread alone.
TEST(Concurrency, ExportedCallsFromSeveralThreads) {
  const Bytes text = FromHex("00112233445566778899aabbccddeeff0011");
  unsigned char* ref_ct = nullptr;
  const int ref_len = SM4Encrypt(kKey.data(), 16, const_cast<unsigned char*>(text.data()),
                                 static_cast<int>(text.size()), &ref_ct);
  ASSERT_EQ(32, ref_len);
  unsigned char ref_md[32];
  ASSERT_EQ(1, SM3Hash(text.data(), text.size(), ref_md, 32));
  // One counter per thread. Each thread writes only its own element, so no lock is needed.
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop goes on changing it. The rest is taken by reference and must
    // live until the threads are joined.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        unsigned char* ct = nullptr;
        unsigned char* back = nullptr;
        unsigned char md[32];
        const int n = SM4Encrypt(kKey.data(), 16, const_cast<unsigned char*>(text.data()),
                                 static_cast<int>(text.size()), &ct);
        // The length is compared first, so a failed call with a null ct does not reach memcmp.
        if (n != ref_len || std::memcmp(ct, ref_ct, 32) != 0) ++failures[t];
        if (SM4Decrypt(kKey.data(), 16, ct, n, &back) != static_cast<int>(text.size()) ||
            std::memcmp(back, text.data(), text.size()) != 0) {
          ++failures[t];
        }
        if (SM3Hash(text.data(), text.size(), md, 32) != 1 || std::memcmp(md, ref_md, 32) != 0) {
          ++failures[t];
        }
        std::free(ct);
        std::free(back);
      }
    });
  }
  // Joining comes first: the threads read ref_ct and write failures until they end.
  for (auto& th : threads) th.join();
  std::free(ref_ct);
  for (int t = 0; t < 8; ++t) EXPECT_EQ(0, failures[t]) << "thread " << t;
}

// A user-defined curve with the SM2 parameters equals OpenSSL's own SM2
// curve; a composite p or a generator off the curve gives none.
TEST(UserCurve, BuildsCheckedPrimeFieldCurves) {
  std::string p = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
  std::string a = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
  std::string b = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
  std::string gx = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
  std::string gy = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";
  std::string n = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";
  CryptoService s;
  EC_GROUP* g = s.getUDFCurve(p.data(), a.data(), b.data(), gx.data(), gy.data(), n.data());
  ASSERT_NE(nullptr, g);
  EC_GROUP* ref = EC_GROUP_new_by_curve_name(NID_sm2);
  // EC_GROUP_cmp answers 0 for equal groups. The curve name is not set by the caller here, so the
  // match rests on the parameters.
  EXPECT_EQ(0, EC_GROUP_cmp(g, ref, nullptr));
  EC_GROUP_free(ref);
  EC_GROUP_free(g);

  std::string composite = p;
  // The last digit changes from F to E, which makes p even and so not a prime.
  composite.back() = 'E';
  EXPECT_EQ(nullptr, s.getUDFCurve(composite.data(), a.data(), b.data(), gx.data(), gy.data(), n.data()));
  std::string off = gy;
  // For one x only y and p - y lie on the curve, so a y that is larger by one gives a point off
  // it.
  off.back() = '1';
  EXPECT_EQ(nullptr, s.getUDFCurve(p.data(), a.data(), b.data(), gx.data(), off.data(), n.data()));
  std::string junk = "xyz";
  EXPECT_EQ(nullptr, s.getUDFCurve(junk.data(), a.data(), b.data(), gx.data(), gy.data(), n.data()));
  EXPECT_EQ(nullptr, s.getUDFCurve(p.data(), nullptr, b.data(), gx.data(), gy.data(), n.data()));
}

}  // namespace

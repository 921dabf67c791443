// The exported SM2 functions and CryptoService's SM2 members: lengths and
// layouts, result codes for bad arguments, key texts, tampered data, and
// private keys that are no SM2 key.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CryptoService.h"
#include "crypto/objects/ovisa_objects.h"
#include "ovisa.h"
#include "test_sm2_support.h"

namespace {

using namespace sm2test;

// The recommended-curve example key of GB/T 32918.
const std::string kPrivate = "3945208F7B2144B13F36E38AC6D39F9588939369" "2860B51A42FB81EF4DF7C5B8";
// The public key is x then y, 64 hex digits each, with no prefix in front. The tests below rely on
// this layout: index 0 starts x, index 64 starts y and index 127 is the last digit of y.
const std::string kPublic =
    "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020"
    "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";
// Encrypts with the exported call and returns the bytes, so that tests need not free anything. The
// strings are taken by value because the call wants writable char pointers.
std::vector<unsigned char> encrypt(std::string pub, std::string message) {
  unsigned char* c = nullptr;
  const int n = SM2Encrypt(pub.data(), message.data(), static_cast<int>(message.size()), &c);
  EXPECT_EQ(static_cast<int>(message.size()) + 96, n);
  // A negative code gives an empty vector instead of an invalid range.
  std::vector<unsigned char> out(c, c + (n > 0 ? n : 0));
  std::free(c);
  return out;
}

// SM2Encrypt of n bytes gives n + 96; SM2Decrypt gives the n bytes back with a
// zero byte after them.
class Sm2InterfaceLengthTest : public ::testing::TestWithParam<int> {};

TEST_P(Sm2InterfaceLengthTest, EncryptDecryptRoundTrip) {
  std::string m(GetParam(), '\0');
  // Since 7 is odd, the pattern runs through all byte values. At i = 73 it is 73 * 7 + 1 = 512, a
  // zero byte, so the longer messages would be cut short by code that looks for the end of a
  // string.
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<char>(i * 7 + 1);
  std::vector<unsigned char> c = encrypt(kPublic, m);
  unsigned char* plain = nullptr;
  std::string priv = kPrivate;
  ASSERT_EQ(GetParam(), SM2Decrypt(priv.data(), reinterpret_cast<char*>(c.data()),
                                   static_cast<int>(c.size()), &plain));
  // Compared by length, because the text may contain zero bytes.
  EXPECT_EQ(m, std::string(reinterpret_cast<char*>(plain), m.size()));
  EXPECT_EQ(0, plain[m.size()]);
  std::free(plain);
}

// 32 bytes is the size of one SM3 digest, the unit in which SM2 makes its key stream. The other
// values need part of a unit or many units.
INSTANTIATE_TEST_SUITE_P(Lengths, Sm2InterfaceLengthTest, ::testing::Values(1, 19, 32, 100, 5000));

TEST(Sm2InterfaceLayout, TypeOnePutsC3AfterC2) {
  CryptoService service;
  std::string pub = kPublic;
  // Encryption needs the public key only, so no private key is loaded here.
  ASSERT_EQ(1, service.SM2InitPublicKey(pub.data()));
  std::string m = "layout of the two forms";
  unsigned char* c = nullptr;
  const int n = service.SM2Encrypt(1, m.data(), static_cast<int>(m.size()), &c);
  ASSERT_EQ(static_cast<int>(m.size()) + 96, n);
  // Rearrange C1 || C2 || C3 into C1 || C3 || C2 and decrypt.
  std::vector<unsigned char> c132(c, c + 64);
  // The message has 23 bytes, so n is 119: C1 is bytes 0 to 63, C2 is 64 to 86 and C3 is 87 to
  // 118. The last 32 bytes are added first.
  c132.insert(c132.end(), c + n - 32, c + n);
  // Then the 23 bytes of C2. The total length stays n, which is passed on to SM2Decrypt below.
  c132.insert(c132.end(), c + 64, c + n - 32);
  std::free(c);
  unsigned char* plain = nullptr;
  std::string priv = kPrivate;
  ASSERT_EQ(static_cast<int>(m.size()),
            SM2Decrypt(priv.data(), reinterpret_cast<char*>(c132.data()), n, &plain));
  EXPECT_EQ(m, std::string(reinterpret_cast<char*>(plain), m.size()));
  std::free(plain);
  // Only the layout types 0 and 1 are used in these tests; type 2 is answered with -7.
  EXPECT_EQ(-7, service.SM2Encrypt(2, m.data(), static_cast<int>(m.size()), &c));
}

// One changed byte anywhere (x1, y1, C3, C2) makes the decryption fail with -10
// and hands out nothing.
class Sm2TamperTest : public ::testing::TestWithParam<size_t> {};

// All positions share one code, whether the change puts the point off the curve or only breaks the
// hash, so a caller cannot tell the reasons apart.
TEST_P(Sm2TamperTest, ChangedCiphertextIsRefused) {
  std::vector<unsigned char> c = encrypt(kPublic, "tamper evident message");
  c[GetParam()] ^= 0x01;
  unsigned char* plain = nullptr;
  std::string priv = kPrivate;
  EXPECT_EQ(-10, SM2Decrypt(priv.data(), reinterpret_cast<char*>(c.data()),
                            static_cast<int>(c.size()), &plain));
  EXPECT_EQ(nullptr, plain);
}

// The message has 22 bytes, so the ciphertext has 118. The values are the first and last byte of
// each part: x1 is 0 to 31, y1 is 32 to 63, C3 is 64 to 95 and C2 is 96 to 117. With a shorter
// message, 117 would lie outside the vector.
INSTANTIATE_TEST_SUITE_P(Positions, Sm2TamperTest,
                         ::testing::Values(0, 31, 32, 63, 64, 95, 96, 117));

TEST(Sm2InterfaceDecrypt, ShortCiphertextsAreRefusedWithoutReadingPastThem) {
  std::string priv = kPrivate;
  // Even 96 bytes are too few: C1 and C3 fill them and leave no byte for C2, so the smallest
  // length accepted has to be above 96.
  for (int len : {1, 64, 95, 96}) {
    // Exactly len bytes on the heap, so a read past them shows under ASan.
    std::unique_ptr<char[]> c(new char[len]());
    unsigned char* plain = nullptr;
    EXPECT_EQ(-4, SM2Decrypt(priv.data(), c.get(), len, &plain)) << len;
    EXPECT_EQ(nullptr, plain);
  }
}

TEST(Sm2InterfaceSign, SignaturesVerifyAndAnyChangeIsCaught) {
  std::string pub = kPublic, priv = kPrivate, m = "pay 100 to account 42";
  unsigned char* sig = nullptr;
  int siglen = 0;
  ASSERT_EQ(1, SM2Sign(pub.data(), priv.data(), m.data(), static_cast<int>(m.size()), &sig,
                       siglen));
  // The signature is DER and its length varies. Two one-byte numbers take 2 + 3 + 3 = 8 bytes; two
  // numbers of 33 bytes, each with a leading zero, take 2 + 35 + 35 = 72.
  ASSERT_GE(siglen, 8);
  ASSERT_LE(siglen, 72);
  EXPECT_EQ(1, SM2Verify(pub.data(), m.data(), static_cast<int>(m.size()), sig, siglen));
  std::string changed = m;
  // Turns "pay 100" into "pay 900".
  changed[4] = '9';
  EXPECT_EQ(-19, SM2Verify(pub.data(), changed.data(), static_cast<int>(changed.size()), sig,
                           siglen));
  // Index 5 lies inside r, after the outer header and the header of r. The last byte belongs to s.
  for (int i : {5, siglen - 1}) {
    sig[i] ^= 0x10;
    EXPECT_EQ(-19, SM2Verify(pub.data(), m.data(), static_cast<int>(m.size()), sig, siglen)) << i;
    // Flipping the same bit again restores the signature for the next round and for the check
    // after the loop.
    sig[i] ^= 0x10;
  }
  // Three bytes cut the DER structure short, which gives the same code as a wrong signature.
  EXPECT_EQ(-19, SM2Verify(pub.data(), m.data(), static_cast<int>(m.size()), sig, 3));
  // Signatures are released with delete[], while ciphertexts and plaintexts are released with
  // free.
  delete[] sig;
}

// The public key text of SM2Sign only feeds Z: a key that is not the signer's
// still signs, and the signature verifies against that text only.
TEST(Sm2InterfaceSign, ForeignPublicKeyTextOnlyChangesZ) {
  // 1 * G: the generator is the public key of the private key 1.
  std::string gen =
      "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7"
      "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";
  std::string priv = kPrivate, m = "message";
  unsigned char* sig = nullptr;
  int siglen = 0;
  // Signing succeeds although the text and the private key do not belong together; the two are not
  // compared.
  ASSERT_EQ(1, SM2Sign(gen.data(), priv.data(), m.data(), static_cast<int>(m.size()), &sig,
                       siglen));
  std::string pub = kPublic;
  // Neither text verifies. With the signer's own key, Z differs from the one that was signed; with
  // the generator, Z is right but the point does not belong to the private key.
  EXPECT_EQ(-19, SM2Verify(pub.data(), m.data(), static_cast<int>(m.size()), sig, siglen));
  EXPECT_EQ(-19, SM2Verify(gen.data(), m.data(), static_cast<int>(m.size()), sig, siglen));
  delete[] sig;

  // A public text off the curve is still taken for Z.
  std::string off = kPublic;
  // Changes the last digit of y and so moves the point off the curve.
  off[127] = off[127] == '0' ? '1' : '0';
  ASSERT_EQ(1, SM2Sign(off.data(), priv.data(), m.data(), static_cast<int>(m.size()), &sig,
                       siglen));
  delete[] sig;
  CryptoService load;
  // The two loaders differ: SM2InitKey takes this text, while SM2InitPublicKey checks the point
  // and answers -5.
  EXPECT_EQ(1, load.SM2InitKey(off.data(), priv.data()));
  EXPECT_EQ(-5, load.SM2InitPublicKey(off.data()));
}

// Public key texts the loader refuses: SM2Encrypt and SM2Verify answer -9.
struct BadPublicText {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::string text;
};

// Returns a copy of the good key with one character replaced; pos must be below 128.
std::string with_char(size_t pos, char c) {
  std::string s = kPublic;
  s[pos] = c;
  return s;
}

// Built from kPublic when the program starts, so it must stay below it: objects in one source file
// are initialized from top to bottom.
const BadPublicText kBadPublicTexts[] = {
    {"first_char_not_hex", with_char(0, 'G')},
    {"second_half_not_hex", with_char(64, 'z')},
    {"leading_minus", with_char(0, '-')},
    {"leading_blank", with_char(0, ' ')},
    {"too_short", kPublic.substr(0, 127)},
    {"empty", ""},
    {"off_curve", with_char(127, kPublic[127] == '0' ? '1' : '0')},
};

class Sm2BadPublicTextTest : public ::testing::TestWithParam<BadPublicText> {};

// Callers get -9 for each of these texts. The loader's own code, -5, shows only in the message on
// stderr.
TEST_P(Sm2BadPublicTextTest, EncryptAndVerifyRefuseTheKey) {
  std::string pub = GetParam().text, m = "abc";
  unsigned char* c = nullptr;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(-9, SM2Encrypt(pub.data(), m.data(), 3, &c));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(nullptr, c);
  // A position of 0 means that the message begins with this text; what follows is left open.
  EXPECT_EQ(0u, err.find("SM2 key initialize failed!ret=-5")) << err;
  // A well-formed DER signature with r = 1 and s = 1, so that the refusal comes from the key and
  // not from a broken signature.
  unsigned char sig[8] = {0x30, 6, 2, 1, 1, 2, 1, 1};
  EXPECT_EQ(-9, SM2Verify(pub.data(), m.data(), 3, sig, sizeof sig));
}

INSTANTIATE_TEST_SUITE_P(Texts, Sm2BadPublicTextTest, ::testing::ValuesIn(kBadPublicTexts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Sm2InterfaceKeys, CharactersAfterTheKeyAreIgnored) {
  std::string pub = kPublic + "trailing text", m = "abc";
  unsigned char* c = nullptr;
  // 3 message bytes plus 96.
  EXPECT_EQ(99, SM2Encrypt(pub.data(), m.data(), 3, &c));
  std::free(c);
  CryptoService service;
  std::string lower = kPublic;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Lower case hex digits are accepted as well.
  EXPECT_EQ(1, service.SM2InitPublicKey(lower.data()));
  std::string priv = kPrivate + "\n";
  EXPECT_EQ(1, service.SM2InitPrivateKey(priv.data()));
  // A minus sign is refused, so a private key text cannot give a negative number.
  std::string bad_priv = "-1";
  EXPECT_EQ(-6, service.SM2InitPrivateKey(bad_priv.data()));
  EXPECT_EQ(-6, service.SM2InitPrivateKey(nullptr));
  EXPECT_EQ(-5, service.SM2InitPublicKey(nullptr));
  // The code tells which of the two keys was missing: -5 for the public one and -6 for the private
  // one.
  EXPECT_EQ(-5, service.SM2InitKey(nullptr, priv.data()));
  EXPECT_EQ(-6, service.SM2InitKey(pub.data(), nullptr));
}

// Argument checks of the methods, in the order they are made.
TEST(Sm2InterfaceArguments, MethodsAnswerTheirCodes) {
  CryptoService none;
  std::string m = "abc";
  unsigned char* out = nullptr;
  int len = 0;
  unsigned char sig[8] = {};
  // Without a key each method answers -5, even when the other arguments are good.
  EXPECT_EQ(-5, none.SM2Encrypt(0, m.data(), 3, &out));
  // The length 100 is more than m holds, so this call must return before it reads the data. The
  // same holds for the later call with 100 and a null output.
  EXPECT_EQ(-5, none.SM2Decrypt(m.data(), 100, &out));
  EXPECT_EQ(-5, none.SM2Sign(m.data(), 3, &out, len));
  EXPECT_EQ(-5, none.SM2Verify(m.data(), 3, sig, 8));

  CryptoService service;
  std::string pub = kPublic, priv = kPrivate;
  ASSERT_EQ(1, service.SM2InitKey(pub.data(), priv.data()));
  // The codes belong to each method and are not shared: -1 is a null message in SM2Encrypt but a
  // null output in SM2Decrypt, and length 0 is -1, -4 or -3 depending on the method.
  EXPECT_EQ(-1, service.SM2Encrypt(0, nullptr, 3, &out));
  EXPECT_EQ(-1, service.SM2Encrypt(0, m.data(), 0, &out));
  EXPECT_EQ(-2, service.SM2Encrypt(0, m.data(), 3, nullptr));
  EXPECT_EQ(-2, service.SM2Decrypt(nullptr, 100, &out));
  EXPECT_EQ(-4, service.SM2Decrypt(m.data(), 0, &out));
  EXPECT_EQ(-1, service.SM2Decrypt(m.data(), 100, nullptr));
  EXPECT_EQ(-1, service.SM2Sign(nullptr, 3, &out, len));
  EXPECT_EQ(-3, service.SM2Sign(m.data(), 0, &out, len));
  EXPECT_EQ(-2, service.SM2Sign(m.data(), 3, nullptr, len));
  EXPECT_EQ(-1, service.SM2Verify(nullptr, 3, sig, 8));
  EXPECT_EQ(-3, service.SM2Verify(m.data(), 0, sig, 8));
  EXPECT_EQ(-2, service.SM2Verify(m.data(), 3, nullptr, 8));
  // None of the refused calls stored anything in the output pointer.
  EXPECT_EQ(nullptr, out);
}

// Private key texts that load but are no SM2 key: decryption and signing fail
// cleanly.
struct BadPrivateText {
  const char* name;
  std::string text;
};

// A private key d must lie between 1 and n - 2, where n is the order. For n - 1 the sum 1 + d is
// n, which has no inverse, and signing needs one. The value n + 1 would act as 1 if it were
// reduced, so it has to be refused as it stands. The last text has 68 digits, 34 bytes, more than
// a key's 32.
const BadPrivateText kBadPrivateTexts[] = {
    {"zero", "0"},
    {"order_minus_one", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122"},
    {"order", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123"},
    {"order_plus_one", "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54124"},
    {"far_past_order", std::string(68, 'F')},
};

class Sm2BadPrivateTextTest : public ::testing::TestWithParam<BadPrivateText> {};

TEST_P(Sm2BadPrivateTextTest, DecryptAndSignFail) {
  std::vector<unsigned char> c = encrypt(kPublic, "secret");
  std::string priv = GetParam().text, pub = kPublic, m = "m";
  unsigned char* out = nullptr;
  // The ciphertext is good, so -10 comes from the private key. It is the same code as for tampered
  // data.
  EXPECT_EQ(-10, SM2Decrypt(priv.data(), reinterpret_cast<char*>(c.data()),
                            static_cast<int>(c.size()), &out));
  EXPECT_EQ(nullptr, out);
  int len = 0;
  EXPECT_EQ(-1, SM2Sign(pub.data(), priv.data(), m.data(), 1, &out, len));
  EXPECT_EQ(nullptr, out);
}

INSTANTIATE_TEST_SUITE_P(Scalars, Sm2BadPrivateTextTest, ::testing::ValuesIn(kBadPrivateTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// Each exported call works on its own CryptoService, so calls from several
// threads at once do not disturb each other.
TEST(Sm2InterfaceThreads, ConcurrentCallsAllSucceed) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 8;
  // Shared by all threads, so it has to be atomic.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it; failures is shared and lives until after
    // the join.
    threads.emplace_back([t, &failures] {
      std::string pub = kPublic, priv = kPrivate;
      for (int i = 0; i < kRounds; ++i) {
        // Each thread and round has its own text, so a result mixed up between threads would not
        // match.
        std::string m = "thread " + std::to_string(t) + " round " + std::to_string(i);
        unsigned char* sig = nullptr;
        int siglen = 0;
        // Verification runs only when signing gave 1, so an empty signature is not passed on.
        if (SM2Sign(pub.data(), priv.data(), m.data(), static_cast<int>(m.size()), &sig,
                    siglen) != 1 ||
            SM2Verify(pub.data(), m.data(), static_cast<int>(m.size()), sig, siglen) != 1) {
          ++failures;
        }
        delete[] sig;
        unsigned char* c = nullptr;
        unsigned char* plain = nullptr;
        const int n = SM2Encrypt(pub.data(), m.data(), static_cast<int>(m.size()), &c);
        // The order matters: decryption runs only on a ciphertext of the right length, and memcmp
        // only when the plaintext length is right, so a null plain is not read.
        if (n != static_cast<int>(m.size()) + 96 ||
            SM2Decrypt(priv.data(), reinterpret_cast<char*>(c), n, &plain) !=
                static_cast<int>(m.size()) ||
            std::memcmp(plain, m.data(), m.size()) != 0) {
          ++failures;
        }
        std::free(c);
        std::free(plain);
      }
    });
  }
  // All threads must end before the counter is read and the captured variables go away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
}

// The test-only nonce source stays inside the library: the shared object
// exports the SM2 functions but not the hook.
TEST(Sm2SharedLibrary, ExportsTheFunctionsButNotTheNonceHook) {
  // RTLD_NOW resolves the functions at once, so a missing one fails here and not in a later call.
  void* lib = dlopen(OVISA_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  for (const char* name : {"SM2Encrypt", "SM2Decrypt", "SM2Sign", "SM2Verify"}) {
    EXPECT_NE(nullptr, dlsym(lib, name)) << name;
  }
  // C++ functions are exported under their mangled names, so those are looked up; a search for the
  // plain name alone could pass while the function is visible.
  for (const char* name : {"_Z31ovisa_sm2_set_test_nonce_sourcePFiP9bignum_stPKS_PvES3_",
                           "ovisa_sm2_set_test_nonce_source", "_Z14SM2DSA_do_signPKhiP9ec_key_st"}) {
    EXPECT_EQ(nullptr, dlsym(lib, name)) << name;
  }
  dlclose(lib);
}

}  // namespace

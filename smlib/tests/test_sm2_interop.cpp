// SM2 interoperability with OpenSSL 3.0, both ways: signatures made here verify
// in libcrypto and with the openssl program and theirs verify here;
// ciphertexts decrypt both ways after re-encoding between the raw
// C1 || C3 || C2 form and OpenSSL's DER SEQUENCE { x, y, C3, C2 }.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "ovisa.h"
#include "sm2/sm2ed.h"
#include "TestSupport.h"
#include "test_sm2_support.h"

namespace {

using namespace sm2test;

// Makes SM2 keys with OpenSSL, gives each one to the library as hexadecimal text or as a key
// object, and checks that either side accepts what the other produced. The parameterised tests
// share one key held by their fixture and vary only the message length, while the DER test and the
// program tests generate their own. Helpers wrap the EVP calls and convert ciphertexts between
// layouts; the program tests pass keys, messages and results through files in a scratch directory.
// Messages come from fixed seeds but keys are new in each run, so a failure may depend on the key.
constexpr char kDistId[] = "1234567812345678";

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
// Freeing the digest context also frees the key context that the init call hands out, so that
// inner pointer must not go into a PkeyCtxPtr as well.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// An OpenSSL SM2 key and the same key as the interface's hexadecimal texts.
struct KeyPair {
  PkeyPtr pkey;
  std::string private_hex;  // d
  std::string public_hex;   // x || y, 128 digits
};

// The null start value makes OpenSSL allocate the number, which this function then has to free.
std::string bignum_param_hex(const EVP_PKEY* pkey, const char* name) {
  BIGNUM* b = nullptr;
  EXPECT_EQ(1, EVP_PKEY_get_bn_param(pkey, name, &b));
  std::string s = bn_hex(b);
  // The clearing variant wipes the memory first, because generate_key reads the private scalar
  // through here.
  BN_clear_free(b);
  return s;
}

KeyPair generate_key() {
  KeyPair kp;
  kp.pkey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  // EXPECT rather than ASSERT here and below: the ASSERT macros return without a value, which a
  // function returning KeyPair cannot do.
  EXPECT_TRUE(kp.pkey);
  kp.private_hex = bignum_param_hex(kp.pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY);
  // Room for an uncompressed point: the 04 byte, then 32 bytes of x and 32 of y. A compressed
  // point would be 33 bytes and fail the length check below.
  unsigned char pub[65];
  size_t len = 0;
  EXPECT_EQ(1, EVP_PKEY_get_octet_string_param(kp.pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, pub,
                                               sizeof pub, &len));
  EXPECT_EQ(65u, len);
  // Skips the 04 byte, as the library's interface takes the bare coordinates.
  kp.public_hex = ToHex(pub + 1, 64, HexCase::Upper);
  return kp;
}

// The generator's sequence is fixed by the C++ standard, so a seed and a length give the same
// bytes on every platform. Each byte is the low eight bits of one output, and a shorter message is
// a prefix of a longer one with the same seed.
std::vector<unsigned char> random_message(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned char> m(n);
  for (auto& b : m) b = static_cast<unsigned char>(rng());
  return m;
}

// A digest-sign or digest-verify context of OpenSSL's SM2 with SM3 and the
// default distinguishing ID (set on the context after its initialisation, as
// OpenSSL 3.0 takes it there).
MdCtxPtr openssl_sm2_ctx(EVP_PKEY* pkey, bool sign) {
  MdCtxPtr md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by md
  const int ok = sign ? EVP_DigestSignInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, pkey,
                                              nullptr)
                      : EVP_DigestVerifyInit_ex(md.get(), &pctx, "SM3", nullptr, nullptr, pkey,
                                                nullptr);
  EXPECT_EQ(1, ok);
  // The array has 17 bytes with its terminating zero and the ID has 16. Counting the zero would
  // change Z and with it every signature. The ID must be in place before any message data, because
  // Z is hashed ahead of the message.
  EXPECT_EQ(1, EVP_PKEY_CTX_set1_id(pctx, kDistId, sizeof kDistId - 1));
  return md;
}

std::vector<unsigned char> openssl_sign(EVP_PKEY* pkey, const std::vector<unsigned char>& m) {
  MdCtxPtr md = openssl_sm2_ctx(pkey, true);
  // Ample for a DER signature: two INTEGERs of at most 35 bytes each and a 2-byte SEQUENCE header
  // make 72.
  std::vector<unsigned char> sig(128);
  // Goes in as the capacity and comes back as the length written, which varies because DER drops
  // leading zeros of r and s.
  size_t len = sig.size();
  EXPECT_EQ(1, EVP_DigestSign(md.get(), sig.data(), &len, m.data(), m.size()));
  sig.resize(len);
  return sig;
}

// Passes on OpenSSL's own result: 1 for a valid signature, 0 for one that does not match, another
// value for other errors. The tests rely on telling a mismatch from an error.
int openssl_verify(EVP_PKEY* pkey, const std::vector<unsigned char>& m,
                   const unsigned char* sig, size_t siglen) {
  MdCtxPtr md = openssl_sm2_ctx(pkey, false);
  return EVP_DigestVerify(md.get(), sig, siglen, m.data(), m.size());
}

std::vector<unsigned char> openssl_encrypt(EVP_PKEY* pkey, const std::vector<unsigned char>& m) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  EXPECT_EQ(1, EVP_PKEY_encrypt_init(ctx.get()));
  size_t len = 0;
  // With no output buffer the call only reports an upper bound for the size.
  EXPECT_EQ(1, EVP_PKEY_encrypt(ctx.get(), nullptr, &len, m.data(), m.size()));
  std::vector<unsigned char> out(len);
  EXPECT_EQ(1, EVP_PKEY_encrypt(ctx.get(), out.data(), &len, m.data(), m.size()));
  // The DER integers may be shorter than the bound allows, so the unused tail is cut off.
  out.resize(len);
  return out;
}

// Reports failure through its result, so that the caller decides whether it is fatal. If the
// second decrypt call fails, *m has already been resized; its content counts only when the result
// is true.
bool openssl_decrypt(EVP_PKEY* pkey, const std::vector<unsigned char>& der,
                     std::vector<unsigned char>* m) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr));
  size_t len = 0;
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &len, der.data(), der.size()) != 1) {
    return false;
  }
  m->resize(len);
  if (EVP_PKEY_decrypt(ctx.get(), m->data(), &len, der.data(), der.size()) != 1) return false;
  m->resize(len);
  return true;
}

using CtextPtr = std::unique_ptr<SM2ED_CTXT, void (*)(SM2ED_CTXT*)>;

// Raw x1 (32) || y1 (32) || C3 (32) || C2  ->  DER SEQUENCE { x, y, C3, C2 }.
std::vector<unsigned char> raw_to_der(const unsigned char* raw, size_t len) {
  // The BIGNUMs and octet strings inside the new object are filled in place and stay its property,
  // so one free releases them all.
  CtextPtr c(SM2ED_CTXT_new(), SM2ED_CTXT_free);
  BN_bin2bn(raw, 32, c->c1_x);
  BN_bin2bn(raw + 32, 32, c->c1_y);
  ASN1_OCTET_STRING_set(c->c3, raw + 64, 32);
  // What follows the 96 fixed bytes is C2, so a 19-byte message arrives as 115 bytes and leaves 19
  // here. The length must be at least 96; the tests assert the exact length before they call.
  ASN1_OCTET_STRING_set(c->c2, raw + 96, static_cast<int>(len - 96));
  unsigned char* der = nullptr;
  // Given a null pointer, i2d allocates the output itself, hence the OPENSSL_free below. A result
  // of zero or less becomes an empty vector, which then fails to decrypt.
  const int n = i2d_SM2ED_CTXT(c.get(), &der);
  std::vector<unsigned char> out(der, der + (n > 0 ? n : 0));
  OPENSSL_free(der);
  return out;
}

std::vector<unsigned char> der_to_raw(const std::vector<unsigned char>& der) {
  // d2i moves the pointer it is given past what it read, so it gets a copy.
  const unsigned char* p = der.data();
  CtextPtr c(d2i_SM2ED_CTXT(nullptr, &p, static_cast<long>(der.size())), SM2ED_CTXT_free);
  // Malformed DER gives an empty vector, which fails the callers' check for message length plus
  // 96.
  if (!c) return {};
  std::vector<unsigned char> raw(96 + ASN1_STRING_length(c->c2));
  // Pads to 32 bytes on the left. A DER INTEGER drops leading zero bytes, so about one coordinate
  // in 256 is shorter, and without padding the fields after it would no longer sit at their
  // offsets.
  BN_bn2binpad(c->c1_x, raw.data(), 32);
  BN_bn2binpad(c->c1_y, raw.data() + 32, 32);
  std::copy_n(ASN1_STRING_get0_data(c->c3), 32, raw.begin() + 64);
  std::copy_n(ASN1_STRING_get0_data(c->c2), ASN1_STRING_length(c->c2), raw.begin() + 96);
  return raw;
}

// Message lengths: one byte, the standard's example length, one SM3 block and
// a few KDF blocks.
const size_t kLengths[] = {1, 19, 32, 33, 64, 1000};

class Sm2InteropTest : public ::testing::TestWithParam<size_t> {
 protected:
  // Runs once for the whole suite, so all lengths and all four tests use one key. The tests must
  // only read it.
  static void SetUpTestSuite() { key_ = new KeyPair(generate_key()); }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }
  static KeyPair* key_;
};
KeyPair* Sm2InteropTest::key_ = nullptr;

TEST_P(Sm2InteropTest, OurSignatureVerifiesInOpenSsl) {
  std::vector<unsigned char> m = random_message(GetParam(), 1);
  unsigned char* sig = nullptr;
  int siglen = 0;
  ASSERT_EQ(1, SM2Sign(key_->public_hex.data(), key_->private_hex.data(),
                       reinterpret_cast<char*>(m.data()), static_cast<int>(m.size()), &sig,
                       siglen));
  EXPECT_EQ(1, openssl_verify(key_->pkey.get(), m, sig, siglen));
  // Flips one bit of the message. Each length is at least 1, so the first byte exists.
  m[0] ^= 1;
  // Exactly 0, so the signature has to be rejected as a mismatch and not because of some other
  // error.
  EXPECT_EQ(0, openssl_verify(key_->pkey.get(), m, sig, siglen));
  // Signatures from SM2Sign are released with delete[], but the buffers of SM2Encrypt and
  // SM2Decrypt with std::free. The two must not be mixed.
  delete[] sig;
}

TEST_P(Sm2InteropTest, OpenSslSignatureVerifiesHere) {
  std::vector<unsigned char> m = random_message(GetParam(), 2);
  std::vector<unsigned char> sig = openssl_sign(key_->pkey.get(), m);
  EXPECT_EQ(1, SM2Verify(key_->public_hex.data(), reinterpret_cast<char*>(m.data()),
                         static_cast<int>(m.size()), sig.data(), static_cast<int>(sig.size())));
  // The last byte of the DER form is the low byte of s. Flipping its lowest bit leaves the
  // encoding well formed and changes s by one, so the signature itself is what gets refused.
  sig[sig.size() - 1] ^= 1;
  EXPECT_EQ(-19, SM2Verify(key_->public_hex.data(), reinterpret_cast<char*>(m.data()),
                           static_cast<int>(m.size()), sig.data(), static_cast<int>(sig.size())));
}

TEST_P(Sm2InteropTest, OurCiphertextDecryptsInOpenSsl) {
  std::vector<unsigned char> m = random_message(GetParam(), 3);
  unsigned char* c = nullptr;
  const int n = SM2Encrypt(key_->public_hex.data(), reinterpret_cast<char*>(m.data()),
                           static_cast<int>(m.size()), &c);
  // 96 is 64 bytes of point and 32 of C3. The check also stops the test before a failed result
  // could reach raw_to_der as a length.
  ASSERT_EQ(static_cast<int>(m.size()) + 96, n);
  std::vector<unsigned char> plain;
  ASSERT_TRUE(openssl_decrypt(key_->pkey.get(), raw_to_der(c, n), &plain));
  EXPECT_EQ(m, plain);
  std::free(c);
}

TEST_P(Sm2InteropTest, OpenSslCiphertextDecryptsHere) {
  std::vector<unsigned char> m = random_message(GetParam(), 4);
  const std::vector<unsigned char> der = openssl_encrypt(key_->pkey.get(), m);
  std::vector<unsigned char> raw = der_to_raw(der);
  ASSERT_EQ(m.size() + 96, raw.size());
  unsigned char* plain = nullptr;
  ASSERT_EQ(static_cast<int>(m.size()),
            SM2Decrypt(key_->private_hex.data(), reinterpret_cast<char*>(raw.data()),
                       static_cast<int>(raw.size()), &plain));
  EXPECT_EQ(m, std::vector<unsigned char>(plain, plain + m.size()));
  // SM2Decrypt puts a zero byte after the plaintext and leaves it out of the returned length: for
  // 19 bytes it returns 19 and plain[19] is 0.
  EXPECT_EQ(0, plain[m.size()]);
  std::free(plain);
}

// Six lengths and four tests give 24 cases. The KDF yields 32 bytes per SM3 call, so 32 needs one
// call, 33 needs a second for a single byte, and 1000 needs 32.
INSTANTIATE_TEST_SUITE_P(MessageLengths, Sm2InteropTest, ::testing::ValuesIn(kLengths));

// The DER form of the library's own encryption functions is OpenSSL's.
TEST(Sm2DerInterop, DerCiphertextsCrossBothWays) {
  KeyPair kp = generate_key();
  GroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
  KeyPtr key = make_key(group.get(), kp.private_hex);
  ASSERT_TRUE(key);
  // make_key gets only the private scalar, so equal public points show that both sides hold the
  // same key on the same curve.
  ASSERT_EQ(kp.public_hex, public_x(key.get()) + public_y(key.get()));
  const std::vector<unsigned char> m = random_message(100, 5);

  // Room for the DER framing. At most, the coordinates take 35 bytes each, C3 34, C2 102 and the
  // SEQUENCE header 3: 209 of the 216 bytes available.
  std::vector<unsigned char> der(m.size() + 116);
  size_t derlen = der.size();
  ASSERT_EQ(1, SM2ED_encrypt(m.data(), m.size(), der.data(), &derlen, key.get()));
  der.resize(derlen);
  std::vector<unsigned char> plain;
  ASSERT_TRUE(openssl_decrypt(kp.pkey.get(), der, &plain));
  EXPECT_EQ(m, plain);

  const std::vector<unsigned char> theirs = openssl_encrypt(kp.pkey.get(), m);
  std::vector<unsigned char> out(m.size());
  size_t outlen = out.size();
  ASSERT_EQ(1, SM2ED_decrypt(theirs.data(), theirs.size(), out.data(), &outlen, key.get()));
  EXPECT_EQ(m, out);
}

// The openssl program, as a peer outside this process.
class Sm2OpensslProgramTest : public ::testing::Test {
 protected:
  // Runs before each test, so each has its own key and files. A failed assertion in write_pem
  // returns only from write_pem, but GoogleTest then skips the test body.
  void SetUp() override {
    key_ = generate_key();
    write_pem(dir_ + "/key.pem", true);
    write_pem(dir_ + "/pub.pem", false);
  }

  void write_pem(const std::string& path, bool private_key) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    const int ok = private_key
                       ? PEM_write_PrivateKey(f, key_.pkey.get(), nullptr, nullptr, 0, nullptr,
                                              nullptr)
                       : PEM_write_PUBKEY(f, key_.pkey.get());
    // Closed before the assertion, which would otherwise return with the file still open.
    std::fclose(f);
    ASSERT_EQ(1, ok);
  }

  // The openssl program on a shell-quoted argument line; its exit status.
  int run(const std::string& args) {
    std::string log;
    return testsupport::RunProgram({"sh", "-c", std::string("exec ") + OVISA_OPENSSL_PROGRAM + " " + args + " 2>&1"}, "",
                                   &log, 60);
  }

  // Must stay ahead of dir_, which is initialised from it; members are initialised in the order of
  // their declaration.
  testsupport::ScratchDir scratch_{"sm2-interop"};
  const std::string dir_ = scratch_.path();
  KeyPair key_;
};

TEST_F(Sm2OpensslProgramTest, SignaturesCrossTheProgramBothWays) {
  const std::vector<unsigned char> m = random_message(300, 6);
  testsupport::WriteAll(dir_ + "/msg", m);
  // With -rawin the program hashes the message itself instead of taking the input as a finished
  // digest. The distid has to equal the ID the library signs with, or the two sides compute
  // different Z values.
  const std::string common = " -rawin -digest sm3 -pkeyopt distid:1234567812345678 -in '" +
                             dir_ + "/msg'";

  unsigned char* sig = nullptr;
  int siglen = 0;
  ASSERT_EQ(1, SM2Sign(key_.public_hex.data(), key_.private_hex.data(),
                       reinterpret_cast<char*>(const_cast<unsigned char*>(m.data())),
                       static_cast<int>(m.size()), &sig, siglen));
  testsupport::WriteAll(dir_ + "/ours.sig", std::vector<unsigned char>(sig, sig + siglen));
  delete[] sig;
  // pkeyutl exits with 0 only if the signature verifies, so the status is the whole check.
  EXPECT_EQ(0, run("pkeyutl -verify -pubin -inkey '" + dir_ + "/pub.pem' -sigfile '" + dir_ +
                   "/ours.sig'" + common));

  ASSERT_EQ(0, run("pkeyutl -sign -inkey '" + dir_ + "/key.pem' -out '" + dir_ + "/theirs.sig'" +
                   common));
  std::vector<unsigned char> theirs = testsupport::ReadAllBytes(dir_ + "/theirs.sig");
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(1, SM2Verify(key_.public_hex.data(),
                         reinterpret_cast<char*>(const_cast<unsigned char*>(m.data())),
                         static_cast<int>(m.size()), theirs.data(),
                         static_cast<int>(theirs.size())));
}

TEST_F(Sm2OpensslProgramTest, CiphertextsCrossTheProgramBothWays) {
  const std::vector<unsigned char> m = random_message(77, 7);
  testsupport::WriteAll(dir_ + "/msg", m);

  unsigned char* c = nullptr;
  const int n = SM2Encrypt(key_.public_hex.data(),
                           reinterpret_cast<char*>(const_cast<unsigned char*>(m.data())),
                           static_cast<int>(m.size()), &c);
  ASSERT_EQ(static_cast<int>(m.size()) + 96, n);
  // The program reads only the DER form, so the raw ciphertext is re-encoded before it is written.
  testsupport::WriteAll(dir_ + "/ours.der", raw_to_der(c, n));
  std::free(c);
  ASSERT_EQ(0, run("pkeyutl -decrypt -inkey '" + dir_ + "/key.pem' -in '" + dir_ +
                   "/ours.der' -out '" + dir_ + "/ours.plain'"));
  EXPECT_EQ(m, testsupport::ReadAllBytes(dir_ + "/ours.plain"));

  ASSERT_EQ(0, run("pkeyutl -encrypt -pubin -inkey '" + dir_ + "/pub.pem' -in '" + dir_ +
                   "/msg' -out '" + dir_ + "/theirs.der'"));
  // The way back: the program's DER output becomes raw again, since SM2Decrypt takes the bare
  // concatenation.
  std::vector<unsigned char> raw = der_to_raw(testsupport::ReadAllBytes(dir_ + "/theirs.der"));
  ASSERT_EQ(m.size() + 96, raw.size());
  unsigned char* plain = nullptr;
  ASSERT_EQ(static_cast<int>(m.size()),
            SM2Decrypt(key_.private_hex.data(), reinterpret_cast<char*>(raw.data()),
                       static_cast<int>(raw.size()), &plain));
  EXPECT_EQ(m, std::vector<unsigned char>(plain, plain + m.size()));
  std::free(plain);
}

}  // namespace

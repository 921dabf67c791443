// Key pairs on the emulated key through the card command layer, checked by
// OpenSSL: RSA-2048 and SM2 signatures, the SM2 Z value, SM2 ciphertexts in
// both directions, RSA private and public operations, the certificates, and
// the confirmed signature with the key's button.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "CardLayerFixture.h"
#include "KeyCryptoPeer.h"

namespace {

using namespace cardtest;
using namespace keypeer;

// Drives the c_ commands on an emulated key and lets OpenSSL judge the results; what OpenSSL
// encrypts also goes back to the key. RSA numbers cross that border least significant byte first,
// so they pass through reversed(), while SM2 values keep their order. EnrolledKeyTest shares one
// key among its tests and verifies the PIN before each, so a test there must leave that PIN
// working. Tests that change the PIN or block it run on an emulator of their own. Checks on the
// command log call mark() first, so that the log holds just the commands under test.
const char kDefaultPin[] = "90817263";
const unsigned char kRsaSlot = 0x81;
const unsigned char kSm2Slot = 0x82;
// Hash id for SM3 in c_sign. The SM2 slot takes it and the RSA slot answers 0x6A80 to it.
const unsigned char kSm3 = 0xE7;
// The id that goes into Z. sm2Verify is called without an id, so the Z asked from the key has to
// be made with the same id that helper works with, or the signatures stop verifying.
const char kDefaultId[] = "1234567812345678";

UKeyPin pinOf(const char* text) {
  UKeyPin pin;
  pin = text;
  return pin;
}

// ---- one enrolled key for the suite (its test CA is made once) ------------------------

class EnrolledKeyTest : public ::testing::Test {
 protected:
  // If the emulator does not start, key_ stays null. Nothing is asserted here; SetUp finds the
  // null and fails each test before its body can use the handle.
  static void SetUpTestSuite() {
    emulator_ = new KeyEmulator();
    if (emulator_->started()) key_ = new ConnectedKey(*emulator_, "sg0", "enrolled");
  }
  static void TearDownTestSuite() {
    // The key goes before the emulator because it was built on a reference to it.
    delete key_;
    delete emulator_;
    key_ = nullptr;
    emulator_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(key_ != nullptr && key_->ok());
    // A test may end with a failed verification, which closes the private key. Verifying again
    // here opens it for the next test and refills the tries.
    ASSERT_EQ(c_verifyPin(h(), 1, pinOf(kDefaultPin)), 0x9000);
  }
  static const DeviceHandle& h() { return key_->handle(); }

  // The whole certificate of a slot, read as the objects read it: the DER
  // header first, then all of it.
  static ByteArray certificate(unsigned char soid, std::vector<std::string>* commands = nullptr) {
    // Works in four steps that depend on each other: slot info gives the file id, the select makes
    // that file current, five bytes give the length, then the whole is read. A failure at any step
    // yields an empty array, which callers notice by its length or by the failed parse.
    ByteArray info, header, cert;
    // A key pair slot answers five bytes, such as d2 0181 0281, and the last two (0281) name the
    // certificate file. A symmetric slot answers a single byte and drops out here.
    if (c_readSoidInfo(h(), soid, info) != 0x9000 || info.length() != 5) return ByteArray();
    if (c_selectFile(h(), info.sub(3, 2)) != 0x9000) return ByteArray();
    // 30 82 is a DER SEQUENCE whose length takes two bytes. A certificate under 256 bytes would
    // use a shorter form and is rejected, since the sum below reads exactly those two bytes.
    if (c_readBinFile(h(), 0, 5, header) != 0x9000 || header[0] != 0x30 || header[1] != 0x82) return ByteArray();
    // The DER length leaves out its own four header bytes. For example 30 82 05 dc gives 0x05dc =
    // 1500, so 1504 bytes are read.
    const int total = (header[2] << 8 | header[3]) + 4;
    // Marked after the header read, so that the commands handed out are the chunks of the full
    // read alone.
    key_->mark();
    if (c_readBinFile(h(), 0, total, cert) != 0x9000) return ByteArray();
    if (commands != nullptr) *commands = key_->commands();
    return cert;
  }
  static Pkey certificateKey(unsigned char soid) {
    const ByteArray der = certificate(soid);
    const unsigned char* p = der.data();
    // d2i_X509 moves the pointer it is given past what it parsed, hence the separate p instead of
    // the array's own pointer.
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.length()));
    if (x509 == nullptr) return Pkey();
    // X509_get_pubkey returns a reference of its own, so the key stays valid after the certificate
    // is freed.
    EVP_PKEY* key = X509_get_pubkey(x509);
    X509_free(x509);
    return Pkey(key);
  }

  static KeyEmulator* emulator_;
  static ConnectedKey* key_;
};

KeyEmulator* EnrolledKeyTest::emulator_ = nullptr;
ConnectedKey* EnrolledKeyTest::key_ = nullptr;

TEST_F(EnrolledKeyTest, CertificatesReadWholeAndMatchTheKeys) {
  std::vector<std::string> commands;
  const ByteArray der = certificate(kRsaSlot, &commands);
  ASSERT_GT(der.length(), 1400u);  // the size of a real bank certificate
  ASSERT_LT(der.length(), 1700u);
  const unsigned char* p = der.data();
  X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.length()));
  ASSERT_NE(x509, nullptr);
  // p now stands behind the last parsed byte. Equality shows that the length taken from the header
  // covers the certificate exactly, with no bytes trailing it.
  EXPECT_EQ(p, der.data() + der.length());
  X509_free(x509);
  // Rounded-up division by the read chunk of 196 bytes: 1500 bytes give (1500 + 195) / 196 = 8,
  // which is seven full chunks and one of 128.
  ASSERT_EQ(commands.size(), (der.length() + 195) / 196);
  for (std::size_t i = 0; i + 1 < commands.size(); ++i) EXPECT_EQ(lcOf(commands[i]), 196u);

  // RSA: modulus and exponent least significant byte first.
  const Pkey rsa = certificateKey(kRsaSlot);
  ASSERT_TRUE(rsa);
  BIGNUM* n = nullptr;
  // With n null on entry OpenSSL allocates the number, so it has to be freed here.
  ASSERT_EQ(EVP_PKEY_get_bn_param(rsa.get(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
  unsigned char modulus[256];
  BN_bn2lebinpad(n, modulus, sizeof modulus);
  BN_free(n);
  ByteArray plain;
  ASSERT_EQ(c_readPlainPubKey(h(), kRsaSlot, plain), 0x9000);
  // 256 bytes of modulus followed by 4 of exponent. The exponent 65537 is 0x00010001, which reads
  // 01 00 01 00 from its low end.
  ASSERT_EQ(plain.length(), 260u);
  EXPECT_EQ(ToHex(plain.left(256)), ToHex(ByteArray(modulus, 256)));
  EXPECT_EQ(ToHex(plain.right(4)), "01000100");

  // SM2: X || Y.
  const Pkey sm2 = certificateKey(kSm2Slot);
  ASSERT_TRUE(sm2);
  // OpenSSL gives the uncompressed point, 04 || X || Y. The comparison starts at point + 1 because
  // the key answers without the 04.
  unsigned char point[65];
  size_t pointLength = 0;
  ASSERT_EQ(EVP_PKEY_get_octet_string_param(sm2.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &pointLength), 1);
  ASSERT_EQ(c_readPlainPubKey(h(), kSm2Slot, plain), 0x9000);
  EXPECT_EQ(ToHex(plain), ToHex(ByteArray(point + 1, 64)));

  // c_readSoidInfo does answer five bytes for this slot, so slot info by itself is no proof that a
  // pair is there; reading the public key is.
  ByteArray none;
  EXPECT_EQ(c_readPlainPubKey(h(), 0x85, none), 0x6A88);  // a slot without a pair
}

TEST_F(EnrolledKeyTest, RsaSignaturesVerifyWithOpenSsl) {
  const Pkey key = certificateKey(kRsaSlot);
  ASSERT_TRUE(key);
  struct Case {
    unsigned char hashId;
    const EVP_MD* md;
  };
  // The ids do not follow the digest size: 0xE3 belongs to SHA-512 and 0xE4 to SHA-384. Sorting or
  // counting them up would pair the wrong ones.
  const Case cases[] = {{0xE0, EVP_md5()},    {0xE1, EVP_sha1()},   {0xE2, EVP_sha256()},
                        {0xE4, EVP_sha384()}, {0xE3, EVP_sha512()}};
  const ByteArray message = pattern(777, 8);
  for (const Case& c : cases) {
    const ByteArray digest = digestOf(c.md, message);
    ByteArray signature;
    // The key receives the finished digest, not the message, and wraps it in the DigestInfo that
    // the hash id selects.
    ASSERT_EQ(c_sign(h(), kRsaSlot, c.hashId, digest, signature), 0x9000) << EVP_MD_get0_name(c.md);
    ASSERT_EQ(signature.length(), 256u);
    EXPECT_TRUE(rsaVerify(key.get(), c.md, digest, reversed(signature))) << EVP_MD_get0_name(c.md);

    // The key's own public operation gives back the padded DigestInfo.
    ByteArray block;
    // For RSA a 0x9000 here means that the operation ran, not that the signature is right. The
    // caller has to compare the recovered block, as the next lines do.
    ASSERT_EQ(c_verifySignature(h(), kRsaSlot, signature, block), 0x9000);
    const std::string recovered = ToHex(reversed(block));
    EXPECT_TRUE(startsWith(recovered, "0001ffff"));
    // The digest is the tail of the block. For SHA-256 that is the last 64 hex digits of 512.
    EXPECT_EQ(recovered.substr(recovered.size() - 2 * digest.length()), ToHex(digest));
  }
  ByteArray out;
  EXPECT_EQ(c_sign(h(), kRsaSlot, 0xE2, pattern(20), out), 0x6700);  // not a SHA-256 digest
  // 32 bytes is the right length for SM3, so the refusal is about the hash id and not the length,
  // which would give 0x6700.
  EXPECT_EQ(c_sign(h(), kRsaSlot, kSm3, pattern(32), out), 0x6A80);
}

TEST_F(EnrolledKeyTest, Sm2SignatureAndZVerifyWithOpenSsl) {
  const Pkey key = certificateKey(kSm2Slot);
  ASSERT_TRUE(key);
  ByteArray z;
  ASSERT_EQ(c_ecc_getZ(h(), kSm2Slot, ByteArray(kDefaultId), z), 0x9000);
  ASSERT_EQ(z.length(), 32u);
  ByteArray otherZ;
  // This id has 16 characters like the default one, so a different Z has to come from the content
  // of the id and not from its length.
  ASSERT_EQ(c_ecc_getZ(h(), kSm2Slot, ByteArray("ALICE123@YAHOO.C"), otherZ), 0x9000);
  EXPECT_NE(ToHex(z), ToHex(otherZ));

  // Zero is the edge case: the digest then covers Z alone.
  for (unsigned length : {0u, 1u, 1000u}) {
    const ByteArray message = pattern(length, 11);
    // SM2 signs SM3(Z || message). The key is handed this value and does not add Z itself in
    // c_sign, so leaving out z would give a signature that OpenSSL rejects.
    const ByteArray e = digestOf(EVP_sm3(), z + message);
    ByteArray rs;
    ASSERT_EQ(c_sign(h(), kSm2Slot, kSm3, e, rs), 0x9000);
    // OpenSSL computes Z itself from the certificate's key and the id.
    EXPECT_TRUE(sm2Verify(key.get(), message, rs)) << length;

    ByteArray ignored;
    EXPECT_EQ(c_ecc_verifySignature(h(), kSm2Slot, e, rs, ignored), 0x9000);
    ByteArray bad = rs;
    // The signature is r || s with 32 bytes each, so index 63 is the last byte of s. Unlike the
    // RSA command, the SM2 check compares on the key and reports the mismatch as a status.
    bad.setAt(63, static_cast<unsigned char>(bad[63] ^ 1));
    EXPECT_EQ(c_ecc_verifySignature(h(), kSm2Slot, e, bad, ignored), 0x6A80);
  }
  ByteArray out;
  EXPECT_EQ(c_sign(h(), kSm2Slot, 0xE2, pattern(32), out), 0x6A80);  // SM2 signs with SM3 only
}

TEST_F(EnrolledKeyTest, Sm2CiphertextsBothWays) {
  ByteArray xy;
  ASSERT_EQ(c_readPlainPubKey(h(), kSm2Slot, xy), 0x9000);
  // The private value is taken out of the emulator's slot, because OpenSSL needs it to decrypt
  // what the key encrypted.
  const Pkey privateKey = sm2Key(xy, key_->slotField("82", "d"));
  ASSERT_TRUE(privateKey);
  // Long enough that both commands need the extended Lc.
  const ByteArray message = pattern(300, 12);

  key_->mark();
  ByteArray onKey;
  ASSERT_EQ(c_asymm_encrypt(h(), kSm2Slot, message, onKey), 0x9000);
  // 96 bytes of overhead are the point x || y (64, without a leading 04) and the hash C3 (32). C2
  // is as long as the message.
  ASSERT_EQ(onKey.length(), 96u + 300u);
  std::vector<std::string> commands = key_->commands();
  // The first command is answered with a bare status, the second carries the data. Its header 80
  // 2a 86 80 is followed by 00 01 2c, where 00 announces the extended form and 0x012c is 300.
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].substr(0, 14), "802a868000012c");
  // The log holds the card's answer as it left the card, before the channel.
  std::vector<std::string> answers = key_->answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], "9000");
  EXPECT_EQ(answers[1], ToHex(onKey) + "9000");

  // OpenSSL takes SM2 ciphertexts as a DER structure, while the key gives the bare parts in a row.
  const ByteArray der = toDer(onKey);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(privateKey.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
  std::vector<unsigned char> plain(der.length());
  // In and out value: the room in the buffer before the call, the real plaintext length after it.
  // The DER contains the ciphertext body, so its length is room enough.
  size_t plainLength = plain.size();
  ASSERT_EQ(EVP_PKEY_decrypt(ctx, plain.data(), &plainLength, der.data(), der.length()), 1);
  EVP_PKEY_CTX_free(ctx);
  EXPECT_EQ(ToHex(ByteArray(plain.data(), static_cast<unsigned>(plainLength))), ToHex(message));

  const Pkey publicKey = certificateKey(kSm2Slot);
  ASSERT_TRUE(publicKey);
  ctx = EVP_PKEY_CTX_new(publicKey.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
  std::vector<unsigned char> cipher(message.length() + 200);
  size_t cipherLength = cipher.size();
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, cipher.data(), &cipherLength, message.data(), message.length()), 1);
  EVP_PKEY_CTX_free(ctx);
  const ByteArray byOpenSsl = fromDer(ByteArray(cipher.data(), static_cast<unsigned>(cipherLength)));
  // DER integers lose leading zeros, so 396 = 96 + 300 also shows that both coordinates came back
  // at their full 32 bytes.
  ASSERT_EQ(byOpenSsl.length(), 396u);

  key_->mark();
  ByteArray decrypted;
  ASSERT_EQ(c_asymm_decrypt(h(), kSm2Slot, byOpenSsl, decrypted), 0x9000);
  EXPECT_EQ(ToHex(decrypted), ToHex(message));
  commands = key_->commands();
  ASSERT_EQ(commands.size(), 2u);
  // The two parameter bytes are swapped against encryption, 80 86 instead of 86 80, and 0x018c is
  // the 396 bytes of ciphertext.
  EXPECT_EQ(commands[1].substr(0, 14), "802a808600018c");
  answers = key_->answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], ToHex(message) + "9000");

  ByteArray tampered = byOpenSsl;
  // Index 100 lies in C2, which starts at 96. The changed plaintext no longer matches the hash in
  // C3, so the key refuses it.
  tampered.setAt(100, static_cast<unsigned char>(tampered[100] ^ 0x40));
  EXPECT_EQ(c_asymm_decrypt(h(), kSm2Slot, tampered, decrypted), 0x6A80);
}

TEST_F(EnrolledKeyTest, RsaBlocksAgainstOpenSsl) {
  const Pkey key = certificateKey(kRsaSlot);
  ASSERT_TRUE(key);
  const ByteArray message = pattern(40, 13);

  // OpenSSL encrypts with PKCS#1 v1.5; the key's private operation yields the block.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING), 1);
  unsigned char cipher[256];
  size_t cipherLength = sizeof cipher;
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, cipher, &cipherLength, message.data(), message.length()), 1);
  EVP_PKEY_CTX_free(ctx);
  ByteArray block;
  ASSERT_EQ(c_asymm_decrypt(h(), kRsaSlot, reversed(ByteArray(cipher, 256)), block), 0x9000);
  const ByteArray big = reversed(block);
  ASSERT_EQ(big.length(), 256u);
  // The key leaves the padding in place: 00 02, random non-zero bytes, 00, then the message.
  // Taking it off is up to the caller, and the last 41 bytes are the 00 and the 40 message bytes.
  EXPECT_EQ(ToHex(big.left(2)), "0002");
  EXPECT_EQ(ToHex(big.right(41)), "00" + ToHex(message));

  // The key's public operation equals OpenSSL's raw one.
  const ByteArray raw = ByteArray(static_cast<unsigned char>(0), 1) + pattern(255, 14);
  ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING), 1);
  // The earlier encryption wrote its output length here, so the capacity is set again before
  // reuse.
  cipherLength = sizeof cipher;
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, cipher, &cipherLength, raw.data(), raw.length()), 1);
  EVP_PKEY_CTX_free(ctx);
  ByteArray onKey;
  ASSERT_EQ(c_asymm_encrypt(h(), kRsaSlot, reversed(raw), onKey), 0x9000);
  EXPECT_EQ(ToHex(reversed(onKey)), ToHex(ByteArray(cipher, 256)));

  ByteArray out;
  EXPECT_EQ(c_asymm_encrypt(h(), kRsaSlot, pattern(100), out), 0x6700);  // not a whole block
}

// An SM2 pair arrives as its private value under the signing key, in the
// order x1 || y1 || C3 || C2.
TEST_F(EnrolledKeyTest, Sm2PairImportedUnderTheSigningKey) {
  const unsigned char target = 0x86;
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
  ASSERT_NE(group, nullptr);
  BIGNUM* d = BN_new();
  ASSERT_EQ(BN_rand_range(d, EC_GROUP_get0_order(group)), 1);
  unsigned char dBytes[32];
  // Padded to 32 bytes, so that a private value with leading zeros still gives the fixed
  // ciphertext length expected below.
  BN_bn2binpad(d, dBytes, 32);
  EC_POINT* q = EC_POINT_new(group);
  // Computes the public point d * G in software. It is compared later with the public key that the
  // card derives from the imported d.
  ASSERT_EQ(EC_POINT_mul(group, q, d, nullptr, nullptr, nullptr), 1);
  unsigned char qBytes[65];
  ASSERT_EQ(EC_POINT_point2oct(group, q, POINT_CONVERSION_UNCOMPRESSED, qBytes, sizeof qBytes, nullptr), 65u);
  EC_POINT_free(q);
  BN_free(d);
  EC_GROUP_free(group);

  const Pkey signingKey = certificateKey(kSm2Slot);
  ASSERT_TRUE(signingKey);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(signingKey.get(), nullptr);
  ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
  unsigned char cipher[256];
  size_t cipherLength = sizeof cipher;
  ASSERT_EQ(EVP_PKEY_encrypt(ctx, cipher, &cipherLength, dBytes, sizeof dBytes), 1);
  EVP_PKEY_CTX_free(ctx);
  const ByteArray c132 = fromDer(ByteArray(cipher, static_cast<unsigned>(cipherLength)));
  // 64 for the point, 32 for C3 and 32 for the encrypted private value.
  ASSERT_EQ(c132.length(), 128u);

  // Builds 00 d2 82, the target slot, a one-byte length and the body. The 128 bytes here fit that
  // length byte; a body over 255 would not.
  const auto importApdu = [&](const ByteArray& body) {
    ByteArray apdu = bytes("00d282");
    apdu.append(target);
    apdu.append(static_cast<unsigned char>(body.length()));
    apdu.append(body);
    return apdu;
  };
  ByteArray answer;
  ByteArray broken = c132;
  // Index 70 falls into C3, which covers 64 to 95. The broken import goes first, so the good one
  // after it also shows that a refused import leaves the slot usable.
  broken.setAt(70, static_cast<unsigned char>(broken[70] ^ 1));
  EXPECT_EQ(c_sendCommandDirect(h(), importApdu(broken), answer), 0x6A80);  // C3 does not check
  ASSERT_EQ(c_sendCommandDirect(h(), importApdu(c132), answer), 0x9000);

  ByteArray xy, info;
  ASSERT_EQ(c_readPlainPubKey(h(), target, xy), 0x9000);
  EXPECT_EQ(ToHex(xy), ToHex(ByteArray(qBytes + 1, 64)));
  ASSERT_EQ(c_readSoidInfo(h(), target, info), 0x9000);
  EXPECT_EQ(info[0], 0xD3);
  ByteArray z, rs;
  const ByteArray message = pattern(64, 31);
  // Z depends on the slot's public key, so it is asked for the target slot and not for the signing
  // slot that protected the import.
  ASSERT_EQ(c_ecc_getZ(h(), target, ByteArray(kDefaultId), z), 0x9000);
  ASSERT_EQ(c_sign(h(), target, kSm3, digestOf(EVP_sm3(), z + message), rs), 0x9000);
  EXPECT_TRUE(sm2Verify(sm2Key(xy).get(), message, rs));

  // An RSA pair under a symmetric key is not offered by the emulated key.
  EXPECT_EQ(c_importKeyPair(h(), 0x87, 0xA1, pattern(4), pattern(128)), 0x6A81);
}

TEST_F(EnrolledKeyTest, PrivateKeyUseNeedsTheVerifiedPin) {
  // The wrong PIN serves two ends: it clears the verified state from SetUp and costs one of six
  // tries, hence 5 in the last digit.
  ASSERT_EQ(c_verifyPin(h(), 1, pinOf("00000000")), 0x63C5);
  ByteArray out;
  EXPECT_EQ(c_sign(h(), kSm2Slot, kSm3, pattern(32), out), 0x6982);
  EXPECT_EQ(c_sign(h(), kRsaSlot, 0xE2, pattern(32), out), 0x6982);
  EXPECT_EQ(c_asymm_decrypt(h(), kRsaSlot, pattern(256), out), 0x6982);
  // Public operations stay open.
  EXPECT_EQ(c_ecc_getZ(h(), kSm2Slot, ByteArray(kDefaultId), out), 0x9000);
  EXPECT_EQ(c_readPlainPubKey(h(), kRsaSlot, out), 0x9000);
  ASSERT_EQ(c_verifyPin(h(), 1, pinOf(kDefaultPin)), 0x9000);  // tries back to 6 for the next test
}

TEST_F(EnrolledKeyTest, ConfigurationFileAndObjectsOfTheProfile) {
  ByteArray table, containers;
  ASSERT_EQ(c_selectFile(h(), ByteArray("P2")), 0x9000);
  ASSERT_EQ(c_readBinFile(h(), 0, 126, table), 0x9000);
  // Ten entries of three bytes, for example 81 03 03. The two enrolled slots 0x81 and 0x82 end in
  // 03, the other slots in 01.
  EXPECT_EQ(ToHex(table.left(30)), "010101020101810303820303830301840301850301860301870301880301");
  EXPECT_EQ(ToHex(table.sub(30, 96)), std::string(192, '0'));
  ASSERT_EQ(c_readBinFile(h(), 256, 1056, containers), 0x9000);
  EXPECT_EQ(ToHex(containers.left(8)), "0181000101820002");
  // Names sit in fields of 65 bytes, so the second starts at 64 + 65 = 129. Twelve bytes are
  // compared to include the zero that ends the 11 characters.
  EXPECT_EQ(ToHex(containers.sub(64, 12)), ToHex(ByteArray("Marovia-RSA")) + "00");
  EXPECT_EQ(ToHex(containers.sub(129, 12)), ToHex(ByteArray("Marovia-SM2")) + "00");

  struct Case {
    unsigned char soid;
    const char* info;
  };
  // Key pair slots answer the algorithm and two file ids, symmetric slots the algorithm alone.
  // 0x85 is listed although it holds no pair.
  const Case cases[] = {{0x81, "d201810281"}, {0x82, "d301820282"}, {0x85, "d201850285"}, {0xA1, "21"}, {0xA9, "23"}};
  for (const Case& c : cases) {
    ByteArray info;
    EXPECT_EQ(c_readSoidInfo(h(), c.soid, info), 0x9000);
    EXPECT_EQ(ToHex(info), c.info);
  }
  ByteArray none;
  EXPECT_EQ(c_readSoidInfo(h(), 0x90, none), 0x6A88);

  DeviceInfo info;
  ASSERT_EQ(c_getDeviceInfo(h(), info), 0x9000);
  EXPECT_EQ(info.defaultPin, 1);
  EXPECT_TRUE(info.serialNumber.toByteArray().startsWith(ByteArray("TUVK")));
  EXPECT_EQ(info.hexId.toByteArray(), info.serialNumber.toByteArray().byteToString());
  EXPECT_EQ(c_setLanguage(h(), 0, 0x20), 0x9000);
}

// ---- key pairs made on the key --------------------------------------------------------------

TEST(GeneratedKeyTest, EachAlgorithmSignsForOpenSsl) {
  KeyEmulator emulator;
  ASSERT_TRUE(emulator.started());
  ConnectedKey key(emulator, "sg0", "blank");
  ASSERT_TRUE(key.ok());
  ASSERT_EQ(c_verifyPin(key.handle(), 1, pinOf(kDefaultPin)), 0x9000);

  const ByteArray message = pattern(500, 21);
  struct Case {
    unsigned char soid, algo;
    unsigned publicLength;
  };
  // The public length tells the key size: 132 is a 128-byte modulus plus 4 bytes of exponent
  // (RSA-1024), 260 is RSA-2048 and 64 is the SM2 point.
  for (const Case& c : {Case{0x83, 0xD1, 132}, Case{0x84, 0xD2, 260}, Case{0x85, 0xD3, 64}}) {
    // The algorithm byte decides what is made; this call produces the RSA pairs as well.
    ASSERT_EQ(c_generateSm2KeyPair(key.handle(), c.soid, c.algo, true), 0x9000) << int(c.algo);
    ByteArray info, publicKey, signature;
    ASSERT_EQ(c_readSoidInfo(key.handle(), c.soid, info), 0x9000);
    EXPECT_EQ(info[0], c.algo);
    ASSERT_EQ(c_readPlainPubKey(key.handle(), c.soid, publicKey), 0x9000);
    ASSERT_EQ(publicKey.length(), c.publicLength);
    if (c.algo == 0xD3) {
      ByteArray z;
      ASSERT_EQ(c_ecc_getZ(key.handle(), c.soid, ByteArray(kDefaultId), z), 0x9000);
      ASSERT_EQ(c_sign(key.handle(), c.soid, kSm3, digestOf(EVP_sm3(), z + message), signature), 0x9000);
      EXPECT_TRUE(sm2Verify(sm2Key(publicKey).get(), message, signature));
      continue;
    }
    const unsigned size = c.publicLength - 4;
    // The key gives modulus and exponent least significant byte first.
    const Pkey rsa = rsaPublicKey(reversed(publicKey.left(size)), reversed(publicKey.sub(size, 4)));
    ASSERT_TRUE(rsa);

    const ByteArray digest = digestOf(EVP_sha1(), message);
    ASSERT_EQ(c_sign(key.handle(), c.soid, 0xE1, digest, signature), 0x9000);
    ASSERT_EQ(signature.length(), size);
    EXPECT_TRUE(rsaVerify(rsa.get(), EVP_sha1(), digest, reversed(signature))) << int(c.algo);
  }
  EXPECT_EQ(c_generateKeyPair(key.handle(), 0x86, 0xD4), 0x6A80);  // no such algorithm
  EXPECT_EQ(c_generateKeyPair(key.handle(), 0x89, 0xD1), 0x6A88);  // no such slot
}

TEST(ProfileTest, FewTriesLeft) {
  KeyEmulator emulator;
  ASSERT_TRUE(emulator.started());
  ConnectedKey key(emulator, "sg0", "fewtries");
  ASSERT_TRUE(key.ok());
  // The low digit of 63Cx is the number of tries left. Asking for it costs none, as the next
  // answer of 1 shows.
  EXPECT_EQ(c_getPinRetryTimes(key.handle(), 1), 0x63C2);
  EXPECT_EQ(c_verifyPin(key.handle(), 1, pinOf("00000000")), 0x63C1);
  EXPECT_EQ(c_verifyPin(key.handle(), 1, pinOf("00000000")), 0x63C0);
  // At zero the right PIN is refused too. Reading a public key needs no PIN and goes on working.
  EXPECT_EQ(c_verifyPin(key.handle(), 1, pinOf(kDefaultPin)), 0x6983);
  ByteArray publicKey;
  EXPECT_EQ(c_readPlainPubKey(key.handle(), kSm2Slot, publicKey), 0x9000);
  EXPECT_EQ(publicKey.length(), 64u);
}

// ---- the confirmed signature ------------------------------------------------------------

class ConfirmedSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator_.started());
    // Each test gets a fresh emulator and key, since both tests change the PIN.
    key_.reset(new ConnectedKey(emulator_, "sg1", "enrolled"));
    ASSERT_TRUE(key_->ok());
    ASSERT_EQ(c_verifyPin(h(), 1, pinOf(kDefaultPin)), 0x9000);
  }
  const DeviceHandle& h() const { return key_->handle(); }

  // Chunk commands of the last signature as "9b:256" / "9a:111".
  std::vector<std::string> chunks() const {
    std::vector<std::string> out;
    // Digits 6 and 7 of the command are its fourth byte: 9b while more chunks follow, 9a on the
    // last one.
    for (const std::string& c : key_->commands())
      if (startsWith(c, "802aff")) out.push_back(c.substr(6, 2) + ":" + std::to_string(lcOf(c)));
    return out;
  }

  // Declared before key_ so that it is destroyed after it; the key is built on this emulator.
  KeyEmulator emulator_;
  std::unique_ptr<ConnectedKey> key_;
};

TEST_F(ConfirmedSignatureTest, ChunksButtonAndOpenSslVerification) {
  const ByteArray data = pattern(70000, 15);
  // Filled beforehand so that the check below proves the call empties it on failure.
  ByteArray out("stale");
  // Not with the PIN the key came with.
  EXPECT_EQ(c_lcdSign(h(), kRsaSlot, 0xE2, data, out, 0), 0x6985);
  EXPECT_TRUE(out.isEmpty());
  ASSERT_EQ(c_changePin(h(), 1, pinOf(kDefaultPin), pinOf("24681357")), 0x9000);

  key_->mark();
  // 0x6F00 here means that the key has the data and waits for its button. The signature comes
  // later, from c_getUserOperator.
  EXPECT_EQ(c_lcdSign(h(), kRsaSlot, 0xE2, data, out, 0), 0x6F00);
  std::vector<std::string> expected;
  // 255 * 256 + 257 = 65537, then 17 * 256 = 4352 makes 69889, and 111 completes the 70000 bytes.
  for (int i = 0; i < 255; ++i) expected.push_back("9b:256");
  expected.push_back("9b:257");
  for (int i = 0; i < 17; ++i) expected.push_back("9b:256");
  expected.push_back("9a:111");
  EXPECT_EQ(chunks(), expected);
  // The first command sets slot and hash, 81 and e2, before any data goes out.
  EXPECT_EQ(key_->commands().front(), "802241aa0281e2");

  ByteArray answer;
  // Polling while nobody has touched the button repeats 0x6F00 and does not use up the waiting
  // signature.
  EXPECT_EQ(c_getUserOperator(h(), answer), 0x6F00);
  EXPECT_EQ(c_getUserOperator(h(), answer), 0x6F00);
  ASSERT_TRUE(key_->button(KeyButton::Press));
  ASSERT_EQ(c_getUserOperator(h(), answer), 0x9000);
  ASSERT_EQ(answer.length(), 256u);

  // Verified against the certificate's key over the whole data.
  ByteArray info, header, cert;
  ASSERT_EQ(c_readSoidInfo(h(), kRsaSlot, info), 0x9000);
  ASSERT_EQ(c_selectFile(h(), info.sub(3, 2)), 0x9000);
  ASSERT_EQ(c_readBinFile(h(), 0, 5, header), 0x9000);
  ASSERT_EQ(c_readBinFile(h(), 0, (header[2] << 8 | header[3]) + 4, cert), 0x9000);
  const unsigned char* p = cert.data();
  X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(cert.length()));
  ASSERT_NE(x509, nullptr);
  const Pkey key(X509_get_pubkey(x509));
  X509_free(x509);
  EXPECT_TRUE(rsaVerify(key.get(), EVP_sha256(), digestOf(EVP_sha256(), data), reversed(answer)));

  // SM2 over the message with the default id; then a refusal.
  const ByteArray message = pattern(3000, 16);
  // Here the whole message goes to the key, which works out Z and the digest by itself, unlike
  // c_sign.
  EXPECT_EQ(c_lcdSign(h(), kSm2Slot, kSm3, message, out, 0), 0x6F00);
  ASSERT_TRUE(key_->button(KeyButton::Press));
  ASSERT_EQ(c_getUserOperator(h(), answer), 0x9000);
  ByteArray xy;
  ASSERT_EQ(c_readPlainPubKey(h(), kSm2Slot, xy), 0x9000);
  EXPECT_TRUE(sm2Verify(sm2Key(xy).get(), message, answer));

  EXPECT_EQ(c_lcdSign(h(), kSm2Slot, kSm3, message, out, 0), 0x6F00);
  ASSERT_TRUE(key_->button(KeyButton::Refuse));
  EXPECT_EQ(c_getUserOperator(h(), answer), 0x6A87);  // the key's "cancelled"
  EXPECT_EQ(c_getUserOperator(h(), answer), 0x6985);  // nothing waits any more
}

TEST_F(ConfirmedSignatureTest, InjectedStatusInAChunkStopsTheSignature) {
  ASSERT_EQ(c_changePin(h(), 1, pinOf(kDefaultPin), pinOf("24681357")), 0x9000);
  // Lets three matching chunks pass and answers the fourth with 6a88. The 5000 bytes would need 20
  // chunks, so stopping at four is visible in the log.
  ASSERT_TRUE(key_->injectStatus("802aff9b", 3, "6a88"));
  key_->mark();
  ByteArray out;
  EXPECT_EQ(c_lcdSign(h(), kRsaSlot, 0xE2, pattern(5000), out, 0), 0x6A88);
  EXPECT_EQ(chunks().size(), 4u);
  EXPECT_TRUE(startsWith(key_->commands().back(), "802aff9b"));
  EXPECT_TRUE(out.isEmpty());

  // The environment's failure is the result, and no chunk follows it.
  ASSERT_TRUE(key_->injectStatus("802241aa", 0, "6a88"));
  key_->mark();
  EXPECT_EQ(c_lcdSign(h(), kRsaSlot, 0xE2, pattern(5000), out, 0), 0x6A88);
  EXPECT_TRUE(chunks().empty());
}

}  // namespace

// The bank key device's key pairs with OpenSSL as the peer: signatures made
// on the key verify with libcrypto, and ciphertexts libcrypto makes decrypt
// on the key.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>
#include <utility>
#include <string>

#include "AsymmObjectV5.h"
#include "BankKeyDeviceFixture.h"
#include "KeyCryptoPeer.h"

namespace {

using namespace bankkeytest;
using namespace keypeer;

const char kUserPin[] = "90817263";
const int kRsa1024 = 16, kRsa2048 = 17, kSm2 = 18;
const int kSm3 = 0x36;

// The key gives and takes RSA numbers least significant byte first, while OpenSSL wants the most
// significant first, so keys, signatures and ciphertexts are turned round on the way; SM2 data
// passes unchanged.
ByteArray reversed(ByteArray b) {
  b.reverse();
  return b;
}

// The helpers report failure through an empty handle or key, because ASSERT macros can't be used
// in functions that return a value; a test must check the result before it uses it.
class BankKeyPeer : public BankKeyDevice {
 protected:
  // A pair generated on a blank key.
  Handle generate(int algorithm) {
    UKeyPin pin = pinOf(kUserPin);
    Handle pair;
    if (device_->getIdleObject(3, pair, pin).code() != UKEY_OK) return Handle();
    if (device_->genKeyPair(pair, algorithm, pin).code() != UKEY_OK) return Handle();
    return pair;
  }
  // A pair generated on a blank key and its public key; an empty key when
  // either step fails.
  std::pair<Handle, Pkey> generateWithKey(int algorithm) {
    const Handle pair = generate(algorithm);
    if (!pair.isValid()) return {Handle(), Pkey()};
    return {pair, publicKey(pair, algorithm != kSm2)};
  }
  // The pair's public key as OpenSSL reads it.
  Pkey publicKey(Handle pair, bool rsa) {
    std::map<int, ByteArrayBuffer> attributes;
    attributes[AsymmObjectV5::kAttrPublicKey] = ByteArrayBuffer(512);
    if (device_->readSecureObjectAttributes(pair, attributes, pinOf(kUserPin)).code() != UKEY_OK) return Pkey();
    const ByteArray key = attributes[AsymmObjectV5::kAttrPublicKey].toByteArray();
    return rsa ? rsaPublicKey(reversed(key)) : sm2Key(key);
  }
};

TEST_F(BankKeyPeer, RsaSignaturesPerHashVerifyWithOpenSsl) {
  plug("blank");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  struct Case {
    int hashId;
    const EVP_MD* md;
  };
  const Case cases[] = {{0x30, EVP_md5()}, {0x31, EVP_sha1()}, {0x32, EVP_sha256()}, {0x33, EVP_sha384()},
                        {0x34, EVP_sha512()}};
  for (int algorithm : {kRsa1024, kRsa2048}) {
    SCOPED_TRACE(algorithm);
    const auto generated = generateWithKey(algorithm);
    ASSERT_TRUE(generated.second);
    const Handle pair = generated.first;
    // The pair in generated owns the key; this pointer is valid until the round ends.
    EVP_PKEY* const key = generated.second.get();
    for (const Case& c : cases) {
      SCOPED_TRACE(EVP_MD_get0_name(c.md));
      const ByteArray digest = digestOf(c.md, ByteArray("pay 100 to account 6222"));
      UKeyPin pin = pinOf(kUserPin);
      ByteArray signature;
      ASSERT_EQ(device_->signature(pair, c.hashId, digest, signature, pin).code(), UKEY_OK);
      EXPECT_EQ(signature.length(), algorithm == kRsa1024 ? 128u : 256u);
      // The hash has to be named again: an RSA signature with PKCS#1 padding carries the hash's
      // identifier, so a wrong hashId on the key fails here even with the right digest.
      EXPECT_TRUE(rsaVerify(key, c.md, digest, reversed(signature)));
      ByteArray other = digest;
      // One flipped bit in the digest must break the signature; without this check a verification
      // that accepts everything would pass.
      other.setAt(0, static_cast<unsigned char>(other[0] ^ 1));
      EXPECT_FALSE(rsaVerify(key, c.md, other, reversed(signature)));
    }
  }
}

TEST_F(BankKeyPeer, Sm2SignatureVerifiesWithOpenSsl) {
  plug("blank");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  const Handle pair = generate(kSm2);
  ASSERT_TRUE(pair.isValid());
  const Pkey key = publicKey(pair, false);
  ASSERT_TRUE(key);
  ByteArray z;
  Handle h = pair;
  ASSERT_EQ(device_->eccGetZ(h, ByteArray("1234567812345678"), z).code(), UKEY_OK);
  for (const char* message : {"", "pay 100 to account 6222"}) {
    SCOPED_TRACE(message);
    const ByteArray text(message);
    UKeyPin pin = pinOf(kUserPin);
    ByteArray rs;
    // SM2 signs the SM3 hash of Z followed by the message, and the key takes a ready digest, so Z
    // has to be put in front here. For the empty message the digest covers Z alone.
    ASSERT_EQ(device_->signature(pair, kSm3, digestOf(EVP_sm3(), z + text), rs, pin).code(), UKEY_OK);
    // OpenSSL works out Z itself from the public key and the id.
    EXPECT_TRUE(sm2Verify(key.get(), text, rs));
    EXPECT_FALSE(sm2Verify(key.get(), ByteArray("pay 900 to account 6222"), rs));
  }
}

TEST_F(BankKeyPeer, OpenSslCiphertextsDecryptOnTheKey) {
  plug("blank");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  const ByteArray message("pay 100 to account 6222");
  for (int algorithm : {kRsa1024, kRsa2048}) {
    SCOPED_TRACE(algorithm);
    const auto generated = generateWithKey(algorithm);
    ASSERT_TRUE(generated.second);
    const Handle pair = generated.first;
    EVP_PKEY* const key = generated.second.get();
    const unsigned size = algorithm == kRsa1024 ? 128u : 256u;
    // With padding the message comes back; without, the whole raw block.
    const ByteArray padded = encryptFor(key, message);
    ASSERT_EQ(padded.length(), size);
    UKeyPin pin = pinOf(kUserPin);
    ByteArray plain;
    ASSERT_EQ(device_->prvKeyDecrypt(pair, true, reversed(padded), plain, pin).code(), UKEY_OK);
    EXPECT_EQ(hex(plain), hex(message));

    // Raw RSA needs a block of exactly the key size whose number is below the modulus; the leading
    // zero byte ensures that. For RSA-1024 this is 00 followed by 127 bytes of 3C.
    ByteArray block(static_cast<unsigned char>(0), 1);
    block.append(ByteArray(0x3C, size - 1));
    const ByteArray raw = encryptFor(key, block, RSA_NO_PADDING);
    ASSERT_EQ(raw.length(), size);
    ASSERT_EQ(device_->prvKeyDecrypt(pair, false, reversed(raw), plain, pin).code(), UKEY_OK);
    // The raw block comes back least significant byte first and is turned round; the message
    // decrypted with padding above is already in reading order.
    EXPECT_EQ(hex(reversed(plain)), hex(block));
  }

  const Handle sm2 = generate(kSm2);
  ASSERT_TRUE(sm2.isValid());
  const Pkey key = publicKey(sm2, false);
  ASSERT_TRUE(key);
  // The raw form is a 64-byte point, a 32-byte hash and the masked message: 96 + 23 = 119 bytes
  // here.
  const ByteArray cipher = fromDer(encryptFor(key.get(), message));
  ASSERT_EQ(cipher.length(), 96u + message.length());
  UKeyPin pin = pinOf(kUserPin);
  ByteArray plain;
  ASSERT_EQ(device_->prvKeyDecrypt(sm2, true, cipher, plain, pin).code(), UKEY_OK);
  EXPECT_EQ(hex(plain), hex(message));
}

// An SM2 pair made by OpenSSL arrives as its private value encrypted under
// the key's SM2 pair (slot 82 of the enrolled profile); the pair then signs
// for OpenSSL.
TEST_F(BankKeyPeer, Sm2EnvelopeImportedThenSigns) {
  plug("enrolled");
  ASSERT_EQ(device_->open().code(), UKEY_OK);
  UKeyPin pin = pinOf(kUserPin);
  // importSM2ExKeyPair takes no PIN, so the user PIN has to be verified on the key beforehand.
  ASSERT_EQ(device_->verifyPin(pin, true).code(), UKEY_OK);
  Handle idle;
  ASSERT_EQ(device_->getIdleObject(3, idle, pin).code(), UKEY_OK);
  const Handle opener = Handle::createHandle(Handle::kSecureObject, 0x82);

  EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
  ASSERT_NE(made, nullptr);
  // pairKey takes over the new key and frees it at the end; made is then just borrowed for reading
  // the private value.
  const Pkey pairKey(made);
  BIGNUM* d = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(made, OSSL_PKEY_PARAM_PRIV_KEY, &d), 1);
  unsigned char dBytes[32];
  // A private value with leading zero bytes would otherwise come out shorter; the padded form
  // keeps it at 32 bytes, which the envelope length of 96 + 32 = 128 relies on.
  BN_bn2binpad(d, dBytes, 32);
  BN_clear_free(d);

  const Pkey openerKey = publicKey(opener, false);
  ASSERT_TRUE(openerKey);
  const ByteArray envelope = fromDer(encryptFor(openerKey.get(), ByteArray(dBytes, 32)));
  ASSERT_EQ(envelope.length(), 128u);
  ByteArray out;
  ASSERT_EQ(device_->importSM2ExKeyPair(opener, idle, envelope, out).code(), UKEY_OK);
  EXPECT_EQ(device_->getSecureObject(idle)->getSoInfo().type, 0xD3);

  ByteArray z, rs;
  Handle h = idle;
  ASSERT_EQ(device_->eccGetZ(h, ByteArray("1234567812345678"), z).code(), UKEY_OK);
  const ByteArray message("pay 100 to account 6222");
  ASSERT_EQ(device_->signature(idle, kSm3, digestOf(EVP_sm3(), z + message), rs, pin).code(), UKEY_OK);
  // The check uses OpenSSL's own key, not one read from the slot, so it proves that the private
  // value arrived unchanged.
  EXPECT_TRUE(sm2Verify(pairKey.get(), message, rs));
}

}  // namespace

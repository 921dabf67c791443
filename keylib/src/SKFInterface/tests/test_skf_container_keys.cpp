// A container's key pairs, certificates and public keys on an emulated key,
// through the container objects over the token API: the blobs against the
// emulator's key slots, certificates made by the openssl program for the
// generated keys, and an SM2 exchange pair sealed with libcrypto.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CryptoPeer.h"
#include "Hex.h"
#include "KeyCryptoPeer.h"
#include "SkfObjects.h"
#include "SkfTestMaterial.h"
#include "TestSupport.h"
#include "TokenApiFixture.h"

namespace {

using testsupport::Bytes;
using tokenapitest::pinOf;

constexpr ULONG kOk = SAR_OK;
const char kUserPin[] = "90817263";

std::string hexOf(const unsigned char* data, size_t size) { return testsupport::ToHex(data, size); }
std::string hexOf(const ByteArray& bytes) { return testsupport::ToHex(bytes.data(), bytes.length()); }
ByteArray bytesOf(const Bytes& data) { return ByteArray(data.data(), static_cast<unsigned>(data.size())); }

class SkfContainerKeys : public tokenapitest::TokenApi {
 protected:
  // A container created on the key, as its object.
  CContainerObj container(const Handle& device, const std::string& name) {
    ContainerInfo info;
    EXPECT_EQ(T_CreateContainer(device, ByteArray(name.c_str()), info).code(), UKEY_OK) << name;
    CContainerObj object;
    object.device = device;
    object.m_ctnName = ByteArray(name.c_str());
    object.signKey = info.firstKey;
    object.exchangeKey = info.secondKey;
    object.containerType = info.containerType;
    return object;
  }
  // The key's real container of a kind, made as the application makes it
  // before an import.
  void createReal(const Handle& device, bool sm2) {
    ContainerInfo info;
    ASSERT_EQ(T_CreateContainer(device, ByteArray(realName(device, sm2).c_str()), info).code(), UKEY_OK);
    info.containerType = sm2 ? 2 : 1;
    ASSERT_EQ(T_UpdateContainerInfo(device, info).code(), UKEY_OK);
  }
  std::string realName(const Handle& device, bool sm2) {
    DeviceInfo info;
    EXPECT_EQ(T_GetInfo(device, info).code(), UKEY_OK);
    return tokenapitest::text(info.serialNumber) + (sm2 ? "_SM2" : "_RSA");
  }
  // The key's entry of a container; its code when it cannot be read.
  int entry(const Handle& device, const std::string& name, ContainerInfo* info) {
    return T_ConnectContainer(device, ByteArray(name.c_str()), *info).code();
  }
  static std::string slot(const Handle& key) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", key.getId() & 0xFF);
    return text;
  }
};

TEST_F(SkfContainerKeys, GeneratedBlobsEqualTheKeySlotsAndExportLeftAligned) {
  const Handle device = plugAndOpen("sg1", "blank");
  struct Case {
    const char* name;
    ULONG bits;  // 0: SM2
  };
  for (const Case c : {Case{"rsa1024", 1024}, Case{"rsa2048", 2048}, Case{"sm2", 0}}) {
    SCOPED_TRACE(c.name);
    CContainerObj object = container(device, c.name);
    UKeyPin pin = pinOf(kUserPin);
    if (c.bits != 0) {
      RSAPUBLICKEYBLOB blob;
      std::memset(&blob, 0xEE, sizeof blob);
      ASSERT_EQ(object.genRSAKeyPair(c.bits, &blob, pin), kOk);
      EXPECT_EQ(object.containerType, 1);
      EXPECT_TRUE(object.bKeyGenerated);
      const std::string modulus = emulator_.state("sg1").slotField(slot(object.signKey), "n");
      const size_t bytes = c.bits / 8;
      ASSERT_EQ(modulus.size(), 2 * bytes);
      EXPECT_EQ(blob.AlgID, 0x00010000u);
      EXPECT_EQ(blob.BitLen, c.bits);
      // Right-aligned, zeros in front.
      EXPECT_EQ(hexOf(blob.Modulus + 256 - bytes, bytes), modulus);
      EXPECT_EQ(hexOf(blob.Modulus, 256 - bytes), std::string(2 * (256 - bytes), '0'));
      EXPECT_EQ(hexOf(blob.PublicExponent, 4), "00010001");

      RSAPUBLICKEYBLOB exported;
      ULONG length = 0;
      EXPECT_EQ(object.exportPublicKey(true, nullptr, &length, pin), kOk);
      EXPECT_EQ(length, 268u);
      length = 267;
      EXPECT_EQ(object.exportPublicKey(true, reinterpret_cast<BYTE*>(&exported), &length, pin),
                static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
      length = sizeof exported;
      ASSERT_EQ(object.exportPublicKey(true, reinterpret_cast<BYTE*>(&exported), &length, pin), kOk);
      EXPECT_EQ(length, 268u);
      EXPECT_EQ(exported.BitLen, c.bits);
      // Left-aligned, zeros behind.
      EXPECT_EQ(hexOf(exported.Modulus, bytes), modulus);
      EXPECT_EQ(hexOf(exported.Modulus + bytes, 256 - bytes), std::string(2 * (256 - bytes), '0'));
      EXPECT_EQ(hexOf(exported.PublicExponent, 4), "00010001");

      // The other kind is refused in this container.
      ECCPUBLICKEYBLOB other;
      EXPECT_EQ(object.genECCKeyPair(&other, pin), static_cast<ULONG>(SAR_FAIL));
    } else {
      ECCPUBLICKEYBLOB blob;
      std::memset(&blob, 0xEE, sizeof blob);
      ASSERT_EQ(object.genECCKeyPair(&blob, pin), kOk);
      EXPECT_EQ(object.containerType, 2);
      const std::string q = emulator_.state("sg1").slotField(slot(object.signKey), "q");
      EXPECT_EQ(blob.BitLen, 256u);
      EXPECT_EQ(hexOf(blob.XCoordinate, 32) + hexOf(blob.YCoordinate, 32), std::string(128, '0'));
      EXPECT_EQ(hexOf(blob.XCoordinate + 32, 32) + hexOf(blob.YCoordinate + 32, 32), q);
      ECCPUBLICKEYBLOB exported;
      ULONG length = 0;
      EXPECT_EQ(object.exportPublicKey(true, nullptr, &length, pin), kOk);
      EXPECT_EQ(length, 132u);
      ASSERT_EQ(object.exportPublicKey(true, reinterpret_cast<BYTE*>(&exported), &length, pin), kOk);
      EXPECT_EQ(std::memcmp(&exported, &blob, sizeof blob), 0);

      RSAPUBLICKEYBLOB other;
      EXPECT_EQ(object.genRSAKeyPair(1024, &other, pin), static_cast<ULONG>(SAR_FAIL));
      EXPECT_EQ(object.importRSAKeyPair(), static_cast<ULONG>(SAR_FAIL));
    }
    // The key's entry names the pair.
    ContainerInfo info;
    ASSERT_EQ(entry(device, c.name, &info), UKEY_OK);
    EXPECT_TRUE(info.firstKey == object.signKey);
    EXPECT_EQ(info.containerType, c.bits != 0 ? 1 : 2);
  }
  // No pair yet: no public key.
  CContainerObj empty = container(device, "empty");
  UKeyPin pin = pinOf(kUserPin);
  ULONG length = 0;
  EXPECT_EQ(empty.exportPublicKey(true, nullptr, &length, pin), static_cast<ULONG>(SAR_KEYNOTFOUNTERR));
  EXPECT_EQ(empty.importRSAKeyPair(), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
}

TEST_F(SkfContainerKeys, CertificateImportMovesTheKeyToTheRealContainer) {
  skftest::TestCa ca;
  ASSERT_TRUE(ca.ok());
  const Handle device = plugAndOpen("sg1", "blank");
  UKeyPin pin = pinOf(kUserPin);

  // RSA: a signing certificate of about 4 KB.
  CContainerObj rsa = container(device, "enrol-rsa");
  RSAPUBLICKEYBLOB rsaBlob;
  ASSERT_EQ(rsa.genRSAKeyPair(2048, &rsaBlob, pin), kOk);
  const Handle rsaKey = rsa.signKey;
  keypeer::Pkey rsaPublic = keypeer::rsaPublicKey(ByteArray(rsaBlob.Modulus, 256));
  const ByteArray rsaCert = bytesOf(ca.issue(rsaPublic.get(), "/O=Marovia Bank/CN=Wang Wu", 3450));
  ASSERT_GT(rsaCert.length(), 3900u);
  ASSERT_LE(rsaCert.length(), 4096u);
  createReal(device, false);
  ASSERT_EQ(rsa.importCertificate(true, rsaCert, pin), kOk);

  // The real container names the key; the generation container, left with
  // no key, is gone, and its object forgot the key.
  ContainerInfo real;
  ASSERT_EQ(entry(device, realName(device, false), &real), UKEY_OK);
  EXPECT_TRUE(real.firstKey == rsaKey);
  ContainerInfo gone;
  EXPECT_EQ(entry(device, "enrol-rsa", &gone), 0x8009);
  EXPECT_FALSE(rsa.signKey.isValid());
  ULONG length = 0;
  EXPECT_EQ(rsa.exportCertificate(true, nullptr, &length, pin), static_cast<ULONG>(SAR_FAIL));

  // The attribute file holds label (with its zero byte) and id.
  const std::string attributes = emulator_.state("sg1").file("01" + slot(rsaKey));
  const std::string label = "Wang Wu_RSA";
  EXPECT_NE(attributes.find(hexOf(ByteArray(label.c_str())) + "00"), std::string::npos);
  const Bytes der(rsaCert.data(), rsaCert.data() + rsaCert.length());
  EXPECT_NE(attributes.find(testsupport::ToHex(peer::digest("SHA1", der))), std::string::npos);

  // The real container's object exports the certificate whole, for either
  // flag (no exchange key: the signing key stands in).
  CContainerObj realObject;
  realObject.device = device;
  realObject.m_ctnName = ByteArray(realName(device, false).c_str());
  realObject.signKey = real.firstKey;
  realObject.exchangeKey = real.secondKey;
  realObject.containerType = 1;
  for (bool sign : {true, false}) {
    length = 0;
    ASSERT_EQ(realObject.exportCertificate(sign, nullptr, &length, pin), kOk);
    ASSERT_EQ(length, rsaCert.length());
    std::vector<BYTE> out(length);
    length -= 1;
    EXPECT_EQ(realObject.exportCertificate(sign, out.data(), &length, pin), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
    EXPECT_EQ(length, rsaCert.length() - 1);
    length = static_cast<ULONG>(out.size());
    ASSERT_EQ(realObject.exportCertificate(sign, out.data(), &length, pin), kOk);
    EXPECT_EQ(hexOf(out.data(), length), hexOf(rsaCert));
  }

  // A certificate longer than the slot's certificate file is refused before
  // anything is written.
  EXPECT_EQ(realObject.importCertificate(true, ByteArray(static_cast<unsigned char>(0x30), 4097), pin),
            static_cast<ULONG>(SAR_FAIL));
  length = 4096;
  std::vector<BYTE> kept(length);
  ASSERT_EQ(realObject.exportCertificate(true, kept.data(), &length, pin), kOk);
  EXPECT_EQ(hexOf(kept.data(), length), hexOf(rsaCert));

  // SM2: signing pair, then an exchange certificate on a second generation
  // container; a subject without a common name.
  CContainerObj sm2 = container(device, "enrol-sm2");
  ECCPUBLICKEYBLOB sm2Blob;
  ASSERT_EQ(sm2.genECCKeyPair(&sm2Blob, pin), kOk);
  const Handle sm2Key = sm2.signKey;
  keypeer::Pkey sm2Public = keypeer::sm2Key(skftest::xyOf(sm2Blob));
  const ByteArray sm2Cert = bytesOf(ca.issue(sm2Public.get(), "/O=Marovia Bank/OU=Customers"));
  ASSERT_FALSE(sm2Cert.isEmpty());
  createReal(device, true);
  // Make the entry name an exchange key too: the import empties only the
  // exchange role, and the entry stays.
  ContainerInfo own;
  ASSERT_EQ(entry(device, "enrol-sm2", &own), UKEY_OK);
  own.secondKey = sm2Key;
  ASSERT_EQ(T_UpdateContainerInfo(device, own).code(), UKEY_OK);
  sm2.exchangeKey = sm2Key;
  ASSERT_EQ(sm2.importCertificate(false, sm2Cert, pin), kOk);
  ASSERT_EQ(entry(device, "enrol-sm2", &own), UKEY_OK);
  EXPECT_FALSE(own.secondKey.isValid());
  EXPECT_TRUE(own.firstKey == sm2Key);
  ASSERT_EQ(entry(device, realName(device, true), &real), UKEY_OK);
  EXPECT_TRUE(real.secondKey == sm2Key);
  const std::string sm2Attributes = emulator_.state("sg1").file("01" + slot(sm2Key));
  const Bytes sm2Der(sm2Cert.data(), sm2Cert.data() + sm2Cert.length());
  const std::string idHex = testsupport::ToHex(peer::digest("SHA1", sm2Der));
  EXPECT_NE(sm2Attributes.find(hexOf(ByteArray((idHex + "_SM2_E").c_str())) + "00"), std::string::npos);
  // The signing certificate then empties the entry, which goes.
  ASSERT_EQ(sm2.importCertificate(true, sm2Cert, pin), kOk);
  EXPECT_EQ(entry(device, "enrol-sm2", &own), 0x8009);
}

TEST_F(SkfContainerKeys, ImportInTheRealContainerKeepsItsEntry) {
  skftest::TestCa ca;
  ASSERT_TRUE(ca.ok());
  const Handle device = plugAndOpen("sg1", "blank");
  UKeyPin pin = pinOf(kUserPin);
  // A pair made in the key's real RSA container itself.
  createReal(device, false);
  CContainerObj real;
  real.device = device;
  real.m_ctnName = ByteArray(realName(device, false).c_str());
  real.containerType = 1;
  RSAPUBLICKEYBLOB blob;
  ASSERT_EQ(real.genRSAKeyPair(1024, &blob, pin), kOk);
  const Handle key = real.signKey;
  keypeer::Pkey publicKey = keypeer::rsaPublicKey(ByteArray(blob.Modulus + 128, 128));
  const ByteArray cert = bytesOf(ca.issue(publicKey.get(), "/CN=Real"));
  ASSERT_FALSE(cert.isEmpty());

  // An exchange certificate: the container has no exchange key, so the
  // signing key takes it and moves to the exchange role; the entry stays.
  ASSERT_EQ(real.importCertificate(false, cert, pin), kOk);
  ContainerInfo info;
  ASSERT_EQ(entry(device, realName(device, false), &info), UKEY_OK);
  EXPECT_FALSE(info.firstKey.isValid());
  EXPECT_TRUE(info.secondKey == key);
  EXPECT_FALSE(real.signKey.isValid());
  EXPECT_TRUE(real.exchangeKey == key);
  ULONG length = 0;
  EXPECT_EQ(real.exportCertificate(false, nullptr, &length, pin), kOk);
  EXPECT_EQ(length, cert.length());
  // Only the exchange role falls back to the other key.
  EXPECT_EQ(real.exportCertificate(true, nullptr, &length, pin), static_cast<ULONG>(SAR_FAIL));
}

TEST_F(SkfContainerKeys, Sm2ExchangePairImportOpensTheEnvelope) {
  const Handle device = plugAndOpen("sg1", "blank");
  UKeyPin pin = pinOf(kUserPin);
  CContainerObj object = container(device, "exchange");
  ECCPUBLICKEYBLOB signing;
  ASSERT_EQ(object.genECCKeyPair(&signing, pin), kOk);

  // d sealed to the signing key by libcrypto.
  std::mt19937 rng(22);
  Bytes d = peer::randomBytes(rng, 32);
  d[0] &= 0x7F;
  std::vector<unsigned char> storage = skftest::sealedEnvelope(signing, bytesOf(d));
  ASSERT_FALSE(storage.empty());
  auto* blob = reinterpret_cast<ENVELOPEDKEYBLOB*>(storage.data());
  ASSERT_EQ(object.importECCKeyPair(blob, pin), kOk);

  ECCPUBLICKEYBLOB exchange;
  ULONG length = sizeof exchange;
  ASSERT_EQ(object.exportPublicKey(false, reinterpret_cast<BYTE*>(&exchange), &length, pin), kOk);
  const ByteArray expected = skftest::sm2PublicOf(bytesOf(d));
  ASSERT_EQ(expected.length(), 64u);
  EXPECT_EQ(hexOf(exchange.XCoordinate + 32, 32) + hexOf(exchange.YCoordinate + 32, 32), hexOf(expected));
  ContainerInfo info;
  ASSERT_EQ(entry(device, "exchange", &info), UKEY_OK);
  EXPECT_TRUE(info.secondKey == object.exchangeKey);
  EXPECT_TRUE(info.firstKey == object.signKey);

  // A damaged envelope is refused and leaves the container as it was.
  blob->ECCCipherBlob.HASH[0] ^= 1;
  const Handle before = object.exchangeKey;
  EXPECT_EQ(object.importECCKeyPair(blob, pin), static_cast<ULONG>(SAR_FAIL));
  EXPECT_TRUE(object.exchangeKey == before);
}

}  // namespace

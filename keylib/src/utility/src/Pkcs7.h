/*
 * Holds the parts of a PKCS#7 message in a small class family: ContentInfo carries a type, its OID
 * and the inner bytes, and the classes derived from it replace parse() to fill fields of their
 * own. A caller hands parse() an ASN.1 item that is already split out, checks the bool, and only
 * then uses the getters. SignedData keeps its lists as ASN.1 items and gives out one typed object
 * or byte string per index. SignerInfo, EncryptedContentInfo and IssuerAndSerialNumber stand
 * outside the family, as pieces of a message rather than messages.
 */
#ifndef TUVK_PKCS7_H
#define TUVK_PKCS7_H

#include "AlgorithmIdentifier.h"
#include "Asn1Item.h"
#include "DistinguishName.h"

// Readers of the PKCS#7 message structures. They read structure only: no
// digest is computed, no signature verified, nothing decrypted.
namespace PKCS7 {

// Last arc of the type OID 1.2.840.113549.1.7.n; 0 means no type.
enum contentType : unsigned char {
  noType = 0,
  data = 1,
  // The enumerator equals the last OID octet: 1.2.840.113549.1.7.2 is signedData, value 2.
  // Renumbering would break that match.
  signedData = 2,
  envelopedData = 3,
  signedAndEnvelopedData = 4,
  digestedData = 5,
  encryptedData = 6,
};

// SignedData stores its version as a plain int, so compare getVersion() as an integer; only
// setVersion() limits the caller to these names.
enum pkcs7_version_number { version0 = 0, version1 = 1, version2 = 2, version3 = 3, version4 = 4, version5 = 5 };

// The common prefix 1.2.840.113549.1.7 without tag or length: 1.2 packs into one octet (40 + 2 =
// 42), 840 takes two, 113549 three, 1 and 7 one each, eight in total. Each type OID below adds one
// arc and so has nine.
extern const unsigned char OID_PKCS7[8];
extern const unsigned char OID_PKCS7_DATA[9];
extern const unsigned char OID_PKCS7_SIGNED[9];
extern const unsigned char OID_PKCS7_ENVELOPED[9];
extern const unsigned char OID_PKCS7_SIGNED_AND_ENVELOPED[9];
extern const unsigned char OID_PKCS7_DIGEST[9];
extern const unsigned char OID_PKCS7_ENCRYPTED[9];

// True for the nine-octet OIDs 1.2.840.113549.1.7.1 .. .6; `type` gets n.
bool getContentTypeFromOID(const ByteArray& oid, unsigned char& type);

// The type is held twice, as enumerator and as OID octets, so code that changes one of them has to
// keep the other in step.
class ContentInfo {
 public:
  ContentInfo();
  explicit ContentInfo(contentType t);
  virtual ~ContentInfo();

  bool setContentType(contentType t);
  bool setContentTypeOID(const ByteArray& oid);
  contentType getContentType() const { return type_; }
  ByteArray getContentTypeOID() const { return oid_; }
  // Stores the bytes unchecked and leaves type and OID alone, so the caller sets a matching type
  // separately.
  void setContent(const ByteArray& content) { content_ = content; }
  // The DER bytes inside the [0] field.
  ByteArray getContent() const { return content_; }

  virtual ByteArray make() const;
  // Virtual, so a call through a ContentInfo reference reaches the reader of the object's real
  // class.
  virtual bool parse(const CAsn1ItemBase& item);

 protected:
  contentType type_;
  ByteArray oid_;
  ByteArray content_;
};

class Data : public ContentInfo {
 public:
  Data();
  bool parse(const CAsn1ItemBase& item) override;
};

struct IssuerAndSerialNumber {
  IssuerAndSerialNumber();
  IssuerAndSerialNumber(const IssuerAndSerialNumber& other);
  IssuerAndSerialNumber(IssuerAndSerialNumber&& other);
  // No move assignment is declared, so assigning from a temporary also goes through this copy.
  IssuerAndSerialNumber& operator=(const IssuerAndSerialNumber& other);
  ~IssuerAndSerialNumber();

  DistinguishName issuer;
  // DER integers are signed, so a serial number of 200 is the two octets 00 C8. Compare it with
  // octets in the same form, leading zero included.
  ByteArray serialNumber;  // the INTEGER's content octets
};

// SignerInfo without authenticated attributes. For an SM3 digest the SM2
// signature is held as r || s, each half 32 octets.
class SignerInfo {
 public:
  SignerInfo();
  SignerInfo(const SignerInfo& other);
  SignerInfo(SignerInfo&& other);
  SignerInfo& operator=(const SignerInfo& other);
  virtual ~SignerInfo();

  virtual ByteArray make() const;
  virtual bool parse(const CAsn1ItemBase& item);

  int getVersion() const { return version_; }
  IssuerAndSerialNumber getIssuerAndSerialNumber() const { return issuerAndSerial_; }
  AlgorithmIdentifier getDigestAlgorithmIdentifier() const { return digestAlgorithm_; }
  AlgorithmIdentifier getDigestEncryptionAlgorithm() const { return digestEncryptionAlgorithm_; }
  // With an SM3 digest this is 64 octets, r in the first 32 and s in the last 32. Look at the
  // digest algorithm before splitting the value.
  ByteArray getEncyptDigestData() const { return encryptedDigest_.getValue(); }

 private:
  int version_;
  IssuerAndSerialNumber issuerAndSerial_;
  AlgorithmIdentifier digestAlgorithm_;
  AlgorithmIdentifier digestEncryptionAlgorithm_;
  CAsn1ItemBase authenticatedAttributes_;
  Asn1OctetString encryptedDigest_;
  CAsn1ItemBase unauthenticatedAttributes_;
};

class SignedData : public ContentInfo {
 public:
  SignedData();

  int getVersion() const { return version_; }
  void setVersion(pkcs7_version_number version) { version_ = version; }

  unsigned getDigestAlgorithmIdentifierCount() const { return digestAlgorithms_.itemCount(); }
  // Indices start at 0: with a count of 2, ask for 0 and 1. The same holds for certificates and
  // signers.
  AlgorithmIdentifier getDigestAlgorithmIdentifier(unsigned i) const;
  void addDigestAlgorithmIdentifier(const AlgorithmIdentifier& algorithm);

  // The enclosed content as an item, not yet read as a ContentInfo; pass it to
  // ContentInfo::parse() to get its type and bytes. Its type is separate from this object's own
  // getContentType().
  CAsn1ItemBase getContentInfo() const { return contentInfo_; }
  void setContentInfo(const ContentInfo& info);

  unsigned getCertificatesCount() const { return certificates_.itemCount(); }
  ByteArray getCertificates(unsigned i) const;
  void addCertificate(const ByteArray& der);

  // CRLs are read by parse() but not offered.
  unsigned getCRLCount() const { return 0; }
  // A loop bounded by getCRLCount() never calls this; a direct call gets an empty array for any
  // index.
  ByteArray getCRLs(unsigned) const { return ByteArray(); }
  void addCRL(const ByteArray&) {}

  unsigned getSignerInfoCount() const { return signerInfos_.itemCount(); }
  SignerInfo getSignerInfo(unsigned i) const;

  // Signed data is read, never written: always empty.
  ByteArray make() const override;
  bool parse(const CAsn1ItemBase& item) override;

 private:
  int version_;
  CAsn1ItemContainer digestAlgorithms_;
  CAsn1ItemBase contentInfo_;
  CAsn1ItemContainer certificates_;
  CAsn1ItemContainer crls_;
  CAsn1ItemContainer signerInfos_;
};

// Not derived from ContentInfo: its type describes the plaintext, while the bytes it holds are
// still ciphertext. Decrypting them takes the algorithm identifier kept beside them.
class EncryptedContentInfo {
 public:
  EncryptedContentInfo();
  EncryptedContentInfo(const EncryptedContentInfo& other);
  EncryptedContentInfo& operator=(const EncryptedContentInfo& other);

  bool parse(const CAsn1ItemBase& item);

  contentType getContentType() const { return type_; }
  AlgorithmIdentifier getContentEncryptionAlgorithm() const { return algorithm_; }
  Asn1OctetString getEncryptedContent() const { return encryptedContent_; }

 private:
  contentType type_;
  AlgorithmIdentifier algorithm_;
  Asn1OctetString encryptedContent_;
};

// There is no recipient list here, so the key has to reach the caller by another way. The
// inherited getContentType() is about this outer message; the type of the plaintext comes from
// getEncryptContentInfo().
class EncryptedData : public ContentInfo {
 public:
  EncryptedData();
  bool parse(const CAsn1ItemBase& item) override;
  int getVersion() const { return version_; }
  EncryptedContentInfo getEncryptContentInfo() const { return encryptedContentInfo_; }

 private:
  int version_;
  EncryptedContentInfo encryptedContentInfo_;
};

// DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING }
class DigestInfo : public ContentInfo {
 public:
  // The sequence has no type OID, so the inherited type and OID cannot come from the parsed
  // message.
  DigestInfo();
  bool parse(const CAsn1ItemBase& item) override;
  AlgorithmIdentifier getDigestAlgorithm() const { return digestAlgorithm_; }
  Asn1OctetString getDigest() const { return digest_; }

 private:
  AlgorithmIdentifier digestAlgorithm_;
  Asn1OctetString digest_;
};

}  // namespace PKCS7

#endif

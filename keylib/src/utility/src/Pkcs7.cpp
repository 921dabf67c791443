/*
 * Reads PKCS#7 structures, and builds some of them, on top of a common outer layer.
 * ContentInfo::parse takes the type from the OID and leaves the DER inside the [0] field in
 * content_; the derived classes call it first and then decode content_ further. Tags are compared
 * as bare numbers without class bits: 2 is INTEGER, 6 OID, 16 SEQUENCE, 17 SET, while 0 and 1 are
 * context fields. SignedData keeps its lists as undecoded items and parses a signer or algorithm
 * only when asked for it.
 */
#include "Pkcs7.h"

#include <cstring>

namespace PKCS7 {

// These eight bytes are common to the content types; the ninth is the type number that
// getContentTypeFromOID reads and setContentType appends.
#define TUVK_OID_PKCS7_PREFIX 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07
const unsigned char OID_PKCS7[8] = {TUVK_OID_PKCS7_PREFIX};
const unsigned char OID_PKCS7_DATA[9] = {TUVK_OID_PKCS7_PREFIX, 0x01};
const unsigned char OID_PKCS7_SIGNED[9] = {TUVK_OID_PKCS7_PREFIX, 0x02};
const unsigned char OID_PKCS7_ENVELOPED[9] = {TUVK_OID_PKCS7_PREFIX, 0x03};
const unsigned char OID_PKCS7_SIGNED_AND_ENVELOPED[9] = {TUVK_OID_PKCS7_PREFIX, 0x04};
const unsigned char OID_PKCS7_DIGEST[9] = {TUVK_OID_PKCS7_PREFIX, 0x05};
const unsigned char OID_PKCS7_ENCRYPTED[9] = {TUVK_OID_PKCS7_PREFIX, 0x06};
#undef TUVK_OID_PKCS7_PREFIX

namespace {

const char kSm3Oid[] = "1.2.156.10197.1.401";
const unsigned kSm2HalfSize = 32;

// Requiring exactly one octet is what lets the callers read valueData()[0] without a further
// length check.
bool isSmallInteger(const CAsn1ItemBase& item) { return item.getTag() == 2 && item.getLength() == 1; }

CAsn1ItemBase itemOf(unsigned tag, const ByteArray& value) {
  CAsn1ItemBase item(tag);
  item.setValue(value);
  return item;
}

// One half of an SM2 signature as exactly 32 octets: sign octets dropped,
// short values padded in front. False for a value that cannot fit.
bool fixedHalf(const ByteArray& integer, ByteArray& out) {
  const unsigned char* p = integer.data();
  unsigned n = integer.length();
  // An INTEGER of 33 octets with a leading 00 shrinks to 32, one of 31 octets gets a single 00 in
  // front below, and 33 octets that start with 01 are refused. Zeros within the last 32 octets
  // stay, as they are part of the fixed width.
  while (n > kSm2HalfSize && *p == 0) {
    ++p;
    --n;
  }
  if (n > kSm2HalfSize) return false;
  out = ByteArray(static_cast<unsigned char>(0), kSm2HalfSize - n);
  out.append(p, n);
  return true;
}

// The DER SEQUENCE { r INTEGER, s INTEGER } inside an SM2 signature as r || s.
bool sm2SignatureToRs(const ByteArray& der, ByteArray& rs) {
  CAsn1ItemBase sequence;
  if (!CAsn1ItemBase::dump(der, sequence) || sequence.getTag() != 16) return false;
  CAsn1ItemContainer halves;
  if (!halves.parse(sequence.getValue()) || halves.itemCount() != 2) return false;
  CAsn1ItemBase r, s;
  halves.getItem(0, r);
  halves.getItem(1, s);
  if (r.getTag() != 2 || s.getTag() != 2) return false;
  ByteArray fixedR, fixedS;
  if (!fixedHalf(r.getValue(), fixedR) || !fixedHalf(s.getValue(), fixedS)) return false;
  // Both halves have 32 octets, so rs has 64 and splits in the middle without any lengths inside.
  // It is assigned only after both halves fit.
  rs = fixedR + fixedS;
  return true;
}

}  // namespace

bool getContentTypeFromOID(const ByteArray& oid, unsigned char& type) {
  // The length test comes first, since memcmp reads eight bytes and the type is taken from index
  // 8. On failure type is not written, so callers must not use it then.
  if (oid.length() != 9 || std::memcmp(oid.data(), OID_PKCS7, sizeof OID_PKCS7) != 0) return false;
  unsigned char last = oid.data()[8];
  if (last < 1 || last > 6) return false;
  type = last;
  return true;
}

// ---- ContentInfo ------------------------------------------------------------

ContentInfo::ContentInfo() : type_(noType) {}

ContentInfo::ContentInfo(contentType t) : type_(noType) { setContentType(t); }

ContentInfo::~ContentInfo() = default;

bool ContentInfo::setContentType(contentType t) {
  if (t == noType) return false;
  type_ = t;
  oid_ = ByteArray(OID_PKCS7, sizeof OID_PKCS7);
  // The enumerator's own value becomes the last OID byte, so the values of contentType must stay
  // equal to the PKCS#7 type numbers 1 to 6.
  oid_.append(static_cast<unsigned char>(t));
  return true;
}

bool ContentInfo::setContentTypeOID(const ByteArray& oid) {
  unsigned char type;
  // The type goes into a local first, so a foreign OID leaves both type_ and oid_ as they were and
  // the two keep matching.
  if (!getContentTypeFromOID(oid, type)) return false;
  type_ = static_cast<contentType>(type);
  oid_ = oid;
  return true;
}

ByteArray ContentInfo::make() const {
  ByteArray value = itemOf(6, oid_).getEncodingData();
  // content_ must already be a complete DER element, because the explicit [0] is only put around
  // it. Empty content drops the field altogether, and the result is then a SEQUENCE with just the
  // OID.
  if (!content_.isEmpty()) {
    Asn1Attribute explicitContent(ASN_ATTRIBUTE_0);
    explicitContent.setValue(content_);
    value.append(explicitContent.make());
  }
  return itemOf(16, value).getEncodingData();
}

bool ContentInfo::parse(const CAsn1ItemBase& item) {
  if (item.getTag() != 16) return false;
  // The [0] field is required here, so the form that make() gives for empty content is not read
  // back.
  CAsn1ItemContainer parts;
  if (!parts.parse(item.getValue()) || parts.itemCount() != 2) return false;
  CAsn1ItemBase oid, content;
  parts.getItem(0, oid);
  parts.getItem(1, content);
  if (oid.getTag() != 6 || !setContentTypeOID(oid.getValue())) return false;
  Asn1Attribute field;
  if (!field.parse(content)) return false;
  // What is stored is the DER element inside the [0], with its own tag and length. That is why the
  // derived classes run dump on content_ before they look at its fields.
  content_ = field.getValue();
  return true;
}

Data::Data() : ContentInfo(data) {}

// The base accepts six content types, so the wanted one is checked afterwards; on a mismatch the
// object already holds the other type's content.
bool Data::parse(const CAsn1ItemBase& item) { return ContentInfo::parse(item) && type_ == data; }

// ---- IssuerAndSerialNumber --------------------------------------------------

IssuerAndSerialNumber::IssuerAndSerialNumber() = default;
IssuerAndSerialNumber::IssuerAndSerialNumber(const IssuerAndSerialNumber& other) = default;
// The members are copied, not moved, so the source keeps its values.
IssuerAndSerialNumber::IssuerAndSerialNumber(IssuerAndSerialNumber&& other)
    : issuer(other.issuer), serialNumber(other.serialNumber) {}
IssuerAndSerialNumber& IssuerAndSerialNumber::operator=(const IssuerAndSerialNumber& other) = default;
IssuerAndSerialNumber::~IssuerAndSerialNumber() = default;

// ---- SignerInfo -------------------------------------------------------------

SignerInfo::SignerInfo() : version_(0) {}
SignerInfo::SignerInfo(const SignerInfo& other) = default;
// The cast selects the copy constructor, so here too the source stays intact.
SignerInfo::SignerInfo(SignerInfo&& other) : SignerInfo(static_cast<const SignerInfo&>(other)) {}
SignerInfo& SignerInfo::operator=(const SignerInfo& other) = default;
SignerInfo::~SignerInfo() = default;

bool SignerInfo::parse(const CAsn1ItemBase& item) {
  if (item.getTag() != 16) return false;
  CAsn1ItemContainer fields;
  if (!fields.parse(item.getValue()) || fields.itemCount() < 5 || fields.itemCount() > 7) return false;
  CAsn1ItemBase f[5];
  // The first five fields are taken by position; the count check above makes sure that they exist.
  for (unsigned i = 0; i < 5; ++i) fields.getItem(i, f[i]);

  if (!isSmallInteger(f[0])) return false;
  version_ = f[0].valueData()[0];

  CAsn1ItemContainer issuerAndSerial;
  if (!issuerAndSerial.parse(f[1].getValue()) || issuerAndSerial.itemCount() != 2) return false;
  CAsn1ItemBase issuer, serial;
  issuerAndSerial.getItem(0, issuer);
  issuerAndSerial.getItem(1, serial);
  if (!issuerAndSerial_.issuer.parse(issuer)) return false;
  // Only the value octets are kept, without tag and length; make() puts the INTEGER header back.
  issuerAndSerial_.serialNumber = serial.getValue();

  if (!digestAlgorithm_.parse(f[2]) || !digestEncryptionAlgorithm_.parse(f[3])) return false;

  Asn1OctetString digest;
  if (!digest.parse(f[4])) return false;
  // With SM3 as digest the signature is taken to be SM2, whose OCTET STRING holds a DER SEQUENCE
  // of r and s. It is stored as the 64 octets r || s instead; other digests keep their signature
  // octets as they came.
  if (digestAlgorithm_.getAlgorithmOIDString() == kSm3Oid) {
    ByteArray rs;
    if (!sm2SignatureToRs(digest.getValue(), rs)) return false;
    digest.setValue(rs);
  }
  encryptedDigest_ = digest;
  return true;
}

ByteArray SignerInfo::make() const {
  Asn1Integer version;
  // The version written is 1, whatever parse() stored in version_.
  version.setValue(1u);
  ByteArray issuerAndSerial = issuerAndSerial_.issuer.make();
  issuerAndSerial.append(itemOf(2, issuerAndSerial_.serialNumber).getEncodingData());

  ByteArray value = version.make();
  value.append(itemOf(16, issuerAndSerial).getEncodingData());
  value.append(digestAlgorithm_.make());
  value.append(digestEncryptionAlgorithm_.make());
  // A signature that parse() converted is written in its r || s form, so an SM2 signer does not
  // come out byte for byte as it was read.
  value.append(encryptedDigest_.getEncodingData());
  return itemOf(16, value).getEncodingData();
}

// ---- SignedData -------------------------------------------------------------

SignedData::SignedData() : ContentInfo(signedData), version_(1) {}

AlgorithmIdentifier SignedData::getDigestAlgorithmIdentifier(unsigned i) const {
  AlgorithmIdentifier algorithm;
  CAsn1ItemBase item;
  if (digestAlgorithms_.getItem(i, item) && algorithm.parse(item)) return algorithm;
  // A new object is returned rather than the local one, which a failed parse may have left partly
  // filled. A bad index and an unreadable item thus look the same to the caller.
  return AlgorithmIdentifier();
}

void SignedData::addDigestAlgorithmIdentifier(const AlgorithmIdentifier& algorithm) {
  CAsn1ItemBase item;
  // The list holds items, so the algorithm is encoded and read back as one. If that fails the list
  // stays as it is, and the caller is not told.
  if (CAsn1ItemBase::dump(algorithm.make(), item)) digestAlgorithms_.addItem(item);
}

void SignedData::setContentInfo(const ContentInfo& info) {
  CAsn1ItemBase item;
  if (CAsn1ItemBase::dump(info.make(), item)) contentInfo_ = item;
}

ByteArray SignedData::getCertificates(unsigned i) const {
  CAsn1ItemBase item;
  if (!certificates_.getItem(i, item)) return ByteArray();
  return item.getEncodingData();
}

void SignedData::addCertificate(const ByteArray& der) {
  CAsn1ItemBase item;
  if (CAsn1ItemBase::dump(der, item)) certificates_.addItem(item);
}

SignerInfo SignedData::getSignerInfo(unsigned i) const {
  CAsn1ItemBase item;
  SignerInfo info;
  // Signers are decoded again on each call. A bad index or a malformed signer gives a default
  // SignerInfo, so a successful SignedData::parse says nothing yet about the signers.
  if (!signerInfos_.getItem(i, item) || !info.parse(item)) return SignerInfo();
  return info;
}

ByteArray SignedData::make() const { return ByteArray(); }

bool SignedData::parse(const CAsn1ItemBase& item) {
  if (!ContentInfo::parse(item)) return false;
  CAsn1ItemBase signedContent;
  if (!CAsn1ItemBase::dump(content_, signedContent) || signedContent.getTag() != 16) return false;
  CAsn1ItemContainer fields;
  if (!fields.parse(signedContent.getValue())) return false;
  CAsn1ItemBase version;
  fields.getItem(0, version);
  if (!isSmallInteger(version)) return false;
  if (fields.itemCount() < 4 || fields.itemCount() > 6) return false;

  // Certificates and revocation lists are optional, so the fields from index 3 on are told apart
  // by tag and not by position. With signers alone index 3 is the SET; with certificates it moves
  // to index 4.
  for (unsigned i = 3; i < fields.itemCount(); ++i) {
    CAsn1ItemBase field;
    fields.getItem(i, field);
    CAsn1ItemContainer* list = nullptr;
    if (field.getTag() == 0) {
      list = &certificates_;
    } else if (field.getTag() == 1) {
      list = &crls_;
    } else if (field.getTag() == 17) {
      // A bundle that only carries certificates has an empty signer SET. It ends the loop without
      // a call to the list's parse, and signerInfos_ keeps what it held.
      if (field.getLength() == 0) break;
      list = &signerInfos_;
    } else {
      continue;
    }
    if (!list->parse(field.getValue())) return false;
  }

  version_ = version.valueData()[0];
  CAsn1ItemBase digestAlgorithms, encapsulated;
  fields.getItem(1, digestAlgorithms);
  fields.getItem(2, encapsulated);
  digestAlgorithms_.parse(digestAlgorithms.getValue());
  // The inner ContentInfo is stored without being parsed, so one without content, as in a detached
  // signature, is accepted.
  contentInfo_ = encapsulated;
  return true;
}

// ---- EncryptedData ----------------------------------------------------------

EncryptedContentInfo::EncryptedContentInfo() : type_(noType) {}
EncryptedContentInfo::EncryptedContentInfo(const EncryptedContentInfo& other) = default;
EncryptedContentInfo& EncryptedContentInfo::operator=(const EncryptedContentInfo& other) = default;

bool EncryptedContentInfo::parse(const CAsn1ItemBase& item) {
  if (item.getTag() != 16) return false;
  CAsn1ItemContainer fields;
  if (!fields.parse(item.getValue()) || fields.itemCount() < 2 || fields.itemCount() > 3) return false;
  CAsn1ItemBase oid, algorithm;
  fields.getItem(0, oid);
  fields.getItem(1, algorithm);
  unsigned char type;
  if (oid.getTag() != 6 || !getContentTypeFromOID(oid.getValue(), type)) return false;
  if (!algorithm_.parse(algorithm)) return false;
  CAsn1ItemBase encrypted;
  // The ciphertext may be missing or empty; then encryptedContent_ is left untouched and the parse
  // still succeeds.
  if (fields.getItem(2, encrypted) && encrypted.getLength() != 0) {
    if (encrypted.getTag() != 0) return false;
    Asn1OctetString content;
    // [0] IMPLICIT OCTET STRING holds the ciphertext itself; the explicit
    // form wraps an OCTET STRING element.
    if (encrypted.getEncodingData().data()[0] == 0x80) {
      content.setValue(encrypted.getValue());
    } else {
      // A constructed field, first octet 0xA0, comes here: its value is a whole element with its
      // own header, which must be an OCTET STRING.
      CAsn1ItemBase inner;
      if (!CAsn1ItemBase::dump(encrypted.getValue(), inner) || !content.parse(inner)) return false;
    }
    encryptedContent_ = content;
  }
  // Set last, so that type_ changes only when the whole structure was readable.
  type_ = static_cast<contentType>(type);
  return true;
}

EncryptedData::EncryptedData() : version_(0) {}

bool EncryptedData::parse(const CAsn1ItemBase& item) {
  if (!ContentInfo::parse(item)) return false;
  CAsn1ItemBase encrypted;
  if (!CAsn1ItemBase::dump(content_, encrypted) || encrypted.getTag() != 16) return false;
  CAsn1ItemContainer fields;
  // Exactly version and content info: a CMS body that adds unprotected attributes as a third field
  // is refused.
  if (!fields.parse(encrypted.getValue()) || fields.itemCount() != 2) return false;
  CAsn1ItemBase version, info;
  fields.getItem(0, version);
  fields.getItem(1, info);
  if (!isSmallInteger(version)) return false;
  version_ = version.valueData()[0];
  return encryptedContentInfo_.parse(info);
}

// ---- DigestInfo -------------------------------------------------------------

DigestInfo::DigestInfo() = default;

bool DigestInfo::parse(const CAsn1ItemBase& item) {
  if (item.getTag() != 16) return false;
  CAsn1ItemContainer fields;
  if (!fields.parse(item.getValue()) || fields.itemCount() != 2) return false;
  CAsn1ItemBase algorithm, digest;
  fields.getItem(0, algorithm);
  fields.getItem(1, digest);
  // Both parts are parsed into locals and stored together, so a failure leaves the earlier
  // algorithm and digest as a matching pair.
  AlgorithmIdentifier parsedAlgorithm;
  Asn1OctetString parsedDigest;
  if (!parsedAlgorithm.parse(algorithm) || !parsedDigest.parse(digest)) return false;
  digestAlgorithm_ = parsedAlgorithm;
  digest_ = parsedDigest;
  return true;
}

}  // namespace PKCS7

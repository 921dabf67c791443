/*
 * Encodes and reads certification requests along two parallel routes. Encode() writes tags and
 * lengths into a ByteVector itself, while make() builds the nesting from CAsn1ItemBase elements
 * and returns a ByteArray. A request joins its body, signature algorithm and signature in one
 * SEQUENCE; the static make() does this from a body and a finished signature, without a request
 * object. Both parse() methods split a SEQUENCE and hand the items to the members in order,
 * stopping at the first that fails.
 */
#include "Pkcs10.h"

namespace PKCS10 {

namespace {

void appendBytes(ByteVector& out, const ByteVector& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

ByteVector sequenceOf(const ByteVector& body) {
  ByteVector out{0x30};
  appendBytes(out, EncodeLength3(body.size()));
  appendBytes(out, body);
  return out;
}

}  // namespace

ByteVector EncodeLength3(unsigned long length) { return EncodeLength(length); }

// ---- CertificationRequestInfo -----------------------------------------------

CertificationRequestInfo::CertificationRequestInfo() : attributes_(16) {}
CertificationRequestInfo::~CertificationRequestInfo() = default;

bool CertificationRequestInfo::setVersion(unsigned version) {
  if (version > 3) return false;
  version_.setValue(version);
  return true;
}

int CertificationRequestInfo::getVersion() const {
  // The value octets are big-endian, so the last one holds the low eight bits; that is enough for
  // the 0 to 3 setVersion accepts. An integer without octets reads as 0.
  if (version_.getLength() == 0) return 0;
  return version_.valueData()[version_.getLength() - 1];
}

bool CertificationRequestInfo::setSuject(const DistinguishName& subject) {
  subject_ = subject;
  return true;
}

DistinguishName CertificationRequestInfo::getSubject() const { return subject_; }

bool CertificationRequestInfo::setPublicKeyInfo(const SubjectPublicKeyInfo& info) {
  if (info.getPublicKey().getValue().isEmpty() || info.getAlgorithmIdentifier().getAlgorithmOID().isEmpty())
    return false;
  publicKeyInfo_ = info;
  return true;
}

SubjectPublicKeyInfo CertificationRequestInfo::getPublicKeyInfo() const { return publicKeyInfo_; }

bool CertificationRequestInfo::addAttributes(const CAsn1ItemBase& attribute) {
  // The attribute's whole encoding is appended to the value, so repeated calls line the attributes
  // up one after another.
  return attributes_.appendValue(attribute.getEncodingData()) != 0;
}

CAsn1ItemBase CertificationRequestInfo::getAttributes() const { return attributes_; }

ByteVector CertificationRequestInfo::Encode() const {
  ByteVector body = version_.Encode();
  appendBytes(body, subject_.Encode());
  appendBytes(body, publicKeyInfo_.Encode());
  // Only the value is taken: the [0] tag written below replaces the SEQUENCE header that
  // attributes_ would carry. Without attributes the field is still written, as A0 00.
  const ByteArray attributes = attributes_.getValue();
  body.push_back(0xA0);
  appendBytes(body, EncodeLength3(attributes.length()));
  body.insert(body.end(), attributes.data(), attributes.data() + attributes.length());
  return sequenceOf(body);
}

ByteArray CertificationRequestInfo::make() const {
  ByteArray body = version_.make();
  body.append(subject_.make());
  body.append(publicKeyInfo_.make());
  // The length is passed because the second byte is zero and would end a C string.
  body.append(reinterpret_cast<const unsigned char*>("\xA0\x00"), 2);
  CAsn1ItemBase sequence(16);
  sequence.setValue(body);
  return sequence.getEncodingData();
}

bool CertificationRequestInfo::parse(const CAsn1ItemBase& item) {
  if (item.getTag() != 16) return false;
  CAsn1ItemContainer fields;
  if (!fields.parse(item.getValue()) || fields.itemCount() <= 2) return false;
  CAsn1ItemBase version, subject, publicKey;
  fields.getItem(0, version);
  fields.getItem(1, subject);
  fields.getItem(2, publicKey);
  return version_.parse(version) && subject_.parse(subject) && publicKeyInfo_.parse(publicKey);
}

// ---- CertificationRequest ---------------------------------------------------

CertificationRequest::CertificationRequest() = default;
CertificationRequest::~CertificationRequest() = default;

ByteVector CertificationRequest::Encode() const {
  ByteVector body = body_.Encode();
  ByteVector algorithm = signatureAlgorithm_.Encode();
  ByteVector signature = signature_.Encode();
  if (body.empty() || algorithm.empty() || signature.empty()) return ByteVector();
  appendBytes(body, algorithm);
  appendBytes(body, signature);
  return sequenceOf(body);
}

ByteArray CertificationRequest::make() const {
  CAsn1ItemBase sequence(16);
  sequence.setValue(body_.make() + signatureAlgorithm_.make() + signature_.make());
  return sequence.getEncodingData();
}

ByteArray CertificationRequest::make(const CertificationRequestInfo& body, SignatureAlgo algorithm,
                                     const ByteArray& signature) {
  const ByteArray oid = AlgorithmIdentifier::getSignatureOID(algorithm);
  if (oid.isEmpty()) return ByteArray();

  CAsn1ItemBase oidElement(6);
  oidElement.setValue(oid);
  AlgorithmIdentifier identifier;
  // The identifier is given the complete OID element, tag and length included, hence the wrapping
  // of the bare OID above.
  identifier.setAlgorithmOID(oidElement.getEncodingData());

  CAsn1ItemBase bits(3);
  // A BIT STRING value starts with the count of unused bits, 0 for whole bytes: a 256-byte
  // signature becomes a 257-byte value.
  bits.setValue(ByteArray(static_cast<unsigned char>(0), 1) + signature);

  CAsn1ItemBase sequence(16);
  // The body is encoded anew here, so the signature holds only if it was made over the same bytes
  // that body.make() gives now.
  sequence.setValue(body.make() + identifier.make() + bits.getEncodingData());
  return sequence.getEncodingData();
}

bool CertificationRequest::parse(const CAsn1ItemBase& item) {
  if (item.getTag() != 16) return false;
  CAsn1ItemContainer parts;
  if (!parts.parse(item.getValue()) || parts.itemCount() != 3) return false;
  CAsn1ItemBase body, algorithm, signature;
  parts.getItem(0, body);
  parts.getItem(1, algorithm);
  parts.getItem(2, signature);
  return body_.parse(body) && signatureAlgorithm_.parse(algorithm) && signature_.parse(signature);
}

}  // namespace PKCS10

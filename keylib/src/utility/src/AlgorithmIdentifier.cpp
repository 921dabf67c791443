/*
 * Reads and writes the DER algorithm identifier (OID plus parameters) and the SubjectPublicKeyInfo
 * that pairs it with a public key. The parsers split a SEQUENCE with CAsn1ItemContainer and store
 * the parts in the object's fields; make() and Encode() rebuild the element from those fields, as
 * ByteArray and ByteVector. An OID has to be set or parsed before writing, because an identifier
 * without one comes out empty, and so does the key info around it. The two writers treat empty
 * parameters differently, so they are not interchangeable.
 */
#include "AlgorithmIdentifier.h"

#include <cstdio>

namespace {

// One OID as bare content octets, without the 06 header. `size` is needed because the array has a
// fixed nine places: the SM2 row fills eight and the ninth is zero-filled.
struct AlgoRow {
  SignatureAlgo algo;
  unsigned char octets[9];
  unsigned size;
};

const AlgoRow kAlgorithms[] = {
    {RSA_ENCRYPTION, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, 9},
    {SHA1_WITH_RSA, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05}, 9},
    {MD2_WITH_RSA, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02}, 9},
    {MD4_WITH_RSA, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x03}, 9},
    {MD5_WITH_RSA, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04}, 9},
    {SM2_ELLIPTIC_CURVE, {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D}, 8},
};

void appendBytes(ByteVector& out, const ByteArray& bytes) {
  out.insert(out.end(), bytes.data(), bytes.data() + bytes.length());
}

}  // namespace

// Parameters start as an encoded NULL (05 00). The explicit length 2 matters, since the second
// octet is zero and would end a C string.
AlgorithmIdentifier::AlgorithmIdentifier() : parameters_(ByteArray(reinterpret_cast<const unsigned char*>("\x05\x00"), 2)) {}

void AlgorithmIdentifier::setAlgorithmOID(const ByteArray& oid) { oid_ = oid; }

ByteArray AlgorithmIdentifier::getAlgorithmOID() const { return oid_; }

// Decodes content octets to dotted text, so oid_ must not hold the 06 header here; setAlgorithm()
// and parse() store it in that form. Two octets or fewer give an empty result.
ByteArray AlgorithmIdentifier::getAlgorithmOIDString() const {
  const unsigned char* b = oid_.data();
  const unsigned n = oid_.length();
  if (n <= 2) return ByteArray();
  ByteArray text;
  char arc[16];
  // The first octet packs two arcs as 40 * first + second: 0x2A is 42, which gives "1.2".
  std::snprintf(arc, sizeof arc, "%d.%d", b[0] / 40, b[0] % 40);
  text.append(arc);
  for (unsigned i = 1; i < n;) {
    long value;
    if (b[i] < 0x80) {
      value = b[i];
      i += 1;
    } else if (i + 1 < n && b[i + 1] < 0x80) {
      // Octets with the top bit set continue an arc, seven bits each: 86 48 gives 6 * 128 + 72 =
      // 840.
      value = (b[i] - 0x80L) * 128 + b[i + 1];
      i += 2;
    } else if (i + 2 < n && b[i + 1] >= 0x80 && b[i + 2] < 0x80) {
      // Three octets work alike: 86 F7 0D gives 6 * 16384 + 119 * 128 + 13 = 113549.
      value = (b[i] - 0x80L) * 16384 + (b[i + 1] - 0x80L) * 128 + b[i + 2];
      i += 3;
    } else {
      return ByteArray();  // an arc of four or more octets, or a cut-off arc
    }
    std::snprintf(arc, sizeof arc, ".%d", static_cast<int>(value));
    text.append(arc);
  }
  return text;
}

// Changes the OID alone; parameters_ stays as it was. An algorithm without a table row returns 0
// and leaves the object untouched.
int AlgorithmIdentifier::setAlgorithm(SignatureAlgo algo) {
  ByteArray oid = getSignatureOID(algo);
  if (oid.isEmpty()) return 0;
  oid_ = oid;
  return 1;
}

ByteArray AlgorithmIdentifier::getSignatureOID(SignatureAlgo algo) {
  for (const AlgoRow& row : kAlgorithms)
    if (row.algo == algo) return ByteArray(row.octets, row.size);
  return ByteArray();
}

int AlgorithmIdentifier::parse(const CAsn1ItemBase& item) {
  if (item.getTag() != 16) return 0;
  CAsn1ItemContainer parts;
  if (!parts.parse(item.getValue())) return 0;
  if (parts.itemCount() != 1 && parts.itemCount() != 2) return 0;
  CAsn1ItemBase oid;
  parts.getItem(0, oid);
  ByteArray parameters;
  if (parts.itemCount() == 2) {
    CAsn1ItemBase second;
    parts.getItem(1, second);
    // Parameters are kept as a whole element, header included, because the writers append them as
    // they stand.
    parameters = second.getEncodingData();
  }
  // Fields are assigned after the last check, so a refused item leaves the earlier contents in
  // place.
  oid_ = oid.getValue();
  parameters_ = parameters;
  return 1;
}

// A leading 0x06 alone does not prove that oid_ is a complete element; it must also parse and span
// exactly all of oid_. Otherwise oid_ is taken as content octets and wrapped. setTag() comes
// before setValue() because setValue() writes the header from the current tag.
ByteArray AlgorithmIdentifier::oidElement() const {
  CAsn1ItemBase element;
  if (!oid_.isEmpty() && oid_.data()[0] == 0x06 && CAsn1ItemBase::dump(oid_, element) &&
      element.getEncodingDataSize() == oid_.length())
    return oid_;
  element.setTag(6);
  element.setValue(oid_);
  return element.getEncodingData();
}

ByteArray AlgorithmIdentifier::make() const {
  if (oid_.isEmpty()) return ByteArray();
  ByteArray body = oidElement();
  body.append(parameters_);
  // The header below has a single length octet, which can express at most 127. RSA_ENCRYPTION with
  // NULL has a body of 11 + 2 = 13 octets and so starts with 30 0D.
  if (body.length() >= 128) return ByteArray();
  ByteArray out(static_cast<unsigned char>(0x30), 1);
  out.append(static_cast<unsigned char>(body.length()));
  out.append(body);
  return out;
}

ByteVector AlgorithmIdentifier::Encode() const {
  if (oid_.isEmpty()) return ByteVector();
  ByteArray body = oidElement();
  // Empty parameters, as parse() leaves them for a lone OID, are written as NULL here, while
  // make() leaves them out.
  if (parameters_.isEmpty())
    body.append(reinterpret_cast<const unsigned char*>("\x05\x00"), 2);
  else
    body.append(parameters_);
  ByteVector out{0x30};
  ByteVector len = EncodeLength(body.length());
  out.insert(out.end(), len.begin(), len.end());
  appendBytes(out, body);
  return out;
}

// ---- SubjectPublicKeyInfo ---------------------------------------------------

SubjectPublicKeyInfo::SubjectPublicKeyInfo() = default;

void SubjectPublicKeyInfo::setAlgorithmIdentifier(const AlgorithmIdentifier& algorithm) { algorithm_ = algorithm; }

AlgorithmIdentifier SubjectPublicKeyInfo::getAlgorithmIdentifier() const { return algorithm_; }

void SubjectPublicKeyInfo::setPublicKey(const Asn1BitString& key) { publicKey_ = key; }

Asn1BitString SubjectPublicKeyInfo::getPublicKey() const { return publicKey_; }

void SubjectPublicKeyInfo::setPublicKey(const ByteArray& modulus) {
  CAsn1ItemBase n(2);
  ByteArray positive;
  // INTEGER is signed, so a modulus with its top bit set would read as negative without the zero
  // octet in front.
  if (!modulus.isEmpty() && modulus.data()[0] != 0) positive.append(static_cast<unsigned char>(0));
  positive.append(modulus);
  n.setValue(positive);
  CAsn1ItemBase e(2);
  e.setValue(ByteArray(reinterpret_cast<const unsigned char*>("\x01\x00\x01"), 3));
  CAsn1ItemBase key(16);
  key.setValue(n.getEncodingData() + e.getEncodingData());
  Asn1BitString bits;
  // The value starts with the SEQUENCE octet 0x30, which differs from the default unused-bits
  // count 0, so the bit string's writers add the count octet themselves.
  bits.setValue(key.getEncodingData());
  publicKey_ = bits;
}

int SubjectPublicKeyInfo::parse(const CAsn1ItemBase& item) {
  if (item.getTag() != 16) return 0;
  CAsn1ItemContainer parts;
  if (!parts.parse(item.getValue()) || parts.itemCount() != 2) return 0;
  CAsn1ItemBase first, second;
  parts.getItem(0, first);
  parts.getItem(1, second);
  // Both halves are parsed into locals first, so a bad key does not leave a new algorithm beside
  // the old key.
  AlgorithmIdentifier algorithm;
  Asn1BitString key;
  if (!algorithm.parse(first) || !key.parse(second)) return 0;
  algorithm_ = algorithm;
  publicKey_ = key;
  return 1;
}

ByteArray SubjectPublicKeyInfo::make() const {
  ByteArray algorithm = algorithm_.make();
  ByteArray key = publicKey_.make();
  if (algorithm.isEmpty() || key.isEmpty()) return ByteArray();
  CAsn1ItemBase sequence(16);
  sequence.setValue(algorithm + key);
  return sequence.getEncodingData();
}

ByteVector SubjectPublicKeyInfo::Encode() const {
  ByteVector algorithm = algorithm_.Encode();
  ByteVector key = publicKey_.Encode();
  if (algorithm.empty() || key.empty()) return ByteVector();
  // Braces make a vector holding the one octet 0x30; parentheses would make one of 48 zeros.
  ByteVector out{0x30};
  ByteVector len = EncodeLength(algorithm.size() + key.size());
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), algorithm.begin(), algorithm.end());
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

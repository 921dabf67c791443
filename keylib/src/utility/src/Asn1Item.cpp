/*
 * Gives the generic element a fixed type: each parse() checks the tag number and then re-reads the
 * item's encoding into the object through the base class. setValue() encodes at once, so the
 * inherited make() just returns stored bytes. Bit strings and context-specific wrappers build
 * their output anew instead, because their stored form can lack the unused-bits octet or the right
 * identifier octet.
 */
#include "Asn1Item.h"

Asn1Item::Asn1Item(unsigned tag) : CAsn1ItemBase(tag) {}

// The base overload taking bytes does the work, so an item whose encoding is still empty gives 0
// and leaves this object unchanged.
int Asn1Item::parse(const CAsn1ItemBase& item) {
  return CAsn1ItemBase::parse(item.getEncodingData());
}

ByteArray Asn1Item::make() const { return getEncodingData(); }

// ---- INTEGER ----------------------------------------------------------------

Asn1Integer::Asn1Integer() : Asn1Item(2) {}

// Zero still needs one octet; 65537 needs three. The limit of 4 also keeps the shift below 32,
// where it would be undefined.
unsigned Asn1Integer::checkIntegerBytes(unsigned value) const {
  unsigned n = 1;
  while (n < 4 && (value >> (8 * n)) != 0) ++n;
  return n;
}

void Asn1Integer::setValue(unsigned value) {
  unsigned n = checkIntegerBytes(value);
  ByteArray bytes;
  for (int i = static_cast<int>(n) - 1; i >= 0; --i) bytes.append(static_cast<unsigned char>(value >> (8 * i)));
  // The overload for bytes adds the sign octet: 128 becomes 80 here and is stored as 00 80.
  setValue(bytes);
}

// Leading zeros already in `value` are kept. The qualified base calls are needed, since a plain
// setValue(value) at the end would call this override again without end.
void Asn1Integer::setValue(const ByteArray& value) {
  if (!value.isEmpty() && (value.data()[0] & 0x80)) {
    ByteArray positive(static_cast<unsigned char>(0), 1);
    positive.append(value);
    CAsn1ItemBase::setValue(positive);
    return;
  }
  CAsn1ItemBase::setValue(value);
}

int Asn1Integer::parse(const CAsn1ItemBase& item) {
  if (item.getTag() != 2) return 0;
  return Asn1Item::parse(item);
}

ByteVector Asn1Integer::Encode() const { return CAsn1ItemBase::Encode(); }

// ---- BIT STRING -------------------------------------------------------------

Asn1BitString::Asn1BitString() : Asn1Item(3), unusedBits_(0) {}

int Asn1BitString::setUnusedBits(unsigned char count) {
  if (count > 8) return 0;
  unusedBits_ = count;
  return 1;
}

unsigned char Asn1BitString::getUnusedBits() const { return unusedBits_; }

int Asn1BitString::parse(const CAsn1ItemBase& item) {
  // This test comes first because the next line reads a content octet. At least two are required,
  // the unused-bits count and one of data, so 03 01 00 is refused.
  if (item.getTag() != 3 || item.getLength() < 2) return 0;
  if (!setUnusedBits(item.valueData()[0])) return 0;
  return Asn1Item::parse(item);
}

ByteArray Asn1BitString::make() const {
  if (length_ != 0 && valueData()[0] == unusedBits_) return getEncodingData();
  // A separate item takes the added count octet, so this object's value stays as it is and
  // repeated calls return the same bytes.
  CAsn1ItemBase fresh(getTag());
  ByteArray value(&unusedBits_, 1);
  value.append(getValue());
  fresh.setValue(value);
  return fresh.getEncodingData();
}

// Writes the same bytes as make(): a value that already starts with its
// unused-bits octet (every parsed bit string does) is not given a second one.
ByteVector Asn1BitString::Encode() const {
  ByteArray value = getValue();
  bool carriesCount = !value.isEmpty() && value.data()[0] == unusedBits_;
  // The length goes out before the content, so it has to include a count octet that is still to be
  // added: 140 data octets without one give 141, written as 81 8D.
  unsigned contentLength = value.length() + (carriesCount ? 0 : 1);
  ByteVector out{0x03};
  ByteVector len = EncodeLength(contentLength);
  out.insert(out.end(), len.begin(), len.end());
  if (!carriesCount) out.push_back(unusedBits_);
  out.insert(out.end(), value.data(), value.data() + value.length());
  return out;
}

// ---- OCTET STRING, OBJECT IDENTIFIER ----------------------------------------

Asn1OctetString::Asn1OctetString() : Asn1Item(4) {}

int Asn1OctetString::parse(const CAsn1ItemBase& item) {
  if (item.getTag() != 4) return 0;
  return Asn1Item::parse(item);
}

ByteArray Asn1OctetString::make(const ByteArray& bytes) const {
  if (bytes.isEmpty()) return ByteArray();
  return getEncodingData();
}

Asn1ObjectIdentifier::Asn1ObjectIdentifier() : Asn1Item(6) {}

int Asn1ObjectIdentifier::parse(const CAsn1ItemBase& item) {
  if (item.getTag() != 6) return 0;
  return Asn1Item::parse(item);
}

// ---- context-specific wrapper -----------------------------------------------

Asn1Attribute::Asn1Attribute() : Asn1Item(0) {}

Asn1Attribute::Asn1Attribute(ASN_ATTRIBUTE_TYPE n) : Asn1Item(static_cast<unsigned>(n)) {}

int Asn1Attribute::parse(const CAsn1ItemBase& item) {
  // getTag() gives the number without the class bits, so an element starting with 0xA1 is seen as
  // 1 here.
  if (item.getTag() >= 4) return 0;
  return Asn1Item::parse(item);
}

ByteArray Asn1Attribute::make() const {
  CAsn1ItemBase element(getTag());
  element.setValue(getValue());
  ByteArray out = element.getEncodingData();
  // The base class writes the bare number as identifier. Numbers 0 to 3 take one octet, so
  // replacing the first is enough: with n = 1, 01 03 and three value octets become A1 03 and the
  // same three.
  out.setAt(0, static_cast<unsigned char>(0xA0 + getTag()));
  return out;
}

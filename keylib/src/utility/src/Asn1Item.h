#ifndef TUVK_ASN1ITEM_H
#define TUVK_ASN1ITEM_H

#include "Asn1ItemBase.h"

// Typed DER items: each fixes its tag and checks it when it parses.
class Asn1Item : public CAsn1ItemBase {
 public:
  explicit Asn1Item(unsigned tag);
  using CAsn1ItemBase::parse;
  // Takes over `item` by re-reading its encoding.
  virtual int parse(const CAsn1ItemBase& item);
  virtual ByteArray make() const;
};

class Asn1Integer : public Asn1Item {
 public:
  Asn1Integer();
  using Asn1Item::parse;
  // Minimal big-endian octets, with a 0x00 in front when the top bit is set.
  void setValue(unsigned value);
  void setValue(const ByteArray& value) override;
  unsigned checkIntegerBytes(unsigned value) const;
  int parse(const CAsn1ItemBase& item) override;
  ByteVector Encode() const;
};

enum ASN_ATTRIBUTE_TYPE {
  ASN_ATTRIBUTE_0 = 0,
  ASN_ATTRIBUTE_1 = 1,
  ASN_ATTRIBUTE_2 = 2,
  ASN_ATTRIBUTE_3 = 3,
};

// The stored value keeps its leading unused-bits octet once parsed.
class Asn1BitString : public Asn1Item {
 public:
  Asn1BitString();
  using Asn1Item::parse;
  int setUnusedBits(unsigned char count);
  unsigned char getUnusedBits() const;
  int parse(const CAsn1ItemBase& item) override;
  ByteArray make() const override;
  ByteVector Encode() const;

 private:
  unsigned char unusedBits_;
};

class Asn1OctetString : public Asn1Item {
 public:
  Asn1OctetString();
  using Asn1Item::parse;
  int parse(const CAsn1ItemBase& item) override;
  using Asn1Item::make;
  virtual ByteArray make(const ByteArray& bytes) const;
};

class Asn1ObjectIdentifier : public Asn1Item {
 public:
  Asn1ObjectIdentifier();
  using Asn1Item::parse;
  int parse(const CAsn1ItemBase& item) override;
};

// Context-specific constructed wrapper [n], n = 0..3.
class Asn1Attribute : public Asn1Item {
 public:
  Asn1Attribute();
  explicit Asn1Attribute(ASN_ATTRIBUTE_TYPE n);
  using Asn1Item::parse;
  int parse(const CAsn1ItemBase& item) override;
  ByteArray make() const override;
};

#endif

/*
 * Holds a distinguished name both as separate fields and as its encoding, with a flag that tells
 * whether the two still agree. Setters and adders change the fields and raise the flag; parse()
 * and Encode() bring both sides together and clear it; make() relies on it to choose between the
 * kept bytes and a new encoding.
 */
#ifndef TUVK_DISTINGUISHNAME_H
#define TUVK_DISTINGUISHNAME_H

#include "Asn1ItemBase.h"

// X.501 Name of the key middleware: country, locality, state, organisation,
// up to 10 organisational units, common name, up to 10 domain components and
// e-mail, each with the string type it is written in. A parsed name that is
// not changed afterwards writes back exactly the bytes it was read from.
// BMPString values are held as UTF-8 text.
class DistinguishName {
 public:
  // These are internal numbers, not ASN.1 tags: BMPString is 1 here but tag 30 when written. The
  // writers and tagToType translate between them.
  enum EncodeType {
    PrintableString = 0,
    BMPString = 1,
    UTF8String = 2,
    UniversalString = 3,
    TeletexString = 4,
    IA5String = 5,
  };

  enum NameEntryType {
    CountryName = 0,
    LocalityName = 1,
    StateName = 2,
    OrganizationName = 3,
    OrganizationUnitName = 4,
    CommonName = 5,
    EmailAddress = 6,
    DomainComponent = 7,
  };

  static const unsigned kMaxListEntries = 10;

  // An empty value means the entry is absent; there is no separate flag for it.
  struct NameEntry {
    EncodeType type = UTF8String;
    ByteArray value;

    bool setValue(unsigned tag, const ByteArray& content);
    static void tagToType(EncodeType& type, unsigned tag);
    bool isEmpty() const { return value.isEmpty(); }
    void print() const;
  };

  DistinguishName();
  DistinguishName(const DistinguishName& other);
  DistinguishName& operator=(const DistinguishName& other);
  ~DistinguishName();

  bool setConturyName(const ByteArray& value, EncodeType type);
  bool setLocalityName(const ByteArray& value, EncodeType type);
  bool setStateName(const ByteArray& value, EncodeType type);
  bool setOrganizationName(const ByteArray& value, EncodeType type);
  bool setCommonName(const ByteArray& value, EncodeType type);
  bool setEmailAddress(const ByteArray& value);
  bool addOrganizationUnitName(const ByteArray& value, EncodeType type);
  bool addDomainComponent(const ByteArray& value, EncodeType type);

  ByteArray getConturyName() const { return country_.value; }
  ByteArray getLocalityName() const { return locality_.value; }
  ByteArray getStateName() const { return state_.value; }
  ByteArray getOrganizationName() const { return organization_.value; }
  ByteArray getCommonName() const { return commonName_.value; }
  ByteArray getEmailAddress() const { return email_.value; }
  unsigned getOrganizationUnitNameCount() const { return ouCount_; }
  unsigned getDomainComponentCount() const { return dcCount_; }
  // An index at or past the count gives an empty array.
  ByteArray getOrganizationUnitName(unsigned index) const;
  ByteArray getDomainComponent(unsigned index) const;

  ByteArray make() const;
  ByteVector Encode() const;
  bool parse(const CAsn1ItemBase& item);
  bool parseSubItem(const CAsn1ItemBase& item);

  static bool encodeNameEntry(NameEntryType type, const NameEntry& entry, ByteArray& out);
  static void getDnOID(NameEntryType type, CAsn1ItemBase& item);
  static ByteVector EncodeLength2(unsigned long length);

 private:
  NameEntry country_;
  NameEntry locality_;
  NameEntry state_;
  NameEntry organization_;
  // Only the first ouCount_ entries are in use, filled from index 0 without gaps; components_ and
  // dcCount_ follow the same rule.
  NameEntry units_[kMaxListEntries];
  NameEntry commonName_;
  NameEntry email_;
  NameEntry components_[kMaxListEntries];
  unsigned char ouCount_;
  unsigned char dcCount_;
  // Mutable because Encode() is const but stores its result here and clears modified_.
  mutable CAsn1ItemBase encoding_;
  // True while the fields hold changes that encoding_ does not; code that changes a field must set
  // it.
  mutable bool modified_;
};

#endif

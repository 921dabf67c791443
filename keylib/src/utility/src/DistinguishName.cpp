/*
 * Reads and writes X.501 names as ASN.1. parse() keeps the whole encoding and passes each RDN to
 * parseSubItem, which files the value under its OID; the setters change fields and set modified_.
 * Two writers go the other way: make() returns the kept encoding while modified_ is clear and
 * otherwise builds one from items, while Encode() builds from the fields on each call and keeps
 * the result as the new encoding. Both leave out empty entries.
 */
#include "DistinguishName.h"

#include <cstdio>

#include "BmpString.h"

namespace {

struct OidRow {
  DistinguishName::NameEntryType type;
  unsigned char octets[10];
  unsigned size;
};

// Content octets only, without tag and length. The first octet packs two arcs as 40 * 2 + 5 =
// 0x55, so 55 04 06 is 2.5.4.6. The reader and both writers look types up here.
const OidRow kNameOids[] = {
    {DistinguishName::CountryName, {0x55, 0x04, 0x06}, 3},
    {DistinguishName::LocalityName, {0x55, 0x04, 0x07}, 3},
    {DistinguishName::StateName, {0x55, 0x04, 0x08}, 3},
    {DistinguishName::OrganizationName, {0x55, 0x04, 0x0A}, 3},
    {DistinguishName::OrganizationUnitName, {0x55, 0x04, 0x0B}, 3},
    {DistinguishName::CommonName, {0x55, 0x04, 0x03}, 3},
    {DistinguishName::EmailAddress, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, 9},
    {DistinguishName::DomainComponent, {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19}, 10},
};

ByteArray oidOctets(DistinguishName::NameEntryType type) {
  for (const OidRow& row : kNameOids)
    if (row.type == type) return ByteArray(row.octets, row.size);
  return ByteArray();
}

// Tag octet of a string type for the vector writer.
unsigned char vectorStringTag(DistinguishName::EncodeType type) {
  switch (type) {
    case DistinguishName::PrintableString: return 0x13;
    case DistinguishName::BMPString: return 0x1E;
    case DistinguishName::UniversalString: return 0x1C;
    case DistinguishName::TeletexString: return 0x14;
    case DistinguishName::IA5String: return 0x16;
    default: return 0x0C;
  }
}

// The length is that of the finished value, so nested structures must be built from the inside
// out.
void appendTlv(ByteVector& out, unsigned char tag, const ByteVector& value) {
  out.push_back(tag);
  ByteVector len = DistinguishName::EncodeLength2(value.size());
  out.insert(out.end(), len.begin(), len.end());
  out.insert(out.end(), value.begin(), value.end());
}

// One RDN by the vector writer; false when the entry cannot be written.
bool encodeRdn(const ByteArray& oid, const DistinguishName::NameEntry& entry, ByteVector& rdns) {
  // BMPString values are held as UTF-8 and go back to their two-byte form here. The conversion
  // comes before anything is appended, so a failure leaves rdns as it was.
  ByteArray content = entry.value;
  if (entry.type == DistinguishName::BMPString && !utf8ToBmpString(entry.value, content)) return false;
  ByteVector attribute;
  appendTlv(attribute, 0x06, ByteVector(oid.data(), oid.data() + oid.length()));
  appendTlv(attribute, vectorStringTag(entry.type), ByteVector(content.data(), content.data() + content.length()));
  ByteVector sequence;
  appendTlv(sequence, 0x30, attribute);
  appendTlv(rdns, 0x31, sequence);
  return true;
}

}  // namespace

// ---- NameEntry --------------------------------------------------------------

void DistinguishName::NameEntry::tagToType(EncodeType& type, unsigned tag) {
  switch (tag) {
    case 19: type = PrintableString; break;
    case 22: type = IA5String; break;
    case 30: type = BMPString; break;
    // Tag 12 and the tags not listed above all end up as UTF8String, with their content bytes
    // unchanged.
    default: type = UTF8String; break;
  }
}

// The type is set even when the conversion fails; the value is then empty, which makes the writers
// skip the entry.
bool DistinguishName::NameEntry::setValue(unsigned tag, const ByteArray& content) {
  tagToType(type, tag);
  if (type != BMPString) {
    value = content;
    return true;
  }
  ByteArray text;
  if (!bmpStringToUtf8(content, text)) {
    value.clear();
    return false;
  }
  value = text;
  return true;
}

void DistinguishName::NameEntry::print() const {
  if (value.isEmpty()) return;
  std::fwrite(value.data(), 1, value.length(), stdout);
  std::fputc('\n', stdout);
}

// ---- DistinguishName --------------------------------------------------------

DistinguishName::DistinguishName() : ouCount_(0), dcCount_(0), modified_(false) {}
DistinguishName::DistinguishName(const DistinguishName& other) = default;
DistinguishName& DistinguishName::operator=(const DistinguishName& other) = default;
DistinguishName::~DistinguishName() = default;

// Each setter must set modified_, or make() would go on returning the old encoding. The text is
// stored as given; conversion to BMPString waits until the name is written.
#define TUVK_DN_SETTER(name, field)                                  \
  bool DistinguishName::name(const ByteArray& value, EncodeType type) { \
    field.value = value;                                             \
    field.type = type;                                               \
    modified_ = true;                                                \
    return true;                                                     \
  }
TUVK_DN_SETTER(setConturyName, country_)
TUVK_DN_SETTER(setLocalityName, locality_)
TUVK_DN_SETTER(setStateName, state_)
TUVK_DN_SETTER(setOrganizationName, organization_)
TUVK_DN_SETTER(setCommonName, commonName_)
#undef TUVK_DN_SETTER

bool DistinguishName::setEmailAddress(const ByteArray& value) {
  email_.value = value;
  email_.type = IA5String;
  modified_ = true;
  return true;
}

bool DistinguishName::addOrganizationUnitName(const ByteArray& value, EncodeType type) {
  // A full list refuses the eleventh unit and leaves the name and modified_ unchanged.
  if (ouCount_ >= kMaxListEntries) return false;
  units_[ouCount_].value = value;
  units_[ouCount_].type = type;
  ++ouCount_;
  modified_ = true;
  return true;
}

bool DistinguishName::addDomainComponent(const ByteArray& value, EncodeType type) {
  if (dcCount_ >= kMaxListEntries) return false;
  components_[dcCount_].value = value;
  components_[dcCount_].type = type;
  ++dcCount_;
  modified_ = true;
  return true;
}

ByteArray DistinguishName::getOrganizationUnitName(unsigned index) const {
  return index < ouCount_ ? units_[index].value : ByteArray();
}

ByteArray DistinguishName::getDomainComponent(unsigned index) const {
  return index < dcCount_ ? components_[index].value : ByteArray();
}

ByteVector DistinguishName::EncodeLength2(unsigned long length) { return EncodeLength(length); }

// Resets the item to an OBJECT IDENTIFIER (tag 6) first, so a type without a table row leaves it
// without a value.
void DistinguishName::getDnOID(NameEntryType type, CAsn1ItemBase& item) {
  item = CAsn1ItemBase(6);
  ByteArray octets = oidOctets(type);
  if (!octets.isEmpty()) item.setValue(octets);
}

// Builds SET { SEQUENCE { OID, text } } for one entry. False, with out empty, means there is
// nothing to write: an empty value, a string type without a case here, or text that does not
// convert to BMPString. make() passes over such entries.
bool DistinguishName::encodeNameEntry(NameEntryType type, const NameEntry& entry, ByteArray& out) {
  out.clear();
  if (entry.isEmpty()) return false;
  unsigned tag;
  switch (entry.type) {
    case PrintableString: tag = 19; break;
    case BMPString: tag = 30; break;
    case UTF8String: tag = 12; break;
    case IA5String: tag = 22; break;
    default: return false;  // UniversalString and TeletexString are not written here
  }
  ByteArray content = entry.value;
  if (entry.type == BMPString && !utf8ToBmpString(entry.value, content)) return false;
  CAsn1ItemBase oid;
  getDnOID(type, oid);
  CAsn1ItemBase text(tag);
  text.setValue(content);
  CAsn1ItemBase sequence(16);
  sequence.setValue(oid.getEncodingData() + text.getEncodingData());
  CAsn1ItemBase set(17);
  set.setValue(sequence.getEncodingData());
  out = set.getEncodingData();
  return true;
}

ByteArray DistinguishName::make() const {
  // An unchanged name returns its kept encoding, which preserves attribute types that have no
  // field here and the original order of the RDNs.
  if (!modified_) return encoding_.getEncodingData();
  struct Slot {
    NameEntryType type;
    const NameEntry* entry;
  };
  std::vector<Slot> order = {{CountryName, &country_}, {LocalityName, &locality_},
                             {StateName, &state_}, {OrganizationName, &organization_}};
  // Unused slots need no count check, since encodeNameEntry refuses empty entries. The common name
  // comes before the domain components here, while Encode() writes it after them, so the two
  // writers can give different bytes for the same fields.
  for (unsigned i = 0; i < kMaxListEntries; ++i) order.push_back({OrganizationUnitName, &units_[i]});
  order.push_back({CommonName, &commonName_});
  for (unsigned i = 0; i < kMaxListEntries; ++i) order.push_back({DomainComponent, &components_[i]});
  order.push_back({EmailAddress, &email_});

  ByteArray rdns;
  for (const Slot& slot : order) {
    ByteArray rdn;
    if (encodeNameEntry(slot.type, *slot.entry, rdn)) rdns.append(rdn);
  }
  // The result is not kept: modified_ stays set, and the next call builds the name again.
  CAsn1ItemBase name(16);
  name.setValue(rdns);
  return name.getEncodingData();
}

// Works from the fields even when nothing was changed, so attributes that exist only in the kept
// encoding are not in the result. Although const, it replaces encoding_ and clears modified_;
// after it, make() returns what was stored here. Calls on one object from several threads
// therefore need a lock outside.
ByteVector DistinguishName::Encode() const {
  static const ByteArray OID_C = oidOctets(CountryName);
  static const ByteArray OID_L = oidOctets(LocalityName);
  static const ByteArray OID_S = oidOctets(StateName);
  static const ByteArray OID_O = oidOctets(OrganizationName);
  static const ByteArray OID_OU = oidOctets(OrganizationUnitName);
  static const ByteArray OID_CN = oidOctets(CommonName);
  static const ByteArray OID_EMAIL = oidOctets(EmailAddress);
  static const ByteArray OID_DC = oidOctets(DomainComponent);

  ByteVector rdns;
  auto write = [&rdns](const ByteArray& oid, const NameEntry& entry) {
    if (!entry.isEmpty()) encodeRdn(oid, entry, rdns);
  };
  write(OID_C, country_);
  write(OID_L, locality_);
  write(OID_S, state_);
  write(OID_O, organization_);
  for (unsigned i = 0; i < ouCount_; ++i) write(OID_OU, units_[i]);
  for (unsigned i = 0; i < dcCount_; ++i) write(OID_DC, components_[i]);
  write(OID_CN, commonName_);
  write(OID_EMAIL, email_);

  ByteVector out;
  appendTlv(out, 0x30, rdns);
  CAsn1ItemBase stored;
  CAsn1ItemBase::dumpRaw(out.data(), static_cast<unsigned>(out.size()), stored);
  encoding_ = stored;
  modified_ = false;
  return out;
}

// The encoding is stored before the RDNs are read, so after a false result the object may hold the
// new encoding with only part of its fields. Units and components are added behind those already
// held, so start from a fresh object.
bool DistinguishName::parse(const CAsn1ItemBase& item) {
  if (item.getTag() != 16) return false;
  encoding_ = item;
  CAsn1ItemContainer rdns;
  if (!rdns.parse(item.getValue())) return false;
  for (unsigned i = 0; i < rdns.itemCount(); ++i) {
    CAsn1ItemBase rdn;
    rdns.getItem(i, rdn);
    if (!parseSubItem(rdn)) return false;
  }
  modified_ = false;
  return true;
}

// Accepts an RDN with exactly one attribute made of exactly two parts, the OID and the value; a
// multi-valued RDN makes the whole parse fail. When a single-valued type such as the common name
// occurs twice, the last one stays in the field.
bool DistinguishName::parseSubItem(const CAsn1ItemBase& item) {
  if (item.getTag() != 17) return false;
  CAsn1ItemContainer values;
  if (!values.parse(item.getValue()) || values.itemCount() != 1) return false;
  CAsn1ItemBase attribute;
  values.getItem(0, attribute);
  CAsn1ItemContainer parts;
  if (!parts.parse(attribute.getValue()) || parts.itemCount() != 2) return false;
  CAsn1ItemBase type, value;
  parts.getItem(0, type);
  parts.getItem(1, value);
  const ByteArray oid = type.getValue();
  const unsigned tag = value.getTag();
  const ByteArray content = value.getValue();

  // The results of setValue are not checked: a BMPString that does not convert leaves an empty
  // field, and parsing goes on.
  if (oid == oidOctets(CountryName)) {
    country_.setValue(tag, content);
  } else if (oid == oidOctets(LocalityName)) {
    locality_.setValue(tag, content);
  } else if (oid == oidOctets(StateName)) {
    state_.setValue(tag, content);
  } else if (oid == oidOctets(OrganizationName)) {
    organization_.setValue(tag, content);
  } else if (oid == oidOctets(CommonName)) {
    commonName_.setValue(tag, content);
  } else if (oid == oidOctets(EmailAddress)) {
    email_.setValue(tag, content);
  } else if (oid == oidOctets(OrganizationUnitName)) {
    // More than ten units fail the parse instead of being dropped silently.
    if (ouCount_ >= kMaxListEntries) return false;
    units_[ouCount_++].setValue(tag, content);
  } else if (oid == oidOctets(DomainComponent)) {
    if (dcCount_ >= kMaxListEntries) return false;
    components_[dcCount_++].setValue(tag, content);
  }
  // Other attribute types are not held; they stay in the stored encoding.
  return true;
}

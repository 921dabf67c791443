/*
 * Checks the nesting of a PKCS#12 file layer by layer and keeps only a few of its fields.
 * Pfx::parse drives the outer part: it reads the version, passes the second element to AuthSafe
 * and the third to MacData. AuthSafe proves that its content splits into items but does not keep
 * them or look inside. SafeContents and SafeBag are separate static checks that store nothing; the
 * first runs the second on each plain bag.
 */
#include "Pkcs12.h"

#include <cstring>

namespace PKCS12 {

// The bag OIDs differ only in their eleventh byte. SafeBag::parse relies on this: it compares
// these ten bytes and reads the next one as the bag kind.
#define TUVK_OID_P12_BAG_PREFIX 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01
const unsigned char OID_P12_KEYBAG_PREFIX[10] = {TUVK_OID_P12_BAG_PREFIX};
const unsigned char OID_P12_keyBag[11] = {TUVK_OID_P12_BAG_PREFIX, 0x01};
const unsigned char OID_P12_pkcs8ShroudedKeyBag[11] = {TUVK_OID_P12_BAG_PREFIX, 0x02};
const unsigned char OID_P12_certBag[11] = {TUVK_OID_P12_BAG_PREFIX, 0x03};
const unsigned char OID_P12_crlBag[11] = {TUVK_OID_P12_BAG_PREFIX, 0x04};
const unsigned char OID_P12_secretBag[11] = {TUVK_OID_P12_BAG_PREFIX, 0x05};
const unsigned char OID_P12_safeContentsBag[11] = {TUVK_OID_P12_BAG_PREFIX, 0x06};
#undef TUVK_OID_P12_BAG_PREFIX

namespace {

// The SEQUENCE inside an OCTET STRING element, split into its items.
bool splitWrappedSequence(const ByteArray& octetStringDer, CAsn1ItemContainer& items) {
  CAsn1ItemBase wrapper;
  Asn1OctetString octets;
  // Two layers come off: this dump reads the OCTET STRING element, the next one reads its value as
  // DER again.
  if (!CAsn1ItemBase::dump(octetStringDer, wrapper) || !octets.parse(wrapper)) return false;
  CAsn1ItemBase sequence;
  if (!CAsn1ItemBase::dump(octets.getValue(), sequence) || sequence.getTag() != 16) return false;
  return items.parse(sequence.getValue()) != 0;
}

}  // namespace

AuthSafe::AuthSafe() = default;

bool AuthSafe::parse(const CAsn1ItemBase& item) {
  if (!Data::parse(item)) return false;
  CAsn1ItemContainer contentInfos;
  return splitWrappedSequence(content_, contentInfos);
}

MacData::MacData() = default;

bool MacData::parse(const ByteArray& der) {
  CAsn1ItemBase item;
  if (!CAsn1ItemBase::dump(der, item) || item.getTag() != 16) return false;
  CAsn1ItemContainer fields;
  // The iteration count may be absent, as PKCS#12 gives it a default, so two fields are enough.
  if (!fields.parse(item.getValue()) || fields.itemCount() < 2 || fields.itemCount() > 3) return false;
  CAsn1ItemBase mac, salt;
  fields.getItem(0, mac);
  fields.getItem(1, salt);
  return mac_.parse(mac) && salt_.parse(salt);
}

Pfx::Pfx() : version_(0) {}

bool Pfx::parse(const ByteArray& der) {
  CAsn1ItemBase item;
  if (!CAsn1ItemBase::dump(der, item) || item.getTag() != 16) return false;
  CAsn1ItemContainer fields;
  if (!fields.parse(item.getValue()) || fields.itemCount() < 2 || fields.itemCount() > 3) return false;
  CAsn1ItemBase version, authSafe, macData;
  fields.getItem(0, version);
  fields.getItem(1, authSafe);
  Asn1Integer versionNumber;
  // At most four octets, so that the shifts below fit a 32-bit unsigned. They are joined
  // big-endian: 01 02 gives 1 * 256 + 2 = 258.
  if (!versionNumber.parse(version) || versionNumber.getLength() == 0 || versionNumber.getLength() > 4) return false;
  unsigned value = 0;
  for (unsigned i = 0; i < versionNumber.getLength(); ++i) value = (value << 8) | versionNumber.valueData()[i];
  version_ = static_cast<int>(value);
  if (!authSafe_.parse(authSafe)) return false;
  // A PFX of two elements passes the count check above and is turned away here, after version_ and
  // authSafe_ have been filled.
  if (!fields.getItem(2, macData)) return false;
  return macData_.parse(macData.getEncodingData());
}

bool SafeContents::parse(const CAsn1ItemBase& item) {
  PKCS7::ContentInfo info;
  if (!info.parse(item)) return false;
  if (info.getContentType() == PKCS7::encryptedData) return true;
  if (info.getContentType() != PKCS7::data) return false;
  CAsn1ItemContainer bags;
  if (!splitWrappedSequence(info.getContent(), bags)) return false;
  for (unsigned i = 0; i < bags.itemCount(); ++i) {
    CAsn1ItemBase bag;
    bags.getItem(i, bag);
    if (!SafeBag::parse(bag)) return false;
  }
  return true;
}

bool SafeBag::parse(const CAsn1ItemBase& item) {
  if (item.getTag() != 16) return false;
  CAsn1ItemContainer fields;
  if (!fields.parse(item.getValue()) || fields.itemCount() < 2 || fields.itemCount() > 3) return false;
  CAsn1ItemBase bagId, bagValue, attributes;
  fields.getItem(0, bagId);
  fields.getItem(1, bagValue);
  const ByteArray oid = bagId.getValue();
  // The length is compared first, so that memcmp and the read of byte 10 stay inside the OID.
  if (bagId.getTag() != 6 || oid.length() != sizeof OID_P12_keyBag ||
      std::memcmp(oid.data(), OID_P12_KEYBAG_PREFIX, sizeof OID_P12_KEYBAG_PREFIX) != 0)
    return false;
  const unsigned char kind = oid.data()[10];
  if (kind < 1 || kind > 6) return false;
  if (bagValue.getTag() != 0) return false;
  // getItem answers false when there is no third field, so missing attributes pass; present ones
  // must be a SET (tag 17).
  if (fields.getItem(2, attributes) && attributes.getTag() != 17) return false;
  return true;
}

}  // namespace PKCS12

/*
 * Reads a validity period from its ASN.1 sequence and keeps it as a start and an end. parse splits
 * the sequence, parseTime converts each item, and setValidate stores the pair only if the end is
 * later, so a failure at any step leaves the earlier period in place.
 */
#include "ValidateTime.h"

namespace {

bool readDigits(const unsigned char* p, unsigned count, int& value) {
  value = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (p[i] < '0' || p[i] > '9') return false;
    value = value * 10 + (p[i] - '0');
  }
  return true;
}

}  // namespace

ValidateTime::ValidateTime() = default;
ValidateTime::~ValidateTime() = default;

bool ValidateTime::setValidate(const CDateTime& start, const CDateTime& end) {
  if (!(end > start)) return false;
  start_ = start;
  end_ = end;
  return true;
}

bool ValidateTime::parse(const CAsn1ItemBase& item) {
  // 16 is the ASN.1 tag number of SEQUENCE.
  if (item.getTag() != 16) return false;
  CAsn1ItemContainer times;
  if (!times.parse(item.getValue()) || times.itemCount() != 2) return false;
  CAsn1ItemBase notBefore, notAfter;
  times.getItem(0, notBefore);
  times.getItem(1, notAfter);
  CDateTime start, end;
  if (!parseTime(notBefore, start) || !parseTime(notAfter, end)) return false;
  return setValidate(start, end);
}

bool ValidateTime::parseTime(const CAsn1ItemBase& item, CDateTime& out) {
  const unsigned n = item.getLength();
  const unsigned char* p = item.valueData();
  int year;
  unsigned pos;
  // The length picks the form, and pos then marks where the month starts.
  if (n == 13) {
    if (!readDigits(p, 2, year)) return false;
    // 49 becomes 2049 and 50 becomes 1950.
    year += year >= 50 ? 1900 : 2000;
    pos = 2;
  } else if (n == 15) {
    if (!readDigits(p, 4, year)) return false;
    pos = 4;
  } else {
    return false;
  }
  int month, day, hour, minute, second;
  if (!readDigits(p + pos, 2, month) || !readDigits(p + pos + 2, 2, day) ||
      !readDigits(p + pos + 4, 2, hour) || !readDigits(p + pos + 6, 2, minute) ||
      !readDigits(p + pos + 8, 2, second))
    return false;
  if (p[pos + 10] != 'Z') return false;
  // The fields go into a local first, so out is unchanged when setData or setTime refuses them.
  CDateTime time;
  if (!time.setData(year, month, day) || !time.setTime(hour, minute, second)) return false;
  out = time;
  return true;
}

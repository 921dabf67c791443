#ifndef TUVK_VALIDATETIME_H
#define TUVK_VALIDATETIME_H

#include "Asn1ItemBase.h"
#include "CDateTime.h"

// A certificate's validity period; the end is always later than the start.
class ValidateTime {
 public:
  ValidateTime();
  ~ValidateTime();

  bool setValidate(const CDateTime& start, const CDateTime& end);
  CDateTime getStartTime() const { return start_; }
  CDateTime getEndTime() const { return end_; }

  // SEQUENCE { notBefore, notAfter }.
  bool parse(const CAsn1ItemBase& item);
  // UTCTime YYMMDDhhmmssZ (years 50..99 are 19xx) or GeneralizedTime
  // YYYYMMDDhhmmssZ; no fractions and no offsets.
  static bool parseTime(const CAsn1ItemBase& item, CDateTime& out);

 private:
  CDateTime start_;
  CDateTime end_;
};

#endif

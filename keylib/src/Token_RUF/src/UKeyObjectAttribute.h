#ifndef TUVK_UKEYOBJECTATTRIBUTE_H
#define TUVK_UKEYOBJECTATTRIBUTE_H

#include <memory>

#include "ByteArray.h"

// One attribute of an on-key object. The value holds up to a whole
// certificate file of a key slot (4 KiB).
struct UKeyObjectAttribute {
  static constexpr unsigned kValueCapacity = 4096;

  int id = 0;  // 0: no attribute
  ByteArrayBuffer value{kValueCapacity};
};

// A fixed list of 1 to 99 attributes, built by the callers of the token API.
class UKeyObjectAttributeContainer {
 public:
  static constexpr unsigned kMaxItems = 99;

  explicit UKeyObjectAttributeContainer(unsigned count);

  unsigned count() const { return count_; }
  UKeyObjectAttribute* getItem(unsigned index);
  const UKeyObjectAttribute* getItem(unsigned index) const;

 private:
  unsigned count_;
  std::unique_ptr<UKeyObjectAttribute[]> items_;
};

#endif

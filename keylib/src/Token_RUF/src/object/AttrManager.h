#ifndef TUVK_ATTRMANAGER_H
#define TUVK_ATTRMANAGER_H

#include <vector>

#include "Singleton.h"

// One attribute's place in the attribute record of an on-key key object.
struct AttrItem {
  int id = 0;  // PKCS#11 attribute type
  int offset = 0;
  int length = 0;
};

// The layout of that record: items laid end to end in the order they were
// added (973 bytes in all).
class AttrManager : public Singleton<AttrManager> {
 public:
  // Appends an item after the last one; false (nothing added) for an id
  // already present.
  bool addAttrItem(int id, int length);
  bool findAttrItem(int id, AttrItem& item) const;

 private:
  friend class Singleton<AttrManager>;

  AttrManager();

  std::vector<AttrItem> items_;
};

#endif

#ifndef TUVK_SOIDSTATEMANAGER_H
#define TUVK_SOIDSTATEMANAGER_H

#include <map>
#include <vector>

#include "ByteArray.h"
#include "DeviceHandle.h"

struct SoidInfo {
  int kind = 0;   // 1 PIN, 2 symmetric key, 3 key pair
  int state = 0;  // 0 not yet known, 1 idle, 2 key pair present, 3 certificate written
};

// The open key's secure-object table: which PIN, key-pair and symmetric slots
// exist and what they hold. Every state change is written to the key.
class SoidStateManager {
 public:
  // The table used when the key holds none: both PINs, eight key-pair and
  // nine symmetric slots, all idle.
  static ByteArray defaultTable();

  bool init(const ByteArray& table);
  bool enumSoidByType(const DeviceHandle& handle, int kind, std::vector<unsigned char>& ids);
  int getIdleSoid(int kind, unsigned char& id) const;
  int getSoidState(unsigned char id, int& state) const;
  int updateSoidState(const DeviceHandle& handle, unsigned char id, int state);

 private:
  ByteArray serialise() const;

  std::map<unsigned char, SoidInfo> entries_;
};

#endif

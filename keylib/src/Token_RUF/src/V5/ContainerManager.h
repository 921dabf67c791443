#ifndef TUVK_CONTAINERMANAGER_H
#define TUVK_CONTAINERMANAGER_H

#include <vector>

#include "ByteArray.h"
#include "DeviceHandle.h"

// One container as the operations hand it out.
struct ContainerConfigData {
  unsigned char type = 0;
  unsigned char firstKeyId = 0;
  unsigned char secondKeyId = 0;
  ByteArray name;
};

// The open key's eight containers: names given to pairs of key slots. The
// table in memory holds per container its 4 header bytes (used flag, first
// id, second id, type) and its 65 name bytes. Changes are written to the key;
// a new container stays in memory until its first update.
class ContainerManager {
 public:
  // Longest name an entry holds (its field keeps a terminating zero).
  static const unsigned kMaxNameLength = 64;

  bool init(const ByteArray& table);
  int enumContainer(std::vector<ContainerConfigData>& list) const;
  int connectContainer(const DeviceHandle& handle, const ByteArray& name, ContainerConfigData& data) const;
  int createContainer(const DeviceHandle& handle, const ByteArray& name, ContainerConfigData& data);
  int updateContainer(const DeviceHandle& handle, const ContainerConfigData& data);
  int deleteContainer(const DeviceHandle& handle, const ByteArray& name);
  int modifyContainer(const DeviceHandle& handle, int index, const ByteArray& name, unsigned char firstKeyId,
                      unsigned char secondKeyId, unsigned char type, bool write);

 private:
  bool valid() const;
  bool used(unsigned index) const;
  ByteArray nameAt(unsigned index) const;
  ContainerConfigData dataAt(unsigned index) const;
  // Index of the used entry with this non-empty name, -1 when there is none.
  int find(const ByteArray& name) const;

  ByteArray table_;
};

#endif

#ifndef TUVK_KEYNODEIDENTITY_H
#define TUVK_KEYNODEIDENTITY_H

#include <sys/types.h>

#include <ctime>
#include <string>

#include "DeviceDescription.h"

// The file-system identity of a key's node (its name without the product-id
// bytes), taken before a connection opens. A key pulled and another put in
// its port gets the same name but a node made anew, so a connection whose
// node is no longer the one it opened belongs to a key that left.
struct KeyNodeIdentity {
  std::string path;
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  dev_t node = 0;
  timespec changed{};
};

KeyNodeIdentity NodeIdentityOf(const DeviceDescription& enumerated);
KeyNodeIdentity NodeIdentityAt(const std::string& path);
// Both present and the same node, not made anew in between.
bool SameNode(const KeyNodeIdentity& a, const KeyNodeIdentity& b);

#endif

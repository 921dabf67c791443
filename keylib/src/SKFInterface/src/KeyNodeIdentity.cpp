/*
 * Records which file system node a key's path leads to, so that two records can later be compared
 * to see whether it is still the same node. The path comes from the enumerated name without its
 * last two bytes.
 */
#include "KeyNodeIdentity.h"

#include <sys/stat.h>

#include <string>

#include "DeviceEnumeration.h"

namespace {
constexpr size_t kProductIdBytes = 2;
}

KeyNodeIdentity NodeIdentityOf(const DeviceDescription& enumerated) {
  const std::string name = NameText(enumerated);
  // Also keeps the subtraction below from wrapping on a shorter name.
  if (name.size() <= kProductIdBytes) return KeyNodeIdentity();
  return NodeIdentityAt(name.substr(0, name.size() - kProductIdBytes));
}

KeyNodeIdentity NodeIdentityAt(const std::string& path) {
  KeyNodeIdentity identity;
  identity.path = path;
  struct stat st;
  // On failure the identity carries the path but is not marked present.
  if (path.empty() || stat(path.c_str(), &st) != 0) return identity;
  identity.present = true;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.node = st.st_rdev;
  // The change time tells a node made anew from one whose inode number the
  // file system gave out again.
  identity.changed = st.st_ctim;
  return identity;
}

bool SameNode(const KeyNodeIdentity& a, const KeyNodeIdentity& b) {
  // Two absent nodes do not count as the same, even with equal paths.
  return a.present && b.present && a.path == b.path && a.device == b.device && a.inode == b.inode && a.node == b.node &&
         a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

// The key table of a container and the key that SKF_SetSymmKey keeps in it.

#include <cstring>

#include "SecureWipe.h"
#include "SkfHandles.h"
#include "SkfObjects.h"
#include "SymmAlgorithms.h"

// The new handle is the container's handle with an index put in its low byte: 0x1200 and index 3
// give 0x1203. This relies on the container's own low byte being zero. Nothing is reserved here;
// the index counts as used only after setSessionKeyHandle stores the handle.
bool CContainerObj::genSessionKeyHandle(uint32_t* key) const {
  std::vector<unsigned> indices;
  indices.reserve(sessionKeys.size());
  for (const SessionKey& entry : sessionKeys) indices.push_back(entry.handle & 0xFFu);
  const unsigned index = skf::AllocateIndex(indices, skf::kMaxKeys);
  // Index 0 means no free index, and *key is then left unchanged.
  if (index == 0) return false;
  *key = handle | index;
  return true;
}

void CContainerObj::setSessionKeyHandle(size_t position, const Handle& inner, uint32_t key) {
  // Grows the table when needed, never shrinks it. An entry already at the position is
  // overwritten, so its old handle is no longer found.
  if (sessionKeys.size() <= position) sessionKeys.resize(position + 1);
  sessionKeys[position].handle = key;
  sessionKeys[position].inner = inner;
}

Handle CContainerObj::getSessionKeyInnerHandle(uint32_t key) const {
  for (const SessionKey& entry : sessionKeys) {
    if (entry.handle == key) return entry.inner;
  }
  return Handle();
}

// False for an unknown handle and also for a known one stored without an inner object; both give
// an invalid Handle.
bool CContainerObj::slotInner(uint32_t key, Handle* inner) const {
  *inner = getSessionKeyInnerHandle(key);
  return inner->isValid();
}

void CContainerObj::storeSymmKey(int algorithm, int mode, const unsigned char* key, unsigned keyLength) {
  symmAlgorithm = algorithm;
  symmFlags = mode;
  symmKey = ByteArray(key, keyLength);
}

// The key length is tested too, so a stored algorithm and mode are not enough without a 16-byte
// key.
bool CContainerObj::softwareSm4Ready() const {
  return symmAlgorithm == skf::kSoftwareSm4Algorithm && symmFlags == skf::kEcbMode && symmKey.length() == 16;
}

void CContainerObj::forgetSymmKey() {
  symmAlgorithm = -1;
  symmFlags = -1;
  // The bytes are wiped before clear, while the array still gives their address and length. An
  // empty key has nothing to wipe.
  if (symmKey.length() != 0) secureWipe(const_cast<unsigned char*>(symmKey.data()), symmKey.length());
  symmKey.clear();
}

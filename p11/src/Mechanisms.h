#ifndef TUVK_P11_MECHANISMS_H
#define TUVK_P11_MECHANISMS_H

#include "Cryptoki.h"

#include <cstddef>

namespace p11 {

// The mechanisms the module advertises, with their key sizes and flags. What
// each operation really accepts is decided by the operation itself.
struct MechanismRow {
  CK_MECHANISM_TYPE type;
  CK_ULONG minKeySize;
  CK_ULONG maxKeySize;
  CK_FLAGS flags;
};

extern const MechanismRow kMechanisms[];
extern const std::size_t kMechanismCount;

// The row of a mechanism, or null when it is not advertised.
const MechanismRow* FindMechanism(CK_MECHANISM_TYPE type);

}  // namespace p11

#endif

#ifndef TUVK_REALCONTAINERNAME_H
#define TUVK_REALCONTAINERNAME_H

#include "ByteArray.h"

// The key's own ("real") containers are named after its serial: the serial
// followed by "_RSA" or "_SM2". Hosts can neither create nor delete them.
namespace skf {

enum RealContainerKind { kAnyRealContainer = 0, kRsaRealContainer = 1, kSm2RealContainer = 2 };

// Whether the name counts as a real container's of that kind: it starts
// with the serial and holds the kind's suffix somewhere after it (with an
// empty serial only the suffix is looked for).
bool isRealConName(const ByteArray& serial, int kind, const ByteArray& name);
// The real container's exact name.
ByteArray RealContainerName(const ByteArray& serial, bool sm2);

}  // namespace skf

#endif

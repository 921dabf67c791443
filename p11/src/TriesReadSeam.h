#ifndef TUVK_P11_TRIESREADSEAM_H
#define TUVK_P11_TRIESREADSEAM_H

namespace p11 {

// Test seam of T_GetPinRetryTimes (SlotFunctions.h): called on the reading
// thread once the key has answered a try-count read, before the module lock
// is taken again (neither the module lock nor the key's device lock is held
// then). Null, the default: nothing.
using AfterTriesReadFn = void (*)();
void setAfterTriesReadForTesting(AfterTriesReadFn fn);

}  // namespace p11

#endif

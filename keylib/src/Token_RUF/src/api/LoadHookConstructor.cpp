// Compiled into each deliverable that reaches the key (the SKF library, the
// PKCS#11 module, the key tool), so that loading it starts the pop-ups. It
// is not part of tuvk_token: a constructor alone in an object of a static
// library is dropped by the linker, and the library's unit tests must not
// start pop-ups.

#include "TokenApi.h"

namespace {

__attribute__((constructor)) void startPopupsOnLoad() { checkdll_load(); }

}  // namespace

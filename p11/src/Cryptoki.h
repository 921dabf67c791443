#ifndef TUVK_P11_CRYPTOKI_H
#define TUVK_P11_CRYPTOKI_H

// The Cryptoki declarations, always with default visibility: the module is
// compiled hidden and its version script picks the exports, so whichever
// source includes them first must not make the C_* functions hidden.
#pragma GCC visibility push(default)
#include <p11-kit/pkcs11.h>
#pragma GCC visibility pop

#endif

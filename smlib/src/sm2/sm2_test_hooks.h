// Test-only nonce source, so that known-answer tests can use the standard's
// example values of k. No exported function reaches it, and the shared
// library's version script keeps the symbol local.
#ifndef OVISA_SM2_SM2_TEST_HOOKS_H
#define OVISA_SM2_SM2_TEST_HOOKS_H

#include <openssl/bn.h>

// Fills k with the next nonce for the given order; returns 1 or 0. While a
// source is set on a thread, signing and encryption on that thread draw from
// it. A null source restores the random generator.
using ovisa_sm2_nonce_source = int (*)(BIGNUM* k, const BIGNUM* order, void* arg);
void ovisa_sm2_set_test_nonce_source(ovisa_sm2_nonce_source source, void* arg);

#endif  // OVISA_SM2_SM2_TEST_HOOKS_H

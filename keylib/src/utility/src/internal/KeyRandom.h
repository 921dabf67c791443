#ifndef TUVK_KEYRANDOM_H
#define TUVK_KEYRANDOM_H

// Fills n bytes from the key library's random generator (a fresh CTR-DRBG per
// call). False, with the bytes left as they were, when the generator fails.
bool keyRandomBytes(unsigned char* out, unsigned n);

#endif

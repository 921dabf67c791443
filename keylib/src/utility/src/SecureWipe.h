#ifndef TUVK_SECURE_WIPE_H
#define TUVK_SECURE_WIPE_H

#include <cstddef>

// Overwrites n bytes at p with zeros in a way the compiler cannot drop.
void secureWipe(void* p, std::size_t n);

// Test seam: an observer called right after every wipe, while the memory is
// still owned, so a test can see that the bytes really became zero.
using WipeObserver = void (*)(const void* p, std::size_t n);
void setWipeObserver(WipeObserver observer);

#endif

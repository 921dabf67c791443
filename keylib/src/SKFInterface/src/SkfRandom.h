#ifndef TUVK_SKFRANDOM_H
#define TUVK_SKFRANDOM_H

#include <cstddef>

// The library's random source for software SM2 encryption: fills length
// bytes; 0, or -1 when the generator fails. Exported with the demo flows.
#pragma GCC visibility push(default)
extern "C" int genRandom(void* context, unsigned char* out, size_t length);
#pragma GCC visibility pop

#endif

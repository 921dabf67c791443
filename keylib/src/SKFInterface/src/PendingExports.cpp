// The exports whose functions are still to come answer SAR_NOTSUPPORTYETERR;
// SKF_CloseHandle frees nothing and answers SAR_OK. None of them touches
// shared state, so they take no lock.

#include "SkfExport.h"

extern "C" ULONG SKF_CloseHandle(HANDLE) { return SAR_OK; }

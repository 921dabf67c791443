// The exports whose functions are still to come answer SAR_NOTSUPPORTYETERR;
// SKF_CloseHandle frees nothing and answers SAR_OK. None of them touches
// shared state, so they take no lock.

#include "SkfExport.h"

extern "C" ULONG SKF_GetContainerProperty(HCONTAINER, ULONG*) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_ImportCertificate(HCONTAINER, BOOL, BYTE*, ULONG) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_ExportCertificate(HCONTAINER, BOOL, BYTE*, ULONG*) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_GenRSAKeyPair(HCONTAINER, ULONG, RSAPUBLICKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_ImportRSAKeyPair(HCONTAINER, ULONG, BYTE*, ULONG, BYTE*, ULONG) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_GenECCKeyPair(HCONTAINER, ULONG, ECCPUBLICKEYBLOB*) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_ImportECCKeyPair(HCONTAINER, PENVELOPEDKEYBLOB) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_ExportPublicKey(HCONTAINER, BOOL, BYTE*, ULONG*) { return SAR_NOTSUPPORTYETERR; }
extern "C" ULONG SKF_CloseHandle(HANDLE) { return SAR_OK; }

/* Compiled as C in every build: the header stays valid C, and the records
 * that cross the library boundary keep their GM/T 0016 layout. */
#include <stddef.h>

#include "skf.h"

_Static_assert(sizeof(ULONG) == 4 && sizeof(BOOL) == 4, "32-bit ULONG and BOOL");
_Static_assert(sizeof(HANDLE) == sizeof(void*), "pointer-sized handles");
_Static_assert(sizeof(VERSION) == 2, "VERSION");
_Static_assert(sizeof(DEVINFO) == 294, "DEVINFO is packed");
_Static_assert(offsetof(DEVINFO, AlgSymCap) == 198, "DEVINFO capabilities");
_Static_assert(sizeof(RSAPUBLICKEYBLOB) == 268, "RSAPUBLICKEYBLOB");
_Static_assert(sizeof(RSAPRIVATEKEYBLOB) == 1164, "RSAPRIVATEKEYBLOB");
_Static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB");
_Static_assert(sizeof(ECCPRIVATEKEYBLOB) == 68, "ECCPRIVATEKEYBLOB");
_Static_assert(sizeof(ECCCIPHERBLOB) == 165, "ECCCIPHERBLOB");
_Static_assert(sizeof(ECCSIGNATUREBLOB) == 128, "ECCSIGNATUREBLOB");
_Static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM");
_Static_assert(sizeof(ENVELOPEDKEYBLOB) == 373, "ENVELOPEDKEYBLOB");
_Static_assert(sizeof(FILEATTRIBUTE) == 44, "FILEATTRIBUTE");

/* The digest ids hosts pass, as numbers. */
_Static_assert(SGD_SM3 == 0x01 && SGD_SHA1 == 0x02 && SGD_SHA256 == 0x04, "GM/T 0006 digest ids");
_Static_assert(SGD_SHA384 == 0x08 && SGD_SHA512 == 0x10 && SGD_MD5 == 0x20, "the library's own digest ids");

/* A host binds the functions by name into pointers of these types. */
typedef ULONG (*EnumDevFunction)(BOOL, LPSTR, ULONG*);
static const EnumDevFunction kEnumDev = SKF_EnumDev;
const void* tuvk_skf_header_check(void) { return (const void*)&kEnumDev; }

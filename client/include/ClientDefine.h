// Names the browser client builds its files and channels from.
#ifndef CLIENT_DEFINE_H
#define CLIENT_DEFINE_H

#define BANK_CODE "MRV"
#define BANK_NUMBER "0022"

// The client's file key (SM4, 32 hexadecimal digits): a build setting, see
// HARBROW_FILE_KEY in client/CMakeLists.txt.
#ifndef HARBROW_FILE_KEY
#error "HARBROW_FILE_KEY must be set by the build"
#endif
#define CLIENT_FILE_KEY HARBROW_FILE_KEY

// Bank list file name before the operating-system suffix.
#define BANK_LIST_BASENAME "ebankconf05"

#endif

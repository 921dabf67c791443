// Names the browser client builds its files and channels from.
#ifndef CLIENT_DEFINE_H
#define CLIENT_DEFINE_H

#define BANK_CODE "MRV"
#define BANK_NUMBER "0022"

// Every name the client shares with other processes on the machine carries
// the bank's code and number, so that two banks' clients never meet.
#define CLIENT_BANK_TAG BANK_CODE BANK_NUMBER

// D-Bus signals on the session bus (sender: DBusSignal.h, receiver: the
// main window).
#define CLIENT_DBUS_PATH "/com/vomu/" CLIENT_BANK_TAG
#define CLIENT_DBUS_INTERFACE "com.vomu." CLIENT_BANK_TAG
// The bus name the running client (the single-instance lock's holder) takes
// once its receiver is up: a later start hands its user type and URL to
// the name's owner only.
#define CLIENT_DBUS_NAME CLIENT_DBUS_INTERFACE

// Single-instance lock file, one per user: "<this name>.lock" in the user's
// runtime folder (/run/user/<uid>), or, without one, in /tmp, followed by
// "." and the user id while another user's object holds it (SingleInstance.h).
#define CLIENT_SINGLE_INSTANCE_LOCK_NAME CLIENT_BANK_TAG "_single_ebank"

// Named POSIX semaphores: the guards of the shared-memory records and the
// answer semaphores of the page requests. A running client adds "." and its
// instance tag to each guard's name, and "." and a tag of the request's own
// to an answer semaphore's (ChannelNames.h), so that no other user's
// client, nor any object made in advance under a name, is ever opened.
#define CLIENT_SEM_MUL_STRING "/sem_sharememorymulstring" CLIENT_BANK_TAG
#define CLIENT_SEM_COOKIE_INFO "/sem_cookieinfo" CLIENT_BANK_TAG
#define CLIENT_SEM_BROWSER_ERROR "/sem_browsererror" CLIENT_BANK_TAG
#define CLIENT_SEM_LOCAL_FILE_PATH "/sem_localfilepath" CLIENT_BANK_TAG
#define CLIENT_SEM_UKEY_CERT_INFO "/sem_ukeycertinfo" CLIENT_BANK_TAG
#define CLIENT_SEM_GET_COOKIE "/sem_getcookie" CLIENT_BANK_TAG
#define CLIENT_SEM_GET_LOCAL_FILE_PATH "/sem_getlocalfilepath" CLIENT_BANK_TAG

// The client's file key (SM4, 32 hexadecimal digits): a build setting, see
// HARBROW_FILE_KEY in client/CMakeLists.txt.
#ifndef HARBROW_FILE_KEY
#error "HARBROW_FILE_KEY must be set by the build"
#endif
#define CLIENT_FILE_KEY HARBROW_FILE_KEY

// Bank list file name before the operating-system suffix.
#define BANK_LIST_BASENAME "ebankconf05"

#endif

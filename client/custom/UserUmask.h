#pragma once
// The client runs with a private umask (077) so that whatever it, WebKit's
// network process and its web processes write in the program folder stays
// the user's. The user's own umask is kept in the process's environment
// (ProgramStart.h, the one program start): what she saves where she chooses
// gets the modes it gives, and every program started through that unit (by
// the client, its web processes, which inherit the environment, or a key
// library loaded into either) starts with it.

#include <sys/types.h>

#include <string>

// Remembers the process's umask as the user's and sets the private one.
// Called before the process has a thread of its own.
void KeepPrivateUmask();
// Keeps nMask as the user's umask (a negative value: forgets it, the
// process runs with the user's umask itself). For tests restoring their process.
void SetUserUmask(int nMask);
// The user's umask as kept, or -1 while the process runs with hers.
int KeptUserUmask();

// A regular file of the user's the client has just written where she chose:
// it gets the mode a new file of hers gets (0666 less her umask).
bool GiveUserFileMode(const std::string& strPath);
// mkdir for a folder the user will see as hers: 0777 less her umask.
int MakeUserFolder(const std::string& strPath);

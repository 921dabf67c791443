#ifndef TUVK_PERUSERNAME_H
#define TUVK_PERUSERNAME_H

// Where the programs keep the objects they share among one user's processes,
// so that another user can neither take them nor be taken for them.
//
// Files and pipes (the pop-ups' pipes, the key tool's wake-up file, the
// client's lock) live in the user's runtime folder, /run/user/<uid>, when it
// exists, is the user's and nobody else can enter it: the fixed name's last
// part, in that folder. The folder is chosen from the user id, never from the
// environment, so every process of the user (a PKCS#11 host started without
// a session's environment included) decides alike.
//
// Without it, and always for POSIX shared memories and semaphores (kept in
// /dev/shm), the fixed name is used while no other user's object holds it.
// These folders are sticky: an object left under a fixed name by another user
// can be removed only by its owner. While one is there, this user's programs
// use the name followed by "." and the user id; every side decides alike from
// the same folder, so they still meet. Once this user has an object at that
// fallback name it stays the name, whatever the other user then removes or
// makes at the fixed one (the other user cannot remove this user's object),
// so the name cannot flip under a process that uses it. When the fallback
// name is another user's too, the object cannot be had: `blocked` tells so
// and names that user, and the callers refuse to use it (they check the
// owner of what they open anyway).
//
// A lock that keeps two processes of the user apart must not rest on a name
// that another user can make flip between two starts: it is taken at every
// name of PerUserLockPaths that this user can hold.

#include <sys/types.h>

#include <string>
#include <vector>

struct PerUserName {
  std::string name;      // the name this user's programs use
  bool blocked = false;  // both the fixed name and its fallback are another user's
  uid_t holder = 0;      // when blocked: the user whose object holds the fallback name
};

// /run/user/<uid> of the effective user when it is a folder (not a link) of
// that user with no access for others; empty otherwise.
std::string UserRuntimeFolder();

// For a file or pipe with a fixed path in a shared folder
// ("/tmp/tuvk-marovia-refresh").
PerUserName ResolvePerUserPath(const char* fixedPath);
// For a POSIX shared memory name ("/tuvk_marovia_shm", kept in /dev/shm).
PerUserName ResolvePerUserShmName(const char* name);
// For a POSIX named semaphore ("/tuvk_marovia_sem", kept by glibc as
// /dev/shm/sem.<name>).
PerUserName ResolvePerUserSemName(const char* name);

// The files a lock of this user is taken at for a fixed path in a shared
// folder: the runtime folder's alone when there is one; else the fallback
// name, then the fixed name.
std::vector<std::string> PerUserLockPaths(const char* fixedPath);

// The names alone.
std::string PerUserPath(const char* fixedPath);
std::string PerUserShmName(const char* name);
std::string PerUserSemName(const char* name);

// The file under which glibc keeps the named semaphore `name`.
std::string SemaphoreFile(const std::string& name);

// "name (uid)" of a user for messages, the uid alone when it has no name.
std::string UserLabel(uid_t uid);

#endif

#ifndef TUVK_PERUSERNAME_H
#define TUVK_PERUSERNAME_H

// Fixed names in shared folders (/tmp, /dev/shm), one set per user. Such a
// folder is sticky: an object left under a fixed name by another user (their
// session, or a root run) can be removed only by its owner. While another
// user's object holds the fixed name, this user's programs use the name
// followed by "." and the user id instead; every side decides alike from the
// same folder, so they still meet, and the other user's object is never
// opened and blocks nobody. Otherwise the fixed name is used unchanged.

#include <string>

// For a path in a shared folder ("/tmp/tuvk-marovia-refresh").
std::string PerUserPath(const char* path);

// For a POSIX shared memory name ("/tuvk_marovia_shm", kept in /dev/shm).
std::string PerUserShmName(const char* name);

// For a POSIX named semaphore ("/tuvk_marovia_sem", kept by glibc as
// /dev/shm/sem.<name>).
std::string PerUserSemName(const char* name);

// The file under which glibc keeps the named semaphore `name`.
std::string SemaphoreFile(const std::string& name);

#endif

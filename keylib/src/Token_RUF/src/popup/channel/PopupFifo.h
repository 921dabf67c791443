#ifndef TUVK_POPUPFIFO_H
#define TUVK_POPUPFIFO_H

// Ownership checks of the pop-up pipes: a name in /tmp is used only while it
// is a pipe of this user with mode 0600, never through a symbolic link.

// Checks that path is a pipe owned by this user, narrowing a wider mode to
// 0600; with create set, makes a missing pipe with mode 0600.
bool ensureOwnFifo(const char* path, bool create);

// Whether an open descriptor is a pipe owned by this user (the name may have
// changed since it was checked).
bool isOwnFifo(int fd);

// Opens a checked pipe with flags | O_NOFOLLOW | O_CLOEXEC and checks the
// opened descriptor again: the descriptor, or -1 (errno tells why; EPERM
// for a descriptor that is not this user's pipe).
int openOwnFifo(const char* path, int flags);

#endif

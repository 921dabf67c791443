#ifndef TUVK_POPUPFIFO_H
#define TUVK_POPUPFIFO_H

// Ownership checks of the pop-up pipes: a pipe is used only while it is a
// pipe of this user with mode 0600, never through a symbolic link. The pipes
// live in the user's runtime folder (/run/user/<uid>); without one, in /tmp
// under the fixed names, and while another user's object holds a fixed name
// (their pop-up's pipe, left in /tmp, where only its owner may remove it),
// under the name followed by "." and the user id (PerUserName.h). Both ends
// decide alike, so the channel still meets, and the other user's object is
// never opened.

#include <string>

// The name this user's channel uses for the fixed pipe name `path`.
std::string ownFifoPath(const char* path);

// Checks that path (as ownFifoPath gives it) is a pipe owned by this user
// with mode 0600; with create set, makes a missing pipe with mode 0600. A
// pipe of this user open to others is removed and made anew (whoever opened
// it meanwhile keeps the old one); false when it cannot be removed.
bool ensureOwnFifo(const char* path, bool create);

// Whether an open descriptor is a pipe owned by this user (the name may have
// changed since it was checked).
bool isOwnFifo(int fd);

// Opens a checked pipe (as ownFifoPath gives it) with flags | O_NOFOLLOW | O_CLOEXEC and checks the
// opened descriptor again: the descriptor, or -1 (errno tells why; EPERM
// for a descriptor that is not this user's pipe).
int openOwnFifo(const char* path, int flags);

#endif

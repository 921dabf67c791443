#ifndef TUVK_POPUPPIPE_H
#define TUVK_POPUPPIPE_H

#include <mutex>

#include "LibraryPipeNames.h"
#include "PopupFifo.h"
#include "PopupFraming.h"

// The key libraries' end of the pipes to the PIN pop-up program: one request
// out, one reply back, each in its own opening of its pipe.

// How long a request waits for a pop-up to open its pipe, and how long the
// tips that the pop-up answers at once may take.
const int kPopupOpenTimeoutMs = 3000;
const int kPopupTipReplyTimeoutMs = 5000;

// Creates the plain pair with mode 0600 when missing. 0, or -1 when a pipe
// is missing and cannot be made, or a name is taken by something that is not
// this user's pipe. The direct-link pop-up makes its own pair.
int checkPipFile();

// Bytes written, or -1 (no pop-up opened the pipe within the bound, the pipe
// is not this user's, or the record is longer than the pop-up takes in).
int pipSendMsg(const unsigned char* record, int length, bool directLink);

// How a reply is awaited.
enum class ReplyWait {
  kBounded,        // tips: the pop-up answers at once
  kWhilePopupRuns  // the user may take as long as needed
};
// The decrypted length, cut to capacity (the rest of a longer reply is
// dropped), or -1.
int pipRecvMsg(unsigned char* reply, int capacity, bool directLink, ReplyWait wait);

// One request and its reply at a time in this process: two threads talking
// to the pop-up at once would each read the other's reply. Whoever sends a
// request holds this until its reply is in; nothing else is taken while it
// is held.
std::mutex& popupConversationMutex();

// The program name of the pop-up of the pair.
const char* popupProgramName(bool directLink);

// What the process list tells of a pop-up program of the pair for this user
// (by its program name, among the processes of the effective user). Each
// caller decides what "cannot tell" means for it.
enum class PopupPresence {
  kRunning,
  kNotRunning,
  kUnknown,  // the process list (/proc) cannot be read
};
PopupPresence popupPresence(bool directLink);

#endif

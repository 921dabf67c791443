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

// One request to the pop-ups and its reply at a time: two threads talking to
// the pop-up at once would each read the other's reply. Whoever sends a
// request holds a conversation until its reply is in; nothing else is taken
// while it is held.
//
// The lock must reach every copy of the key libraries in the process: the
// SKF library and the PKCS#11 module each link their own copy of this code
// with local symbols, so a mutex of this copy alone would let the other
// copy's conversation run at the same time on the same pipes. The
// conversation therefore also holds an exclusive flock on this user's lock
// file (kPopupConversationLock, named as PerUserName.h says), which every
// copy opens afresh and which so serialises the copies, and this user's
// processes too, as the one pop-up of a pair answers one request at a time.
// The mutex keeps the threads of one copy from queueing on the file.
class PopupConversation {
 public:
  // Waits for the conversations of other threads and other copies to end.
  PopupConversation();
  ~PopupConversation();
  PopupConversation(const PopupConversation&) = delete;
  PopupConversation& operator=(const PopupConversation&) = delete;

  // false when the lock file could not be had (not this user's regular
  // file, or no room): the conversation must not start.
  bool held() const { return fd_ != -1; }

 private:
  std::unique_lock<std::mutex> local_;
  int fd_ = -1;
};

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

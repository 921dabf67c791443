#ifndef TUVK_POPUPPIPE_H
#define TUVK_POPUPPIPE_H

#include <string>

// The named pipes between the key libraries and the PIN pop-up program, and
// the SM4 framing of their messages. One message travels per opening of a
// pipe.

extern const char* const fifo_namew;       // requests, plain pair
extern const char* const fifo_namer;       // replies, plain pair
extern const char* const fifo_namew_DEZO;  // requests, direct-link pair
extern const char* const fifo_namer_DEZO;  // replies, direct-link pair

const int kPopupMessageMax = 4096;

// How long a request waits for a pop-up to open its pipe, and how long the
// tips that the pop-up answers at once may take.
const int kPopupOpenTimeoutMs = 3000;
const int kPopupTipReplyTimeoutMs = 5000;

// The 16-byte SM4 key of the channel (a build setting shared with the pop-up).
const unsigned char* GetSM4Key();

// Creates the plain pair with mode 0600 when missing. 0, or -1 when a pipe
// is missing and cannot be made, or a name is taken by something that is not
// this user's pipe.
int checkPipFile();

// Padding (1-16 bytes of value n) and SM4-ECB under the channel key.
int msg_Encrypt(unsigned char* out, int* outLength, const unsigned char* in, int inLength);
// 0 on success; -1 for a length that is not a positive multiple of 16 or a
// pad count outside 1..16 or above the length.
int msg_Decrypt(const unsigned char* in, int inLength, unsigned char* out, int* outLength);

// Bytes written, or -1 (no pop-up opened the pipe within the bound, or the
// pipe is not this user's).
int pipSendMsg(const unsigned char* record, int length, bool directLink);

// How a reply is awaited.
enum class ReplyWait {
  kBounded,        // tips: the pop-up answers at once
  kWhilePopupRuns  // the user may take as long as needed
};
// The decrypted length, or -1.
int pipRecvMsg(unsigned char* reply, int capacity, bool directLink, ReplyWait wait);

// Whether the pop-up program of the pair runs (by its program name).
bool popupProcessRunning(bool directLink);

// Checks that path is a pipe owned by this user (narrowing a wider mode to
// 0600); creates it when create is set and it is missing.
bool ensureOwnFifo(const std::string& path, bool create);

#endif

#ifndef TUVK_POPWIN_POPUPCHANNEL_H
#define TUVK_POPWIN_POPUPCHANNEL_H

// The pop-up program's end of the pipes to the key libraries: it reads one
// request per opening of the request pipe and writes one reply per opening
// of the reply pipe (the pipes of popupBuild()).

namespace popwin {

// Makes both pipes (mode 0600) when missing and checks them as the
// libraries do. Ends the program with status 1 when a pipe cannot be made or
// its name is taken by something that is not this user's pipe.
void checkPipFile();

// Waits for the next request and decrypts it into buffer (through a work
// buffer of the largest message). The plaintext
// length, or -1 when nothing usable came (the caller reads again): an open
// or read failure, nothing read, data that does not decrypt, or a request
// longer than capacity. A pipe that vanished is made again; a name taken by
// anything else ends the program with status 1.
int pipRecvMsg(unsigned char* buffer, int capacity);

// Sends one reply: up to 10 attempts, 100 ms apart, to find a library
// reading the reply pipe. The bytes written, or -1. When no library reads,
// the reply is lost and the program ends with status 0.
int pipSendMsg(const unsigned char* record, int length);

// A 10-byte reply carrying only the status byte.
int sendStatusReply(unsigned char status);

}  // namespace popwin

#endif

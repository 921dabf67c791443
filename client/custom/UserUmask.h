#pragma once
// The client runs with a private umask (077) so that whatever it, WebKit's
// network process and its web processes write in the program folder stays
// the user's. The user's own umask is kept here: what she saves where she
// chooses gets the modes it gives, and every program the client starts
// starts with it.

#include <sys/types.h>

#include <string>

// Remembers the process's umask as the user's and sets the private one.
void KeepPrivateUmask();
// In a web process: the user's umask as the browser process kept it (a
// negative value: the process runs with the user's umask itself).
void SetUserUmask(int nMask);
// The user's umask as kept, or -1 while the process runs with hers.
int KeptUserUmask();

// Where the user chose to save a file, looked at before it is written: the
// mode it is to have once written. A file she chose to overwrite (a regular
// file of hers at the path) keeps its permission bits; a new one gets 0666
// less her umask; -1: as made (no kept umask and no file there yet).
int UserFileModeFor(const std::string& strPath);
// A regular file of the user's the client has just written where she chose
// gets nMode, taken by UserFileModeFor before the write.
bool GiveUserFileMode(const std::string& strPath, int nMode);
// mkdir for a folder the user will see as hers: 0777 less her umask.
int MakeUserFolder(const std::string& strPath);

// For a child the caller forked itself: the user's umask back before exec.
// Async-signal-safe.
void RestoreUserUmask();

struct ProgramStart {
  const char* pszFolder = nullptr;  // the program's working folder; the client's when null
  bool bCloseInherited = false;     // no descriptor of the client's above 2 reaches it
  int fdStdout = -1;                // its standard output; the client's when negative
};
// Starts pszProgram (looked up in PATH when it has no '/') with argv and
// the client's environment, with the user's umask. 0 with the program's id
// in *pPid once it runs, or the error (an errno value) that kept it from
// starting.
int StartProgram(const char* pszProgram, char* const argv[], const ProgramStart& how, pid_t* pPid);

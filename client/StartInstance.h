#pragma once
// The browser process's first step: the user's single-instance lock, then
// the program folder. Only the start that holds the lock checks the folder
// or sets it aside (and closes what an earlier start set aside), so a
// running client's folder is never changed under it and two starts at once
// never work on it together; any other start leaves it alone and hands
// its user type and URL over to the running client.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "SingleInstance.h"
#include "StartupArgs.h"

struct InstanceStart {
  LockResult lock = LockResult::kFailed;
  // The program folder to enter: the user's folder open here (the caller
  // closes it), else -1 and strFolder is the installed folder. Only the
  // start that holds the lock opens the user's folder.
  int fdFolder = -1;
  std::string strFolder;
  // kFailed for the folder: why it cannot be used (to be shown). Empty when
  // the lock itself failed (reported already).
  std::string strError;
  // kOtherUser: the lock file's name and the user whose object holds it.
  std::string strBlockedLock;
  uid_t lockOwner = 0;
  // What the folder step has to tell the user once (the folder, found open
  // to others, set aside).
  std::vector<std::string> vecNotices;
};

// Takes the locks of vecLockPaths (TakeSingleInstanceLocks); with them held,
// runs onLocked (when given) and prepares the program folder
// (PrepareProgramFolder), letting the locks go again when it cannot be
// used. Without them the folder is not touched.
InstanceStart TakeInstanceAndFolder(const std::string& strInstalled, const std::vector<std::string>& vecLockPaths,
                                    const std::function<void()>& onLocked = nullptr);

// Run by the start that holds the lock before anything else: takes the
// client's bus name on the shared session connection, so that a later
// start finds this client at once, whatever it does next (setting its
// folder aside, building its window). What is sent to it meanwhile waits in the
// connection until the main window's receiver is up.
void ClaimClientBusName();

// How long a later start waits in all (HandOverToRunningClient and the
// wait for an ending client's lock). The running client answers once its
// main window shows its page: after its folder step, the notice of a
// folder set aside, the start-up check, a first start's box or forced update that the user
// answers. A client that is ending lets it go at once.
constexpr int kHandOverBoundMs = 60000;

// How long a later start waits for the lock's holder to own the client's
// bus name before it takes the holder for an earlier version, which owns
// none: the holder takes it right after the lock (ClaimClientBusName).
constexpr int kOlderClientBoundMs = 5000;

enum class HandOverEnd {
  kCarriedOut,  // the running client carried it out: status 0
  kRefused,     // not carried out, said on standard error: status 1
  kEnding,      // the running client is ending or gone: wait for the lock
};

// A start that found the lock held (kHeldElsewhere) writes nothing. It
// waits until the lock's holder owns the client's bus name (its receiver),
// sends it "Activate" with the URL and the user type (ActivateTypeArgument)
// once, and waits for the answer that it was carried out, that is that the
// window came forward, the type was written and the URL's load began. A
// holder that is ending (MarkSingleInstanceEnding), that lets the lock go,
// whose receiver answers that it is ending or goes away: kEnding, with the
// holder in *pHolder. A holder started on another session bus (another
// desktop session of the user, SessionBusOf.h) is said at once: kRefused,
// nothing sent. A holder on this bus that owns no name after
// kOlderClientBoundMs is an earlier version: it gets the plain broadcast
// "Activate" with the URL, as such a version expects, which it never
// answers: kRefused, saying so. Carried out, it says what a start that
// began later overtook. Past the deadline (no session bus, no answer):
// kRefused. A start whose "Activate" went out says what may still come of
// it (LaterStartText.h).
HandOverEnd HandOverToRunningClient(const StartupArgs& args, const std::vector<std::string>& vecLockPaths,
                                    std::chrono::steady_clock::time_point deadline, pid_t* pHolder);

// After kEnding: waits until pidEnding no longer holds the lock (or the
// deadline passes); true when it let it go in time.
bool WaitForEndingClient(const std::vector<std::string>& vecLockPaths, pid_t pidEnding,
                         std::chrono::steady_clock::time_point deadline);

// What a later start that could not hand over says on standard error
// (NotHandedOverText); 1.
int SayNotHandedOver(const StartupArgs& args, const std::string& strWhy);

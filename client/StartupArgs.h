#pragma once
// The browser process's command line: user type, start URL, SSL flag.

#include <string>

#include "ClientDefine.h"

struct StartupArgs {
  bool bWriteUserType = false;  // a user type other than "NULL" was given
  std::string strUserType;
  std::string strUrl;           // empty when none, or "NULL"
  bool bHasSslFlag = false;
  int nSslDs = 0;
};

// Values are read only for one, two or three arguments after the program
// path; "NULL" in any letter case counts as empty.
StartupArgs ReadStartupArgs(int argc, char** argv);

// Writes [UserType] type into the given INI file when the arguments ask so.
void ApplyUserType(const StartupArgs& args, const std::string& strConfigFile);

// A later start hands its user type to the running client in the second
// argument of "Activate": empty when it brings none (none given, or
// "NULL"), else "type=" followed by the type, an empty type too. The older
// form, an empty second argument, thus still means "no type".
std::string ActivateTypeArgument(const StartupArgs& args);
// Reads that argument: true, with the type in strType, when it brings one.
bool ReadActivateTypeArgument(const char* pszArgument, std::string& strType);
// The third argument: when the later start's process began, in
// nanoseconds since boot (decimal, to the kernel's clock tick), so that the
// running client keeps the type of the start that came last, in whatever
// order their signals arrive (of two in the same tick, the one that
// arrives later). 0 when absent or unreadable.
std::string StartStampArgument();
unsigned long long ReadStartStampArgument(const char* pszArgument);

// The running client's answer to an "Activate" that came after its quit
// began: the error of this name. The later start then waits for the lock
// and starts as the client itself.
constexpr const char kActivateEndingError[] = CLIENT_DBUS_INTERFACE ".Ending";
// Its answer when the web process of the view asked to load the start's URL
// ended before that load began: the start ends 1 saying so.
constexpr const char kActivatePageEndedError[] = CLIENT_DBUS_INTERFACE ".PageEnded";
// The running client's word to a later start that its "Activate" is held
// until the user has answered what the client shows (the start-up check, a
// first start's box, the forced update, the exit prompt): a signal of this
// member, two string arguments, sent to that start alone: the first is
// kActivateHeldUntilEnd when every answer to what the client shows ends or
// restarts it (the first start's box, the forced update), kActivateHeldAtExit
// at the exit prompt, else empty; the
// second is empty. A later start of an earlier version takes no notice of
// it. The method return that says an "Activate" was carried out brings two
// booleans: whether a start that began later had overtaken its type, its
// URL (an earlier version's start reads neither).
constexpr const char kActivateHeldMember[] = "ActivateHeld";
constexpr const char kActivateHeldUntilEnd[] = "until-end";
// Its first argument while the exit prompt (or the download question after
// it) holds the "Activate" of a client that shows its page.
constexpr const char kActivateHeldAtExit[] = "at-exit";

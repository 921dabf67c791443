#pragma once
// What a later start says on standard error: each text names only what the
// start brought (nothing, a user type, a URL, both) and what will come of
// it from where the running client is.

#include <sys/types.h>

#include <string>

#include "StartupArgs.h"

// Why a later start's "Activate" is held, as the running client tells it
// (kActivateHeldMember).
enum class HeldAt {
  kNone,        // not held: the client has not answered at all
  kShowPage,    // until the client shows its page
  kUntilEnd,    // at a box whose every answer ends or restarts the client
  kExitPrompt,  // at the exit prompt (or the download question after it)
};

// Not handed over, and why: "网银客户端已在运行，但未能把本次启动的…交给它：why".
std::string NotHandedOverText(const StartupArgs& args, const std::string& strWhy);
// Past the bound, unanswered or held at held.
std::string UnansweredText(const StartupArgs& args, HeldAt held);
// Carried out, but a start that began later overtook its type, its URL or
// both; empty when neither.
std::string OvertakenText(bool bType, bool bUrl);
// The lock's holder runs on another session bus.
std::string OtherSessionText(const StartupArgs& args, pid_t pidHolder, const std::string& strBus);
// The start has no session bus (no address, no runtime bus): it reaches no
// client of this session.
std::string NoSessionBusText(const StartupArgs& args);
// The web process of the view asked to load the start's URL ended before
// that load began.
std::string PageEndedText(const StartupArgs& args);
// The lock's holder owns no bus name: an earlier version, sent the plain
// "Activate", which it does not answer.
std::string EarlierVersionText(const StartupArgs& args);

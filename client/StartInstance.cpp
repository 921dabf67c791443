#include "StartInstance.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "DBusSignal.h"
#include "LaterStartText.h"
#include "ProgramFolder.h"
#include "SessionBusOf.h"

InstanceStart TakeInstanceAndFolder(const std::string& strInstalled, const std::vector<std::string>& vecLockPaths,
                                    const std::function<void()>& onLocked) {
  InstanceStart start;
  if (!ChooseProgramFolder(strInstalled, start.strFolder, start.strError)) {
    start.strError = "程序文件夹：" + start.strError;
    return start;
  }
  start.lock = TakeSingleInstanceLocks(vecLockPaths, &start.strBlockedLock, &start.lockOwner);
  if (start.lock == LockResult::kAcquired && onLocked) onLocked();
  if (start.strFolder == strInstalled) return start;
  // Another start runs (or none may): the folder is its, and this start
  // writes nothing there.
  if (start.lock != LockResult::kAcquired) return start;
  if (!PrepareProgramFolder(start.strFolder, strInstalled, start.strError, &start.fdFolder, &start.vecNotices)) {
    start.strError = "程序文件夹：" + start.strError;
    start.lock = LockResult::kFailed;
    cleanup();
  }
  return start;
}

void ClaimClientBusName() {
  DBusError error;
  dbus_error_init(&error);
  // The shared connection: the main window's receiver takes it over, with
  // whatever came meanwhile.
  DBusConnection* pConnection = dbus_bus_get(DBUS_BUS_SESSION, &error);
  if (pConnection == nullptr) {
    dbus_error_free(&error);
    return;
  }
  // A client still ending lets the name go to this one at once; a later
  // start checks that the owner is the lock's holder.
  if (dbus_bus_request_name(pConnection, CLIENT_DBUS_NAME,
                            DBUS_NAME_FLAG_ALLOW_REPLACEMENT | DBUS_NAME_FLAG_REPLACE_EXISTING, &error) < 0) {
    fprintf(stderr, "D-Bus name %s: %s\n", CLIENT_DBUS_NAME, error.message != nullptr ? error.message : "");
    dbus_error_free(&error);
  }
  // The reference stays: the connection lives as long as the process.
}

int SayNotHandedOver(const StartupArgs& args, const std::string& strWhy) {
  fprintf(stderr, "%s\n", NotHandedOverText(args, strWhy).c_str());
  return 1;
}

namespace {

using Clock = std::chrono::steady_clock;

// A call to the bus daemon with one string argument; its reply or null.
DBusMessage* AskBus(DBusConnection* pConnection, const char* pszMethod, const char* pszArgument) {
  DBusMessage* pCall =
      dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, pszMethod);
  if (pCall == nullptr) return nullptr;
  dbus_message_append_args(pCall, DBUS_TYPE_STRING, &pszArgument, DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* pReply = dbus_connection_send_with_reply_and_block(pConnection, pCall, 5000, &error);
  dbus_message_unref(pCall);
  dbus_error_free(&error);
  return pReply;
}

// The owner of the client's bus name, empty when none.
std::string NameOwner(DBusConnection* pConnection) {
  std::string strOwner;
  if (DBusMessage* pReply = AskBus(pConnection, "GetNameOwner", CLIENT_DBUS_NAME)) {
    const char* pszOwner = nullptr;
    if (dbus_message_get_args(pReply, nullptr, DBUS_TYPE_STRING, &pszOwner, DBUS_TYPE_INVALID))
      strOwner = pszOwner;
    dbus_message_unref(pReply);
  }
  return strOwner;
}

// The unique name of the connection that owns the client's bus name, when
// that connection is the process pidHolder's; else empty.
std::string HolderReceiver(DBusConnection* pConnection, pid_t pidHolder) {
  const std::string strOwner = NameOwner(pConnection);
  if (strOwner.empty()) return strOwner;
  dbus_uint32_t nPid = 0;
  if (DBusMessage* pReply = AskBus(pConnection, "GetConnectionUnixProcessID", strOwner.c_str())) {
    if (!dbus_message_get_args(pReply, nullptr, DBUS_TYPE_UINT32, &nPid, DBUS_TYPE_INVALID)) nPid = 0;
    dbus_message_unref(pReply);
  }
  return static_cast<pid_t>(nPid) == pidHolder ? strOwner : std::string();
}

// "Activate" with the URL, the user type and the start's stamp, to
// pszDestination (null: to every receiver, as an earlier version expects,
// with the URL and an empty second argument only).
DBusMessage* NewActivate(const StartupArgs& args, const std::string& strStamp, const char* pszDestination) {
  DBusMessage* pSignal = dbus_message_new_signal(kDBusPath, kDBusInterface, "Activate");
  if (pSignal == nullptr) return nullptr;
  const std::string strType = pszDestination != nullptr ? ActivateTypeArgument(args) : std::string();
  const char* pszUrl = args.strUrl.c_str();
  const char* pszType = strType.c_str();
  const char* pszStamp = strStamp.c_str();
  const bool bBuilt =
      pszDestination != nullptr
          ? dbus_message_set_destination(pSignal, pszDestination) &&
                dbus_message_append_args(pSignal, DBUS_TYPE_STRING, &pszUrl, DBUS_TYPE_STRING, &pszType,
                                         DBUS_TYPE_STRING, &pszStamp, DBUS_TYPE_INVALID)
          : dbus_message_append_args(pSignal, DBUS_TYPE_STRING, &pszUrl, DBUS_TYPE_STRING, &pszType,
                                     DBUS_TYPE_INVALID);
  if (!bBuilt) {
    dbus_message_unref(pSignal);
    return nullptr;
  }
  dbus_message_set_no_reply(pSignal, pszDestination == nullptr);
  return pSignal;
}

// Whether pidHolder still holds the lock and has not begun to end.
bool HolderStaysOn(const std::vector<std::string>& vecLockPaths, pid_t pidHolder) {
  bool bEnding = false;
  return SingleInstanceHolder(vecLockPaths, &bEnding) == pidHolder && !bEnding;
}

// Notes the running client's word that the start's "Activate" is held
// (kActivateHeldMember) from the receiver it was sent to, and by what: until
// the page shows, a box whose every answer ends the client, the exit prompt.
struct HeldNotice {
  std::string strReceiver;
  HeldAt at = HeldAt::kNone;
};

DBusHandlerResult NoteHeld(DBusConnection*, DBusMessage* pMessage, void* pNotice) {
  auto* pHeld = static_cast<HeldNotice*>(pNotice);
  const char* pszSender = dbus_message_get_sender(pMessage);
  if (!dbus_message_is_signal(pMessage, kDBusInterface, kActivateHeldMember) || pszSender == nullptr ||
      pHeld->strReceiver != pszSender)
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const char* pszHow = "";
  if (!dbus_message_get_args(pMessage, nullptr, DBUS_TYPE_STRING, &pszHow, DBUS_TYPE_INVALID)) pszHow = "";
  pHeld->at = strcmp(pszHow, kActivateHeldUntilEnd) == 0 ? HeldAt::kUntilEnd
              : strcmp(pszHow, kActivateHeldAtExit) == 0 ? HeldAt::kExitPrompt
                                                         : HeldAt::kShowPage;
  return DBUS_HANDLER_RESULT_HANDLED;
}

// What a later start whose "Activate" was carried out says when a start
// that began later had overtaken its type or its URL (the reply's two
// booleans; an earlier version's client sends none).
void SayOvertaken(DBusMessage* pReply) {
  dbus_bool_t bType = FALSE, bUrl = FALSE;
  if (!dbus_message_get_args(pReply, nullptr, DBUS_TYPE_BOOLEAN, &bType, DBUS_TYPE_BOOLEAN, &bUrl,
                             DBUS_TYPE_INVALID) ||
      (!bType && !bUrl))
    return;
  fprintf(stderr, "%s\n", OvertakenText(bType, bUrl).c_str());
}

// How often a later start looks at the holder: while it waits for the
// receiver (briefly: the holder takes the name right after the lock), and
// while it waits for the answer, which may take the user's while.
constexpr int kPollMs = 20;
constexpr int kAnswerPollMs = 100;

}  // namespace

HandOverEnd HandOverToRunningClient(const StartupArgs& args, const std::vector<std::string>& vecLockPaths,
                                    Clock::time_point deadline, pid_t* pHolder) {
  const std::string strStamp = StartStampArgument();
  const Clock::time_point olderBound =
      std::min(deadline, Clock::now() + std::chrono::milliseconds(kOlderClientBoundMs));
  *pHolder = 0;
  auto refuse = [&args](const std::string& strWhy) {
    SayNotHandedOver(args, strWhy);
    return HandOverEnd::kRefused;
  };
  // With no address and no runtime bus libdbus would start a bus of its
  // own, on which no client of this session runs: none is started.
  const std::string strOwnBus = OwnSessionBusAddress();
  if (strOwnBus.empty()) {
    fprintf(stderr, "%s\n", NoSessionBusText(args).c_str());
    return HandOverEnd::kRefused;
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* pConnection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (pConnection == nullptr) {
    const std::string strWhy =
        std::string("no session bus: ") + (error.message != nullptr ? error.message : "");
    dbus_error_free(&error);
    return refuse(strWhy);
  }
  dbus_connection_set_exit_on_disconnect(pConnection, FALSE);
  auto done = [pConnection] {
    dbus_connection_close(pConnection);
    dbus_connection_unref(pConnection);
  };
  // The holder owns the name right after the lock; one that ends, or lets
  // the lock go, is waited for by the caller. A holder started on another
  // session bus (another desktop session of the user) is told by what it
  // runs on, at once: nothing of this start would ever reach it.
  pid_t pidMatched = 0;
  std::string strReceiver;
  for (;;) {
    bool bEnding = false;
    *pHolder = SingleInstanceHolder(vecLockPaths, &bEnding);
    if (*pHolder <= 0 || bEnding) {
      done();
      return HandOverEnd::kEnding;
    }
    if (*pHolder != pidMatched) {
      pidMatched = *pHolder;
      std::string strHolderBus;
      if (MatchSessionBus(*pHolder, pConnection, strOwnBus, &strHolderBus) == BusMatch::kOther) {
        done();
        fprintf(stderr, "%s\n", OtherSessionText(args, *pHolder, strHolderBus).c_str());
        return HandOverEnd::kRefused;
      }
    }
    strReceiver = HolderReceiver(pConnection, *pHolder);
    if (!strReceiver.empty()) break;
    if (!dbus_connection_get_is_connected(pConnection)) {
      done();
      return refuse("lost the session bus");
    }
    if (Clock::now() >= olderBound) {
      // An earlier version's client on this bus: it takes the plain
      // "Activate" from any sender and answers none, so nothing tells that
      // it was carried out.
      DBusMessage* pSignal = NewActivate(args, strStamp, nullptr);
      const bool bSent = pSignal != nullptr && dbus_connection_send(pConnection, pSignal, nullptr);
      if (pSignal != nullptr) dbus_message_unref(pSignal);
      dbus_connection_flush(pConnection);
      done();
      if (!bSent) return refuse("out of memory");
      fprintf(stderr, "%s\n", EarlierVersionText(args).c_str());
      return HandOverEnd::kRefused;
    }
    usleep(kPollMs * 1000);
  }
  // Sent once: a receiver that does not answer in time may still carry it
  // out, so it is never sent again. The bus answers nothing for a signal
  // whose receiver goes away: the holder's lock is watched meanwhile (let
  // go, or marked ending once its quit began).
  HeldNotice held{strReceiver};
  dbus_connection_add_filter(pConnection, NoteHeld, &held, nullptr);
  DBusMessage* pSignal = NewActivate(args, strStamp, strReceiver.c_str());
  DBusPendingCall* pPending = nullptr;
  if (pSignal == nullptr ||
      !dbus_connection_send_with_reply(pConnection, pSignal, &pPending, DBUS_TIMEOUT_INFINITE) ||
      pPending == nullptr) {
    if (pSignal != nullptr) dbus_message_unref(pSignal);
    done();
    return refuse("out of memory");
  }
  dbus_message_unref(pSignal);
  HandOverEnd end = HandOverEnd::kRefused;
  std::string strWhy;
  bool bPastBound = false;
  bool bPageEnded = false;
  for (;;) {
    dbus_connection_read_write_dispatch(pConnection, kAnswerPollMs);
    if (dbus_pending_call_get_completed(pPending)) {
      DBusMessage* pReply = dbus_pending_call_steal_reply(pPending);
      if (pReply != nullptr && dbus_message_get_type(pReply) == DBUS_MESSAGE_TYPE_METHOD_RETURN) {
        end = HandOverEnd::kCarriedOut;
        SayOvertaken(pReply);
      } else if (pReply != nullptr && dbus_message_is_error(pReply, kActivateEndingError)) {
        end = HandOverEnd::kEnding;
      } else if (pReply != nullptr && dbus_message_is_error(pReply, kActivatePageEndedError)) {
        bPageEnded = true;
      } else {
        DBusError replyError;
        dbus_error_init(&replyError);
        if (pReply != nullptr) dbus_set_error_from_message(&replyError, pReply);
        strWhy = replyError.message != nullptr ? replyError.message : "no answer";
        dbus_error_free(&replyError);
      }
      if (pReply != nullptr) dbus_message_unref(pReply);
      break;
    }
    if (!HolderStaysOn(vecLockPaths, *pHolder)) {
      end = HandOverEnd::kEnding;
      break;
    }
    if (!dbus_connection_get_is_connected(pConnection)) {
      strWhy = "lost the session bus";
      break;
    }
    if (Clock::now() >= deadline) {
      strWhy = "no answer within its bound";
      bPastBound = true;
      break;
    }
  }
  dbus_pending_call_cancel(pPending);
  dbus_pending_call_unref(pPending);
  dbus_connection_remove_filter(pConnection, NoteHeld, &held);
  done();
  if (bPageEnded) {
    fprintf(stderr, "%s\n", PageEndedText(args).c_str());
    return HandOverEnd::kRefused;
  }
  if (end == HandOverEnd::kRefused && bPastBound) {
    // The client keeps the "Activate" it got: what it brings may be carried
    // out all the same once it answers.
    fprintf(stderr, "%s\n", UnansweredText(args, held.at).c_str());
    return HandOverEnd::kRefused;
  }
  return end == HandOverEnd::kRefused ? refuse(strWhy) : end;
}

bool WaitForEndingClient(const std::vector<std::string>& vecLockPaths, pid_t pidEnding,
                         Clock::time_point deadline) {
  while (pidEnding > 0 && SingleInstanceHolder(vecLockPaths) == pidEnding) {
    if (Clock::now() >= deadline) return false;
    usleep(kPollMs * 1000);
  }
  return true;
}

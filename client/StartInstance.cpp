#include "StartInstance.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "DBusSignal.h"
#include "ProgramFolder.h"

InstanceStart TakeInstanceAndFolder(const std::string& strInstalled, const std::vector<std::string>& vecLockPaths) {
  InstanceStart start;
  if (!ChooseProgramFolder(strInstalled, start.strFolder, start.strError)) {
    start.strError = "program folder: " + start.strError;
    return start;
  }
  start.lock = TakeSingleInstanceLocks(vecLockPaths, &start.strBlockedLock, &start.lockOwner);
  if (start.strFolder == strInstalled) return start;
  // Another start runs (or none may): the folder is its, and this start
  // writes nothing there.
  if (start.lock != LockResult::kAcquired) return start;
  if (!PrepareProgramFolder(start.strFolder, strInstalled, start.strError, &start.fdFolder, &start.vecNotices)) {
    start.strError = "program folder: " + start.strError;
    start.lock = LockResult::kFailed;
    cleanup();
  }
  return start;
}

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return nLeft > 0 ? static_cast<int>(nLeft) : 0;
}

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

// The unique name of the connection that owns the client's bus name, when
// that connection is the process pidHolder's; else empty.
std::string HolderReceiver(DBusConnection* pConnection, pid_t pidHolder) {
  std::string strOwner;
  if (DBusMessage* pReply = AskBus(pConnection, "GetNameOwner", CLIENT_DBUS_NAME)) {
    const char* pszOwner = nullptr;
    if (dbus_message_get_args(pReply, nullptr, DBUS_TYPE_STRING, &pszOwner, DBUS_TYPE_INVALID))
      strOwner = pszOwner;
    dbus_message_unref(pReply);
  }
  if (strOwner.empty()) return strOwner;
  dbus_uint32_t nPid = 0;
  if (DBusMessage* pReply = AskBus(pConnection, "GetConnectionUnixProcessID", strOwner.c_str())) {
    if (!dbus_message_get_args(pReply, nullptr, DBUS_TYPE_UINT32, &nPid, DBUS_TYPE_INVALID)) nPid = 0;
    dbus_message_unref(pReply);
  }
  return static_cast<pid_t>(nPid) == pidHolder ? strOwner : std::string();
}

// Sends "Activate" to the receiver strReceiver once and waits up to nWaitMs
// for its answer; empty when it was carried out, else why not.
std::string SendActivate(DBusConnection* pConnection, const std::string& strReceiver, const StartupArgs& args,
                         const std::string& strStamp, int nWaitMs) {
  DBusMessage* pSignal = dbus_message_new_signal(kDBusPath, kDBusInterface, "Activate");
  if (pSignal == nullptr) return "out of memory";
  const std::string strType = ActivateTypeArgument(args);
  const char* pszUrl = args.strUrl.c_str();
  const char* pszType = strType.c_str();
  const char* pszStamp = strStamp.c_str();
  std::string strWhy;
  if (!dbus_message_set_destination(pSignal, strReceiver.c_str()) ||
      !dbus_message_append_args(pSignal, DBUS_TYPE_STRING, &pszUrl, DBUS_TYPE_STRING, &pszType,
                                DBUS_TYPE_STRING, &pszStamp, DBUS_TYPE_INVALID)) {
    dbus_message_unref(pSignal);
    return "out of memory";
  }
  dbus_message_set_no_reply(pSignal, FALSE);
  DBusError error;
  dbus_error_init(&error);
  DBusMessage* pReply = dbus_connection_send_with_reply_and_block(pConnection, pSignal, nWaitMs, &error);
  dbus_message_unref(pSignal);
  if (pReply == nullptr) {
    strWhy = error.message != nullptr ? error.message : "no answer";
    dbus_error_free(&error);
    return strWhy;
  }
  dbus_message_unref(pReply);
  return strWhy;
}

}  // namespace

int HandOverToRunningClient(const StartupArgs& args, const std::vector<std::string>& vecLockPaths, int nBoundMs) {
  const std::string strStamp = StartStampArgument();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nBoundMs);
  auto fail = [](const std::string& strWhy) {
    fprintf(stderr, "网银客户端已在运行，但未能把本次启动的用户类型和网址交给它：%s\n", strWhy.c_str());
    return 1;
  };
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* pConnection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (pConnection == nullptr) {
    const std::string strWhy =
        std::string("no session bus: ") + (error.message != nullptr ? error.message : "");
    dbus_error_free(&error);
    return fail(strWhy);
  }
  dbus_connection_set_exit_on_disconnect(pConnection, FALSE);
  // The running client's receiver comes up once its folder is ready: until
  // then the bus name is nobody's, or a client's that has let the lock go.
  // A lock that nobody holds any more: the running client has ended.
  std::string strReceiver;
  bool bEnded = false;
  for (;;) {
    const pid_t pidHolder = SingleInstanceHolder(vecLockPaths);
    bEnded = pidHolder <= 0;
    if (!bEnded) strReceiver = HolderReceiver(pConnection, pidHolder);
    if (bEnded || !strReceiver.empty() || RemainingMs(deadline) == 0 ||
        !dbus_connection_get_is_connected(pConnection))
      break;
    usleep(50 * 1000);
  }
  std::string strWhy;
  if (bEnded) {
    strWhy = "it has ended";
  } else if (strReceiver.empty()) {
    strWhy = "its receiver did not come up within " + std::to_string(nBoundMs / 1000) + " s";
  } else {
    // Sent once: a receiver that does not answer in time may still carry it
    // out, so it is never sent again.
    strWhy = SendActivate(pConnection, strReceiver, args, strStamp, std::max(RemainingMs(deadline), 1000));
  }
  dbus_connection_close(pConnection);
  dbus_connection_unref(pConnection);
  return strWhy.empty() ? 0 : fail(strWhy);
}

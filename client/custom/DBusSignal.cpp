/*
 * Sends a D-Bus signal with two string arguments on the session bus, either without waiting or
 * waiting for a reply. The waiting form pumps the connection in short steps, so that it can give
 * up early once BrowserProcessGone() reports true. Both use the shared connection of dbus_bus_get,
 * which is released by unref and must not be closed here.
 */
#include "DBusSignal.h"

#include <dbus/dbus.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "BrowserProcess.h"

namespace {

// The monotonic clock keeps deadlines right when the system time is changed. 5 s and 250000000 ns
// give 5250.
int64_t NowMs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

bool SendMessageToDBus(const char* msg, const char* param1, const char* param2) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* pConnection = dbus_bus_get(DBUS_BUS_SESSION, &error);
  if (pConnection == nullptr) {
    printf("Failed to connect to the D-Bus session bus: %s\n", error.message ? error.message : "");
    dbus_error_free(&error);
    return false;
  }
  DBusMessage* pMessage = dbus_message_new_signal(kDBusPath, kDBusInterface, msg);
  if (pMessage == nullptr) {
    printf("Failed to create D-Bus message.\n");
    dbus_connection_unref(pConnection);
    return false;
  }
  // libdbus takes the address of each string pointer, and the strings must be non-null UTF-8. If
  // appending fails, nothing is sent.
  bool bSent = dbus_message_append_args(pMessage, DBUS_TYPE_STRING, &param1, DBUS_TYPE_STRING, &param2,
                                        DBUS_TYPE_INVALID) &&
               dbus_connection_send(pConnection, pMessage, nullptr);
  // dbus_connection_send only queues the message; the flush blocks until the queue is written. A
  // connection lost meanwhile ends the flush too, hence the check after it. True does not mean
  // that anybody received the signal.
  dbus_connection_flush(pConnection);
  bSent = bSent && dbus_connection_get_is_connected(pConnection);
  dbus_message_unref(pMessage);
  dbus_connection_unref(pConnection);
  return bSent;
}

// Returns 0 with the reply in strReply, -1 without a bus, -2 when sending fails or no usable
// answer comes, -3 when the reply does not start with a string, -4 when the answering process is
// gone. strReply is changed only on 0.
int SendMessageToDBusBlock(const char* msg, int nTimeMs, std::string& strReply, const char* param1,
                           const char* param2) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* pConnection = dbus_bus_get(DBUS_BUS_SESSION, &error);
  if (pConnection == nullptr) {
    fprintf(stderr, "Connection error: %s\n", error.message ? error.message : "");
    dbus_error_free(&error);
    return -1;
  }
  DBusMessage* pMessage = dbus_message_new_signal(kDBusPath, kDBusInterface, msg);
  if (pMessage == nullptr ||
      !dbus_message_append_args(pMessage, DBUS_TYPE_STRING, &param1, DBUS_TYPE_STRING, &param2,
                                DBUS_TYPE_INVALID)) {
    fprintf(stderr, "Method call error: %s\n", "out of memory");
    if (pMessage != nullptr) dbus_message_unref(pMessage);
    dbus_connection_unref(pConnection);
    return -2;
  }
  // The wait goes in steps: a signal has no destination, so the bus tells
  // nobody when the process that would answer it has ended (before the
  // send, too: the first step looks).
  DBusPendingCall* pPending = nullptr;
  DBusMessage* pReply = nullptr;
  bool bBrowserGone = false;
  // libdbus can return true and still leave pPending null when the connection is already closed.
  if (dbus_connection_send_with_reply(pConnection, pMessage, &pPending, nTimeMs) && pPending != nullptr) {
    const int64_t nDeadline = NowMs() + nTimeMs;
    while (!dbus_pending_call_get_completed(pPending)) {
      const int64_t nLeft = nDeadline - NowMs();
      if (nLeft <= 0) break;
      if (BrowserProcessGone()) {
        bBrowserGone = true;
        break;
      }
      // Reading and dispatching here is what completes the pending call. The wait is the smaller
      // of the time left and kBrowserCheckMs, so the deadline is not overrun by a whole step.
      // False means the connection was lost.
      if (!dbus_connection_read_write_dispatch(pConnection,
                                               static_cast<int>(std::min<int64_t>(nLeft, kBrowserCheckMs))))
        break;
    }
    // The loop ends in several ways, so completion is asked again. Stealing makes the reply ours
    // to unref; cancelling makes libdbus ignore a late one.
    if (dbus_pending_call_get_completed(pPending)) {
      pReply = dbus_pending_call_steal_reply(pPending);
    } else {
      dbus_pending_call_cancel(pPending);
    }
    dbus_pending_call_unref(pPending);
  }
  int nResult = 0;
  // An error reply, libdbus's own timeout included, is moved into error and dropped, so that it
  // takes the same -2 path as no reply.
  if (pReply != nullptr && dbus_message_get_type(pReply) == DBUS_MESSAGE_TYPE_ERROR) {
    dbus_set_error_from_message(&error, pReply);
    dbus_message_unref(pReply);
    pReply = nullptr;
  }
  // Tested first, because pReply is null in this case as well and would give -2.
  if (bBrowserGone) {
    fprintf(stderr, "Method call error: the process that would answer is gone\n");
    nResult = -4;
  } else if (pReply == nullptr) {
    fprintf(stderr, "Method call error: %s\n", error.message ? error.message : "no reply in time");
    dbus_error_free(&error);
    nResult = -2;
  } else {
    const char* pszReply = nullptr;
    if (dbus_message_get_args(pReply, &error, DBUS_TYPE_STRING, &pszReply, DBUS_TYPE_INVALID)) {
      // pszReply points into pReply, so the text is copied before the message is released.
      strReply = pszReply;
      printf("Server received response: %s\n", pszReply);
    } else {
      fprintf(stderr, "Failed to parse reply\n");
      dbus_error_free(&error);
      nResult = -3;
    }
    dbus_message_unref(pReply);
  }
  dbus_message_unref(pMessage);
  dbus_connection_unref(pConnection);
  return nResult;
}

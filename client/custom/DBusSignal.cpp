#include "DBusSignal.h"

#include <dbus/dbus.h>

#include <cstdio>
#include <string>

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
  bool bSent = dbus_message_append_args(pMessage, DBUS_TYPE_STRING, &param1, DBUS_TYPE_STRING, &param2,
                                        DBUS_TYPE_INVALID) &&
               dbus_connection_send(pConnection, pMessage, nullptr);
  dbus_connection_flush(pConnection);
  bSent = bSent && dbus_connection_get_is_connected(pConnection);
  dbus_message_unref(pMessage);
  dbus_connection_unref(pConnection);
  return bSent;
}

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
  int nResult = 0;
  DBusMessage* pReply =
      dbus_connection_send_with_reply_and_block(pConnection, pMessage, nTimeMs, &error);
  if (pReply == nullptr) {
    fprintf(stderr, "Method call error: %s\n", error.message ? error.message : "");
    dbus_error_free(&error);
    nResult = -2;
  } else {
    const char* pszReply = nullptr;
    if (dbus_message_get_args(pReply, &error, DBUS_TYPE_STRING, &pszReply, DBUS_TYPE_INVALID)) {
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

#include "DBusSignal.h"

#include <dbus/dbus.h>

#include <cstdio>

void SendMessageToDBus(const char* msg, const char* param1, const char* param2) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* pConnection = dbus_bus_get(DBUS_BUS_SESSION, &error);
  if (pConnection == nullptr) {
    printf("Failed to connect to the D-Bus session bus: %s\n", error.message ? error.message : "");
    dbus_error_free(&error);
    return;
  }
  DBusMessage* pMessage = dbus_message_new_signal(kDBusPath, kDBusInterface, msg);
  if (pMessage == nullptr) {
    printf("Failed to create D-Bus message.\n");
    dbus_connection_unref(pConnection);
    return;
  }
  dbus_message_append_args(pMessage, DBUS_TYPE_STRING, &param1, DBUS_TYPE_STRING, &param2, DBUS_TYPE_INVALID);
  dbus_connection_send(pConnection, pMessage, nullptr);
  dbus_connection_flush(pConnection);
  dbus_message_unref(pMessage);
  dbus_connection_unref(pConnection);
}

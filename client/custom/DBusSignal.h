#pragma once
// Sender of the client's D-Bus signals on the session bus: path
// CLIENT_DBUS_PATH, interface CLIENT_DBUS_INTERFACE, body "ss", no
// destination.

#include "ClientDefine.h"

constexpr const char* kDBusPath = CLIENT_DBUS_PATH;
constexpr const char* kDBusInterface = CLIENT_DBUS_INTERFACE;

// Sends the signal and flushes it to the bus before returning.
void SendMessageToDBus(const char* msg, const char* param1, const char* param2);

#pragma once
// Sender of the client's D-Bus signals on the session bus: path
// CLIENT_DBUS_PATH, interface CLIENT_DBUS_INTERFACE, body "ss", no
// destination.

#include <string>

#include "ClientDefine.h"

constexpr const char* kDBusPath = CLIENT_DBUS_PATH;
constexpr const char* kDBusInterface = CLIENT_DBUS_INTERFACE;

// Sends the signal and flushes it to the bus before returning; false when
// it did not reach the bus (no session bus, say).
bool SendMessageToDBus(const char* msg, const char* param1, const char* param2);

// Sends the signal and waits up to nTimeMs for a method return to it with
// one string. 0 the reply is in strReply; -1 no session bus; -2 sending
// failed, no reply in time or an error reply; -3 the reply holds no string;
// -4 the browser process this web process serves is gone, before the send
// or during the wait (BrowserProcess.h): nobody answers a signal of a
// process that has ended.
// strReply changes only for 0.
int SendMessageToDBusBlock(const char* msg, int nTimeMs, std::string& strReply, const char* param1,
                           const char* param2);

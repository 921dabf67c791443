#pragma once
// Which session bus a process of the user runs on, read from what it was
// started with (/proc/PID/environ), so that a later start tells at once a
// client of another desktop session (another login, a remote desktop) of
// the same user from one on its own bus.

#include <dbus/dbus.h>
#include <sys/types.h>

#include <string>

enum class BusMatch {
  kSame,     // pid runs on pConnection's bus
  kOther,    // pid runs on another bus
  kUnknown,  // pid's bus cannot be told (its environment unreadable, no address in it)
};

// The session bus address pid was started with: DBUS_SESSION_BUS_ADDRESS,
// else the runtime folder's "bus" socket when one is there, as libdbus
// takes it; empty when neither can be read.
std::string SessionBusAddressOf(pid_t pid);

// Whether pid runs on the bus pConnection (this process's session bus,
// whose address is strOwnAddress) is connected to: the same address, the
// same bus id (guid) or the same socket (a path's file, an abstract name).
// An empty strOwnAddress leaves pConnection's bus id to decide.
BusMatch MatchSessionBus(pid_t pid, DBusConnection* pConnection, const std::string& strOwnAddress,
                         std::string* pStrHolderAddress);

// This process's own session bus address, found the same way.
std::string OwnSessionBusAddress();

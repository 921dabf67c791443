#pragma once
// Sender of the client's D-Bus signals on the session bus: path
// "/com/vomu/MRV0022", interface "com.vomu.MRV0022", body "ss", no
// destination.

constexpr const char* kDBusPath = "/com/vomu/MRV0022";
constexpr const char* kDBusInterface = "com.vomu.MRV0022";

// Sends the signal and flushes it to the bus before returning.
void SendMessageToDBus(const char* msg, const char* param1, const char* param2);

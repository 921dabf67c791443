#include "UKeyDevice.h"

// Every key this library opens is a bank key. The bank key device class is
// not built yet: until it is, no device can be made.
UKeyDevice* UKeyDevice::createInstance(const DeviceDescription&) { return nullptr; }

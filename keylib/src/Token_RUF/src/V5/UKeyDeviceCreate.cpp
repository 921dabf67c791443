#include "UKeyDeviceV5.h"

// Every key this library opens is a bank key.
UKeyDevice* UKeyDevice::createInstance(const DeviceDescription& description) { return new UKeyDeviceV5(description); }

#ifndef TUVK_TEST_TESTDEVICE_H
#define TUVK_TEST_TESTDEVICE_H

// A device of the device model base with nothing on a key: it makes the
// software session objects and can be given a connection.

#include "DeviceHandle.h"
#include "HashObject.h"
#include "SymmObject.h"
#include "UKeyDevice.h"

class TestDevice : public UKeyDevice {
 public:
  explicit TestDevice(int kind = 1) : UKeyDevice(DeviceDescription(ByteArray("/dev/sg9"), 1, ByteArray()), kind) {}

  // Sessions run while the device holds a connection (shared, not owned).
  void attach(const DeviceHandle& handle) { deviceHandle_ = handle; }
  std::size_t objectCount() const { return objects_.size(); }

  SecureObject* createSoInstance(int, int) override { return nullptr; }
  SecureObject* createSoInstance(int kind, int id, SecureObjectInfo info) override {
    if (kind == OBJECT_TYPE_SYMMETRIC) return SymmObject::createObject(this, id, info);
    if (kind == OBJECT_TYPE_HASH) return HashObject::createObject(this, id, info);
    return nullptr;
  }
};

#endif

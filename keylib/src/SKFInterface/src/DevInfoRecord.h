#ifndef TUVK_DEVINFORECORD_H
#define TUVK_DEVINFORECORD_H

#include "DeviceRecords.h"
#include "skf.h"

// Fills the interface's device record from what the key reports. The first
// 17 bytes of Reserved carry the product text; the rest of Reserved is left
// as the caller had it.
void FillDevInfo(const DeviceInfo& source, DEVINFO* record);

#endif

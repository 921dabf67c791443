/*
 * Fills the interface's device record, mostly with fixed values; only the serial number and the
 * free space come from the key's report. Text fields go through setText, which clears a field and
 * then copies no more than it holds.
 */
#include "DevInfoRecord.h"

#include <cstring>

namespace {

template <size_t N>
void setText(CHAR (&field)[N], const char* text, size_t length) {
  std::memset(field, 0, N);
  // A text of N bytes or more is cut to N and leaves no closing NUL in the field.
  std::memcpy(field, text, length < N ? length : N);
}

template <size_t N>
void setText(CHAR (&field)[N], const char* text) {
  setText(field, text, std::strlen(text));
}

}  // namespace

void FillDevInfo(const DeviceInfo& source, DEVINFO* record) {
  static const char kProductText[] = "TUVK_UKEY|1.0.0.1";
  record->Version.major = 1;
  record->Version.minor = 0;
  setText(record->Manufacturer, "TUVK");
  setText(record->Issuer, "TUVK USBKEY");
  setText(record->Label, "TUVK_UKEY");
  // The length is passed along because the serial number is a byte array, which strlen could not
  // measure reliably.
  setText(record->SerialNumber, reinterpret_cast<const char*>(source.serialNumber.data()),
          source.serialNumber.length());
  record->HWVersion.major = 1;
  record->HWVersion.minor = 0;
  record->FirmwareVersion.major = 1;
  record->FirmwareVersion.minor = 0;
  record->AlgSymCap = 0x00000102;
  record->AlgAsymCap = 0x00020400;
  record->AlgHashCap = 0x00000001;
  record->DevAuthAlgId = 0x00000101;
  record->TotalSpace = 1024;
  record->FreeSpace = static_cast<ULONG>(source.freeSpace);
  record->MaxECCBufferSize = 64;
  record->MaxBufferSize = 2048;
  std::memcpy(record->Reserved, kProductText, sizeof kProductText - 1);
}

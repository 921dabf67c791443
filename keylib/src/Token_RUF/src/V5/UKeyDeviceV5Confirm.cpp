/*
 * Starts a signature that the user must approve at the key's button, and polls about every 100 ms
 * until the key stops answering "wait". The signature arrives through confirmedAnswer_, which the
 * static getUserOperator fills on the last poll; a refusal arrives through lastError_. So the
 * result can be fetched only after waitForConfirmation returned UKEY_OK.
 */
#include <chrono>
#include <thread>

#include "AsymmObjectV5.h"
#include "KeyShm.h"
#include "TUVK_FileLock.h"
#include "UKeyDeviceV5.h"
#include "UtilForUI.h"

// Confirmed signing: the key shows the data and signs once the user pressed
// its button; the pop-up shows the same data from the display record.

UKeyError UKeyDeviceV5::waitForConfirmation() {
  UtilForUI ui;
  bool link = directLink();
  const int shown = ui.showTipsForLcdSignature(link);
  if (shown != 0) return shown;
  int step;
  while ((step = getUserOperator(this)) == UKEY_WAIT_BUTTON)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ui.closeTipsForLcdSignature(link);
  return step == UKEY_OK ? UKeyError(UKEY_OK) : lastError_;
}

UKeyError UKeyDeviceV5::lcdSignature(Handle object, int algorithm, const ByteArray& data, ByteArray& out,
                                     UKeyPin& pin) {
  out.clear();
  LockGuard lock;
  if (!connected()) return UKEY_BAD_HANDLE;
  AsymmObjectV5* pair = nullptr;
  UKeyError rc = keyPairAt(object, UKEY_BAD_DATA, pair);
  if (rc != UKEY_OK) return rc;
  DeviceInfo info;
  int display = 0;
  // Byte 7 is the eighth, hence the test for more than 7. A shorter version or a failed read
  // leaves 0 and doesn't stop the signature.
  if (getDeviceInfo_inner(info) == UKEY_OK && info.version.length() > 7) display = info.version.data()[7];
  rc = getUserPinAndVerify(pin);
  if (rc != UKEY_OK) return rc;

  writeShm(data);
  rc = pair->lcdSignature(algorithm, data, out, display);
  // Any other code, success included, ends here without a pop-up.
  if (rc != UKEY_WAIT_BUTTON) return rc;

  rc = waitForConfirmation();
  if (rc != UKEY_OK) return rc;
  out = confirmedAnswer_.toByteArray();
  confirmedAnswer_.clear();
  return UKEY_OK;
}

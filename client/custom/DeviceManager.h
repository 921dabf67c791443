// CDeviceManager: the USB-key models the bank list names, the keys of those
// models that are plugged in, and a wait for a key being plugged in or
// pulled out (libudev).
#ifndef CLIENT_DEVICE_MANAGER_H
#define CLIENT_DEVICE_MANAGER_H

#include <libudev.h>

#include <mutex>
#include <vector>

#include "BankList.h"

// One known key model; the texts belong to the manager's bank copy and stay
// valid while that copy is not changed.
struct UKEYINFO {
  const char* pszUKEYType;  // Product of the USBKey entry
  const char* pszVID;
  const char* pszPID;
};

// One inserted key, copied as a plain record.
struct DEV_MSG {
  char zsDevPath[256];  // device node
  char szKeyType[11];   // Product, cut to 10 characters
  char szVid[9];
  char szPid[9];
};
static_assert(sizeof(DEV_MSG) == 285, "DEV_MSG is a plain 285-byte record");

class CDeviceManager {
 public:
  // Answers of WaitKeyEvent.
  enum { kEventNone = 0, kEventPlugged = 1, kEventPulled = 2, kEventQuit = 3 };

  CDeviceManager();
  ~CDeviceManager();
  CDeviceManager(const CDeviceManager&) = delete;
  CDeviceManager& operator=(const CDeviceManager&) = delete;

  // One known model per USBKey entry of m_Bank (filled by the caller first).
  bool InitializeUKEYInfo();
  // Rebuilds the inserted-key list from the devices present.
  bool GetKeyList();
  // GetKeyList, then the list into vecKeys; the number of keys.
  int GetValidKeyEx(std::vector<DEV_MSG>& vecKeys);
  // Blocks for one plug event or QuitListen: kEventPlugged with the key in
  // msg, kEventPulled with its list entry, kEventQuit, or kEventNone.
  int WaitKeyEvent(DEV_MSG& msg);
  // Wakes a WaitKeyEvent in progress; does nothing when none runs.
  void QuitListen();

  // A stand-alone watch loop (thread function; argument the manager): its
  // own udev context and monitor keep the inserted-key list current through
  // handle_device until QuitListen. It takes the wake-up pipe that
  // WaitKeyEvent uses, so the two never run at once.
  static void* DeviceThread(void* pThis);
  // Applies one device event to the inserted-key list: a known key plugged
  // in with a device node is listed, a device node pulled out is not any
  // more.
  void handle_device(struct udev_device* pDevice);

  void AddTokenName(const DEV_MSG& msg);
  void DeleteTokenName(const DEV_MSG& msg);
  bool IsTokennameExisted(const DEV_MSG& msg);
  int GetInUkeySize();

  CBank m_Bank;
  // The wake-up pipe: made once by the constructor and closed by the
  // destructor, so that QuitListen never writes into a closed descriptor or
  // one reused by another file.
  int m_pipefd[2] = {-1, -1};
  std::vector<DEV_MSG> m_vecInsertUkey;
  std::vector<UKEYINFO> m_vecUkeyInfo;
  struct udev* m_pudev = nullptr;
  struct udev_monitor* m_pmonitor = nullptr;
  std::mutex m_MutexInsertUkey;
  std::mutex m_MutexUkeyInfo;

 private:
  // Fills msg for a device whose upper-cased ids match a known model.
  bool MatchKnownModel(const char* pszNode, const char* pszVendor, const char* pszProduct, DEV_MSG& msg);
  int ReceiveDeviceEvent(DEV_MSG& msg);
  int ReadQuitRequest();
  void DrainWakeUps();
  void SetWaiting(bool bWaiting);
  // Polls the wake-up pipe and the monitor's descriptor (nMonitorFd, -1 for
  // none) without time limit; false when the poll fails or has nothing to
  // watch. The answers say which is readable.
  bool PollWakeUpOrDevice(int nMonitorFd, bool& bWakeUp, bool& bDevice);

  std::mutex m_MutexWait;  // guards m_bWaiting
  bool m_bWaiting = false;
};

#endif

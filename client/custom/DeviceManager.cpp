/*
 * Tracks which plugged-in USB devices match the bank list's key models. InitializeUKEYInfo must
 * fill the model table first, because scans and plug events both go through MatchKnownModel, which
 * finds nothing in an empty table. GetKeyList rebuilds the inserted-key list from a udev scan;
 * WaitKeyEvent reports one event and leaves that list alone, while DeviceThread loops and applies
 * events to it. QuitListen ends either wait through a pipe polled beside the udev monitor. The
 * model table, the key list and the waiting flag each have their own mutex.
 */
#include "DeviceManager.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kQuitListen[] = "quitlisten";

std::string Upper(const char* pszText) {
  std::string strText(pszText);
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : strText) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return strText;
}

template <size_t N>
void CopyCut(const char* pszText, char (&szField)[N]) {
  // snprintf cuts and still terminates, so an 11-byte field holds at most 10 characters; null
  // becomes an empty text.
  snprintf(szField, N, "%s", pszText != nullptr ? pszText : "");
}

}  // namespace

CDeviceManager::CDeviceManager() {
  // O_NONBLOCK lets DrainWakeUps stop at an empty pipe instead of hanging there. -1 in both ends
  // marks a missing pipe.
  if (pipe2(m_pipefd, O_CLOEXEC | O_NONBLOCK) != 0) m_pipefd[0] = m_pipefd[1] = -1;
  m_pudev = udev_new();
  if (m_pudev == nullptr) {
    fprintf(stderr, "Failed to create udev context\n");
    return;
  }
  m_pmonitor = udev_monitor_new_from_netlink(m_pudev, "udev");
  if (m_pmonitor == nullptr) return;
  udev_monitor_filter_add_match_subsystem_devtype(m_pmonitor, "usb", nullptr);
  udev_monitor_enable_receiving(m_pmonitor);
}

// A wait must have ended before this runs, since it polls the descriptors closed here.
CDeviceManager::~CDeviceManager() {
  if (m_pmonitor != nullptr) udev_monitor_unref(m_pmonitor);
  if (m_pudev != nullptr) udev_unref(m_pudev);
  for (int& fd : m_pipefd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

bool CDeviceManager::InitializeUKEYInfo() {
  std::lock_guard<std::mutex> lock(m_MutexUkeyInfo);
  for (const CUSBKey& key : m_Bank.m_vectorUSBkey) {
    // Stores pointers into m_Bank's strings, not copies, so the bank entries must be complete
    // before this call.
    m_vecUkeyInfo.push_back({key.m_strProduct.c_str(), key.m_strVID.c_str(), key.m_strPID.c_str()});
  }
  printf("InitializeUKEYInfo:初始化成功：%d\n", static_cast<int>(m_vecUkeyInfo.size()));
  fflush(stdout);
  return true;
}

bool CDeviceManager::MatchKnownModel(const char* pszNode, const char* pszVendor, const char* pszProduct,
                                     DEV_MSG& msg) {
  // strProduct is the USB product id, compared with pszPID; the model's Product text is what goes
  // into szKeyType. Only the device's ids are upper-cased, so the table's must already be in upper
  // case.
  const std::string strVendor = Upper(pszVendor), strProduct = Upper(pszProduct);
  std::lock_guard<std::mutex> lock(m_MutexUkeyInfo);
  for (const UKEYINFO& info : m_vecUkeyInfo) {
    if (strProduct != info.pszPID || strVendor != info.pszVID) continue;
    // msg is written only on a match, so a caller's record keeps its content when the model is
    // unknown.
    memset(&msg, 0, sizeof(msg));
    CopyCut(pszNode, msg.zsDevPath);
    CopyCut(info.pszUKEYType, msg.szKeyType);
    CopyCut(info.pszVID, msg.szVid);
    CopyCut(info.pszPID, msg.szPid);
    return true;
  }
  return false;
}

bool CDeviceManager::GetKeyList() {
  {
    std::lock_guard<std::mutex> lock(m_MutexInsertUkey);
    // The list is emptied before the scan, so it stays empty when no udev context can be made. The
    // lock is not held during the scan; another thread may see a partly filled list.
    m_vecInsertUkey.clear();
  }
  struct udev* pUdev = udev_new();
  if (pUdev == nullptr) {
    printf("Can't create udev\n");
    return false;
  }
  struct udev_enumerate* pEnumerate = udev_enumerate_new(pUdev);
  udev_enumerate_add_match_subsystem(pEnumerate, "usb");
  udev_enumerate_scan_devices(pEnumerate);
  struct udev_list_entry* pEntry = nullptr;
  udev_list_entry_foreach(pEntry, udev_enumerate_get_list_entry(pEnumerate)) {
    struct udev_device* pDevice = udev_device_new_from_syspath(pUdev, udev_list_entry_get_name(pEntry));
    // A device can vanish between the scan and this lookup.
    if (pDevice == nullptr) continue;
    const char* pszType = udev_device_get_devtype(pDevice);
    const char* pszNode = udev_device_get_devnode(pDevice);
    const char* pszVendor = udev_device_get_sysattr_value(pDevice, "idVendor");
    const char* pszProduct = udev_device_get_sysattr_value(pDevice, "idProduct");
    DEV_MSG msg;
    // The usb subsystem also lists the interfaces of each device; the devtype test keeps it to one
    // entry per key.
    if (pszType != nullptr && strcmp(pszType, "usb_device") == 0 && pszNode != nullptr && pszVendor != nullptr &&
        pszProduct != nullptr && MatchKnownModel(pszNode, pszVendor, pszProduct, msg)) {
      std::lock_guard<std::mutex> lock(m_MutexInsertUkey);
      m_vecInsertUkey.push_back(msg);
    }
    // The strings read above belong to pDevice, so MatchKnownModel has to copy them before this
    // release.
    udev_device_unref(pDevice);
  }
  udev_enumerate_unref(pEnumerate);
  udev_unref(pUdev);
  return true;
}

int CDeviceManager::GetValidKeyEx(std::vector<DEV_MSG>& vecKeys) {
  // Called before locking, because GetKeyList takes the same non-recursive mutex. A failed scan
  // shows as 0 keys, just like no key present.
  GetKeyList();
  std::lock_guard<std::mutex> lock(m_MutexInsertUkey);
  vecKeys = m_vecInsertUkey;
  return static_cast<int>(vecKeys.size());
}

// A quit request that came while no wait ran, or that lost against a device
// event, is dropped before the next wait.
void CDeviceManager::DrainWakeUps() {
  char szBuf[64];
  if (m_pipefd[0] < 0) return;
  while (read(m_pipefd[0], szBuf, sizeof(szBuf)) > 0) {
  }
}

void CDeviceManager::SetWaiting(bool bWaiting) {
  // QuitListen holds this mutex while it writes, so once the flag is cleared no request enters the
  // pipe until the next wait begins.
  std::lock_guard<std::mutex> lock(m_MutexWait);
  m_bWaiting = bWaiting;
}

bool CDeviceManager::PollWakeUpOrDevice(int nMonitorFd, bool& bWakeUp, bool& bDevice) {
  struct pollfd fds[2];
  nfds_t nCount = 0;
  const bool bPipe = m_pipefd[0] >= 0;
  if (bPipe) fds[nCount++] = {m_pipefd[0], POLLIN, 0};
  // The monitor's slot is 1 beside the pipe but 0 when there is no pipe.
  const nfds_t nMonitor = nCount;
  if (nMonitorFd >= 0) fds[nCount++] = {nMonitorFd, POLLIN, 0};
  bWakeUp = bDevice = false;
  if (nCount == 0) return false;
  int nReady;
  do {
    // -1 means no time limit; a wait interrupted by a signal is simply started again.
    nReady = poll(fds, nCount, -1);
  } while (nReady < 0 && errno == EINTR);
  if (nReady <= 0) return false;
  bWakeUp = bPipe && (fds[0].revents & POLLIN) != 0;
  bDevice = nMonitorFd >= 0 && (fds[nMonitor].revents & POLLIN) != 0;
  return true;
}

int CDeviceManager::WaitKeyEvent(DEV_MSG& msg) {
  // Draining comes before the flag is set: in the reverse order, a quit request arriving in
  // between would be thrown away and the wait would go on.
  DrainWakeUps();
  SetWaiting(true);
  bool bWakeUp = false, bDevice = false;
  int nAnswer = kEventNone;
  if (PollWakeUpOrDevice(m_pmonitor != nullptr ? udev_monitor_get_fd(m_pmonitor) : -1, bWakeUp, bDevice)) {
    // A device event wins when both are ready. An event of an unknown device also ends the wait,
    // with kEventNone, so a caller that wants to go on listening calls again.
    if (bDevice) {
      nAnswer = ReceiveDeviceEvent(msg);
    } else if (bWakeUp) {
      nAnswer = ReadQuitRequest();
    }
  }
  SetWaiting(false);
  return nAnswer;
}

void* CDeviceManager::DeviceThread(void* pThis) {
  auto* self = static_cast<CDeviceManager*>(pThis);
  // Without the wake-up pipe the loop could never be told to end.
  if (self->m_pipefd[0] < 0) return nullptr;
  // No scan is made here: keys plugged in earlier are listed only if GetKeyList ran before.
  // Without a monitor the loop still waits on the pipe for its end.
  struct udev* pUdev = udev_new();
  struct udev_monitor* pMonitor = pUdev != nullptr ? udev_monitor_new_from_netlink(pUdev, "udev") : nullptr;
  if (pMonitor != nullptr) {
    udev_monitor_filter_add_match_subsystem_devtype(pMonitor, "usb", nullptr);
    udev_monitor_enable_receiving(pMonitor);
  }
  self->DrainWakeUps();
  self->SetWaiting(true);
  const int nMonitorFd = pMonitor != nullptr ? udev_monitor_get_fd(pMonitor) : -1;
  bool bWakeUp = false, bDevice = false;
  while (self->PollWakeUpOrDevice(nMonitorFd, bWakeUp, bDevice)) {
    if (bDevice) {
      struct udev_device* pDevice = udev_monitor_receive_device(pMonitor);
      if (pDevice != nullptr) {
        self->handle_device(pDevice);
        udev_device_unref(pDevice);
      }
    }
    // Tested even after a device event, so a quit arriving in the same round is not lost.
    if (bWakeUp && self->ReadQuitRequest() == kEventQuit) break;
  }
  self->SetWaiting(false);
  if (pMonitor != nullptr) udev_monitor_unref(pMonitor);
  if (pUdev != nullptr) udev_unref(pUdev);
  return nullptr;
}

void CDeviceManager::handle_device(struct udev_device* pDevice) {
  if (pDevice == nullptr) return;
  const char* pszAction = udev_device_get_action(pDevice);
  const char* pszNode = udev_device_get_devnode(pDevice);
  // USB interfaces have no device node, so their events end here.
  if (pszAction == nullptr || pszNode == nullptr) return;
  DEV_MSG msg;
  if (strcmp(pszAction, "add") == 0) {
    const char* pszVendor = udev_device_get_sysattr_value(pDevice, "idVendor");
    const char* pszProduct = udev_device_get_sysattr_value(pDevice, "idProduct");
    if (pszVendor != nullptr && pszProduct != nullptr && MatchKnownModel(pszNode, pszVendor, pszProduct, msg))
      AddTokenName(msg);
  } else if (strcmp(pszAction, "remove") == 0) {
    // The ids can no longer be read once the device is gone; the node alone is enough, as
    // DeleteTokenName compares nothing else.
    memset(&msg, 0, sizeof(msg));
    CopyCut(pszNode, msg.zsDevPath);
    DeleteTokenName(msg);
  }
}

int CDeviceManager::ReadQuitRequest() {
  char szBuf[21] = {0};
  // One request is 10 bytes, so this takes up to two and the drain removes the rest; comparing the
  // first 10 bytes then answers for one or many.
  const ssize_t nRead = read(m_pipefd[0], szBuf, 20);
  DrainWakeUps();
  // Only QuitListen writes here; two requests in a row still mean "quit".
  const size_t nQuit = strlen(kQuitListen);
  return nRead >= static_cast<ssize_t>(nQuit) && memcmp(szBuf, kQuitListen, nQuit) == 0 ? kEventQuit : kEventNone;
}

int CDeviceManager::ReceiveDeviceEvent(DEV_MSG& msg) {
  struct udev_device* pDevice = udev_monitor_receive_device(m_pmonitor);
  if (pDevice == nullptr) return kEventNone;
  int nAnswer = kEventNone;
  const char* pszAction = udev_device_get_action(pDevice);
  const char* pszNode = udev_device_get_devnode(pDevice);
  if (pszAction != nullptr && pszNode != nullptr && strcmp(pszAction, "add") == 0) {
    const char* pszVendor = udev_device_get_sysattr_value(pDevice, "idVendor");
    const char* pszProduct = udev_device_get_sysattr_value(pDevice, "idProduct");
    if (pszVendor == nullptr || pszProduct == nullptr) {
      printf("%s: pid或vid为空\n", pszNode);
    } else if (MatchKnownModel(pszNode, pszVendor, pszProduct, msg)) {
      nAnswer = kEventPlugged;
    }
  } else if (pszAction != nullptr && pszNode != nullptr && strcmp(pszAction, "remove") == 0) {
    std::lock_guard<std::mutex> lock(m_MutexInsertUkey);
    // Only a listed key counts as pulled, and its entry supplies the type and ids. The entry stays
    // in the list until a rescan or DeleteTokenName removes it.
    for (const DEV_MSG& entry : m_vecInsertUkey) {
      if (strcmp(entry.zsDevPath, pszNode) != 0) continue;
      msg = entry;
      nAnswer = kEventPulled;
      break;
    }
  }
  udev_device_unref(pDevice);
  return nAnswer;
}

void CDeviceManager::QuitListen() {
  std::lock_guard<std::mutex> lock(m_MutexWait);
  // Checked under the lock, so that no request is written once the wait has been marked as over.
  if (!m_bWaiting) return;
  if (m_pipefd[1] < 0 || write(m_pipefd[1], kQuitListen, strlen(kQuitListen)) < 0) printf("发送失败\n");
}

void CDeviceManager::AddTokenName(const DEV_MSG& msg) {
  std::lock_guard<std::mutex> lock(m_MutexInsertUkey);
  for (const DEV_MSG& entry : m_vecInsertUkey) {
    // The device node identifies a key: a second add for the same node keeps the first entry.
    if (strncmp(entry.zsDevPath, msg.zsDevPath, sizeof(msg.zsDevPath)) == 0) return;
  }
  m_vecInsertUkey.push_back(msg);
}

void CDeviceManager::DeleteTokenName(const DEV_MSG& msg) {
  std::lock_guard<std::mutex> lock(m_MutexInsertUkey);
  for (auto it = m_vecInsertUkey.begin(); it != m_vecInsertUkey.end();) {
    if (strncmp(it->zsDevPath, msg.zsDevPath, sizeof(msg.zsDevPath)) == 0) {
      // erase returns the following element, so the iterator advances by itself only when an entry
      // is kept. Every entry with this node goes.
      it = m_vecInsertUkey.erase(it);
    } else {
      ++it;
    }
  }
}

bool CDeviceManager::IsTokennameExisted(const DEV_MSG& msg) {
  std::lock_guard<std::mutex> lock(m_MutexInsertUkey);
  for (const DEV_MSG& entry : m_vecInsertUkey) {
    if (strncmp(entry.zsDevPath, msg.zsDevPath, sizeof(msg.zsDevPath)) == 0) return true;
  }
  return false;
}

int CDeviceManager::GetInUkeySize() {
  std::lock_guard<std::mutex> lock(m_MutexInsertUkey);
  return static_cast<int>(m_vecInsertUkey.size());
}

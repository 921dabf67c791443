#include "KeyWatch.h"

#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ContextDetection.h"
#include "DetailedLog.h"
#include "SimpleHandler.h"
#include "UKeyCertInfoManager.h"

namespace {

constexpr int kCertTimeDifferent = 2592000;  // 30 days
// The key's driver needs a moment after a check or an installation before
// its certificates can be read.
constexpr unsigned kSettleSeconds = 2;

// A script for browser 1 and the JSON text that the push thread reports
// in the flow log once browser 1 is found (empty: no such line).
struct PagePush {
  std::string strScript;
  std::string strStateJson;
};

gboolean RunScriptOnMainThread(gpointer pData) {
  auto* pPush = static_cast<PagePush*>(pData);
  SimpleHandler* pHandler = SimpleHandler::GetInstance();
  WebKitWebView* pView = pHandler != nullptr ? pHandler->GetBrowserFromId(1) : nullptr;
  if (pView == nullptr) {
    FLOW_LOG(LOG_ERROR, "GetBrowserFromId Failed:%d", 1);
  } else {
    if (!pPush->strStateJson.empty()) FLOW_LOG(LOG_INFO, "UKEY状态: %s", pPush->strStateJson.c_str());
    webkit_web_view_evaluate_javascript(pView, pPush->strScript.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  delete pPush;
  return G_SOURCE_REMOVE;
}

// The text placed inside the single quotes of a page script: backslashes,
// single quotes and line breaks escaped, so that the page gets strText.
std::string ScriptStringText(const std::string& strText) {
  std::string strOut;
  strOut.reserve(strText.size() + 16);
  for (char c : strText) {
    switch (c) {
      case '\\': strOut += "\\\\"; break;
      case '\'': strOut += "\\'"; break;
      case '\n': strOut += "\\n"; break;
      case '\r': strOut += "\\r"; break;
      default: strOut += c; break;
    }
  }
  return strOut;
}

std::string UsbKeyCertStatusScript(const std::string& strJson) {
  return "UsbKeyCertStatus('" + ScriptStringText(strJson) + "');";
}

// Runs strScript in the main frame of browser 1 on the main thread; without
// browser 1 only the flow log hears of it. A non-empty strStateJson is
// written as the "UKEY状态" line, only when browser 1 exists.
void RunScriptInMainBrowser(const std::string& strScript, const std::string& strStateJson = std::string()) {
  // A view looked up here could be gone by the time the script runs.
  g_idle_add(RunScriptOnMainThread, new PagePush{strScript, strStateJson});
}

}  // namespace

CKeyWatch::CKeyWatch(CDeviceManager* pDevManager, const CBank& bank, const std::string& strProgramFolder)
    : m_pDevManager(pDevManager), m_Bank(bank) {
  m_CefSsl.m_Bank = bank;
  m_sharememory.SetKeyPath(strProgramFolder);
  m_sharememory.InitUKeyInfoShareMemory();
}

// The record's attachment stays: the main window removes the record itself.
CKeyWatch::~CKeyWatch() { delete m_pDevManager; }

bool CKeyWatch::StartThread(void* (*pfnThread)(void*), const char* pszName) {
  {
    std::lock_guard<std::mutex> lock(m_MThreads);
    ++m_nThreads;
    if (pfnThread == DeviceThread) m_bDeviceThreadRunning = true;
  }
  pthread_t tid;
  if (pthread_create(&tid, nullptr, pfnThread, this) == 0) {
    pthread_detach(tid);
    return true;
  }
  FLOW_LOG(LOG_ERROR, "Failed to create thread %s.", pszName);
  ThreadEnded(pfnThread == DeviceThread);
  return false;
}

// The last thing a thread does with the watch.
void CKeyWatch::ThreadEnded(bool bDeviceThread) {
  std::lock_guard<std::mutex> lock(m_MThreads);
  --m_nThreads;
  if (bDeviceThread) m_bDeviceThreadRunning = false;
  m_ThreadEnded.notify_all();
}

void CKeyWatch::StartUKeyListenThread() {
  {
    std::lock_guard<std::mutex> lock(m_mutexQuitDevTh);
    m_bQuitDevTh = false;
  }
  StartThread(DeviceThread, "DeviceThread");
}

void CKeyWatch::QuitUkeyListenThread() {
  {
    std::lock_guard<std::mutex> lock(m_mutexQuitDevTh);
    m_bQuitDevTh = true;
  }
  if (m_pDevManager != nullptr) m_pDevManager->QuitListen();
}

void CKeyWatch::StartCheckAboutKeyThread(int nBusyLevel) {
  StartOnce(m_MCheckAboutKey, m_bIsCheckAboutKeyRunning, CheckAboutKeyThread, "CheckAboutKeyThread", nBusyLevel);
}

void CKeyWatch::StartCommitUKeyCertStateThread(int nBusyLevel) {
  StartOnce(m_MCommitKey, m_bIsCommitKeyRunning, CommitUKeyCertStateThread, "CommitUKeyCertStateThread",
            nBusyLevel);
}

void CKeyWatch::StartOnce(std::mutex& mutex, bool& bRunning, void* (*pfnThread)(void*), const char* pszName,
                          int nBusyLevel) {
  std::lock_guard<std::mutex> lock(mutex);
  if (bRunning) {
    FLOW_LOG(nBusyLevel, "%s 线程正在运行", pszName);
    return;
  }
  bRunning = true;
  // A thread that never started must not keep every later one out.
  if (!StartThread(pfnThread, pszName)) bRunning = false;
}

bool CKeyWatch::WaitThreadsEnd(int nSeconds) {
  QuitUkeyListenThread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
  std::unique_lock<std::mutex> lock(m_MThreads);
  while (m_nThreads > 0 && std::chrono::steady_clock::now() < deadline) {
    // The device thread may have been between two waits when it was told:
    // wake it again until it has gone.
    if (m_bDeviceThreadRunning && m_pDevManager != nullptr) {
      lock.unlock();
      m_pDevManager->QuitListen();
      lock.lock();
    }
    m_ThreadEnded.wait_for(lock, std::chrono::milliseconds(50));
  }
  return m_nThreads == 0;
}

void* CKeyWatch::DeviceThread(void* pThis) {
  auto* self = static_cast<CKeyWatch*>(pThis);
  CDeviceManager* pDevManager = self->m_pDevManager;
  // Without the wake-up pipe and the monitor a wait would return at once.
  const bool bCanWait = pDevManager != nullptr && (pDevManager->m_pipefd[0] >= 0 || pDevManager->m_pmonitor != nullptr);
  while (bCanWait) {
    {
      std::lock_guard<std::mutex> lock(self->m_mutexQuitDevTh);
      if (self->m_bQuitDevTh) break;
    }
    DEV_MSG msg;
    memset(&msg, 0, sizeof(msg));
    switch (pDevManager->WaitKeyEvent(msg)) {
      case CDeviceManager::kEventPlugged:
        FLOW_LOG(LOG_INFO, "插入：%s,%s", msg.szKeyType, msg.zsDevPath);
        self->FilterKeyMessage(CDeviceManager::kEventPlugged, &msg);
        break;
      case CDeviceManager::kEventPulled:
        FLOW_LOG(LOG_INFO, "拔出: %s,%s", msg.szKeyType, msg.zsDevPath);
        self->FilterKeyMessage(CDeviceManager::kEventPulled, &msg);
        break;
      case CDeviceManager::kEventQuit:
        FLOW_LOG(LOG_INFO, "退出监听ukey插拔线程!");
        break;
      default:
        break;
    }
  }
  FLOW_LOG(LOG_INFO, "Devthread 线程退出");
  self->ThreadEnded(true);
  return nullptr;
}

void CKeyWatch::FilterKeyMessage(long lEvent, DEV_MSG* pDevMsg) {
  printf("[日志] [%20s, %20s,%d] FilterKeyMessage\n", __FILE__, __func__, __LINE__);
  if (lEvent == CDeviceManager::kEventPlugged) {
    m_pDevManager->AddTokenName(*pDevMsg);
    CheckKey("未安装管理工具", nullptr);
    const std::string strScript = UsbKeyCertStatusScript(RecordJson());
    FLOW_LOG(LOG_INFO, "ukey信息：%s", strScript.c_str());
    RunScriptInMainBrowser(strScript);
  } else if (lEvent == CDeviceManager::kEventPulled) {
    m_pDevManager->DeleteTokenName(*pDevMsg);
    const int nKeys = m_pDevManager->GetInUkeySize();
    FLOW_LOG(LOG_INFO, "当前插入ukey的个数:%d", nKeys);
    if (nKeys == 0) {
      m_sharememory.WriteShareMemoryUKeyInfo(4);
      RunScriptInMainBrowser(UsbKeyCertStatusScript(RecordJson()));
    } else if (nKeys == 1) {
      StartCheckAboutKeyThread(LOG_ERROR);
      StartCommitUKeyCertStateThread(LOG_ERROR);
    }
  }
}

void* CKeyWatch::CheckAboutKeyThread(void* pThis) {
  auto* self = static_cast<CKeyWatch*>(pThis);
  FLOW_LOG(LOG_INFO, "启动CheckAboutKeyThread线程");
  self->CheckKey("管理工具未安装", "------写入证书状态------");
  {
    std::lock_guard<std::mutex> lock(self->m_MCheckAboutKey);
    self->m_bIsCheckAboutKeyRunning = false;
    self->m_CheckAboutKeyEnded.notify_all();
  }
  FLOW_LOG(LOG_INFO, "------Checkaboutkey线程结束-----");
  self->ThreadEnded(false);
  return nullptr;
}

void* CKeyWatch::CommitUKeyCertStateThread(void* pThis) {
  auto* self = static_cast<CKeyWatch*>(pThis);
  {
    // The push carries the result of a key check in progress.
    std::unique_lock<std::mutex> lock(self->m_MCheckAboutKey);
    self->m_CheckAboutKeyEnded.wait(lock, [self] { return !self->m_bIsCheckAboutKeyRunning; });
  }
  const std::string strJson = self->RecordJson();
  RunScriptInMainBrowser(UsbKeyCertStatusScript(strJson), strJson);
  {
    std::lock_guard<std::mutex> lock(self->m_MCommitKey);
    self->m_bIsCommitKeyRunning = false;
  }
  self->ThreadEnded(false);
  return nullptr;
}

std::string CKeyWatch::RecordJson() {
  USBKEY_CERT_STATUS_MEMORY record;
  memset(&record, 0, sizeof(record));
  m_sharememory.GetShareMemoryUKeyInfo(record);
  return CUKeyCertInfoManager().UKeyCertStatusToJsonString(record);
}

void CKeyWatch::CheckKey(const char* pszNotInstalled, const char* pszBeforeRecord) {
  std::vector<DEV_MSG> vecKeys;
  const int nKeys = m_pDevManager->GetValidKeyEx(vecKeys);
  FLOW_LOG(LOG_INFO, "当前插入ukey的个数:%d", nKeys);
  int nState = 4;
  std::string strProduct;
  std::vector<CCerInfo> vecCerInfo;
  if (nKeys > 1) {
    nState = 5;
  } else if (nKeys == 1 && !vecKeys.empty()) {
    strProduct = vecKeys[0].szKeyType;
    nState = CheckOneKey(strProduct, pszNotInstalled, vecCerInfo);
  }
  if (pszBeforeRecord != nullptr) FLOW_LOG(LOG_INFO, "%s", pszBeforeRecord);

  USBKEY_CERT_STATUS_MEMORY record;
  memset(&record, 0, sizeof(record));
  record.nUkeyState = nState;
  snprintf(record.szProduct, sizeof(record.szProduct), "%.260s", strProduct.c_str());
  record.bSSLSM2GenSign = true;
  record.bSSLRSAGenSign = true;
  CUKeyCertInfoManager().CertStatusManager(vecCerInfo, record);
  m_sharememory.WriteShareMemoryUKeyInfo(record);
}

// Every USB-key entry of the key's product is checked in turn; the last
// one decides. 4 when none matches.
int CKeyWatch::CheckOneKey(const std::string& strProduct, const char* pszNotInstalled,
                           std::vector<CCerInfo>& vecCerInfo) {
  int nState = 4;
  // The detection's own copy: the window may load its bank list anew.
  CContextDetection detection;
  detection.m_Bank = m_Bank;
  detection.m_pBank = &detection.m_Bank;
  const std::vector<CUSBKey>& vecModels = detection.m_Bank.m_vectorUSBkey;
  for (size_t i = 0; i < vecModels.size(); ++i) {
    const CUSBKey& model = vecModels[i];
    if (model.m_strProduct != strProduct) continue;
    m_CefSsl.UpdateDbCertStoreAndAttrFromSSL(1, model.m_strSKFPath, atoi(model.m_strSKFSignType.c_str()));
    CLanguage lan;
    const int nIndex = static_cast<int>(i);
    // Repairs of the whole process go one at a time through the detection's
    // repair lock.
    bool bDriver = detection.CheckandRepairUSBKeyDriver(&lan, nIndex, false, true) == 1;
    if (!bDriver) {
      FLOW_LOG(LOG_INFO, "%s", pszNotInstalled);
      bDriver = detection.CheckandRepairUSBKeyDriver(&lan, nIndex, true, true) == 1;
    }
    if (bDriver) {
      sleep(kSettleSeconds);
      detection.CheckCertValidTime(&lan, kCertTimeDifferent, nIndex, vecCerInfo);
      nState = lan.iResult;
    } else {
      nState = 7;
    }
  }
  return nState;
}

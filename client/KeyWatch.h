#pragma once
// CKeyWatch: the browser process's watch over the bank's USB keys. It finds
// the key state (no key, several, or for one known key the driver check and
// the certificate test), keeps it in the shared certificate-status record
// and pushes it into the page of browser 1 as UsbKeyCertStatus('<json>').
// Its threads: the device thread over the plug watch, at most one key-check
// thread and at most one push thread at a time.
//
// The main window owns it, but the threads reach nothing of the window: at
// exit the window waits a few seconds for them and leaves the watch to the
// process's end when one still runs (a driver repair can take minutes).

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "BankList.h"
#include "CefSslMgr_Domain.h"
#include "CerInfo.h"
#include "DeviceManager.h"
#include "ShareMemory.h"

class CKeyWatch {
 public:
  // Takes over pDevManager (made and given its key models by the caller);
  // keeps a copy of the bank list. The record and "ssltype.db" are those of
  // strProgramFolder.
  CKeyWatch(CDeviceManager* pDevManager, const CBank& bank, const std::string& strProgramFolder);
  ~CKeyWatch();
  CKeyWatch(const CKeyWatch&) = delete;
  CKeyWatch& operator=(const CKeyWatch&) = delete;

  void StartUKeyListenThread();
  // Stops the device thread at the plug watch's next wake-up, which it
  // brings about.
  void QuitUkeyListenThread();
  // Each starts its thread unless one is running; a running one is
  // reported with nBusyLevel.
  void StartCheckAboutKeyThread(int nBusyLevel);
  void StartCommitUKeyCertStateThread(int nBusyLevel);
  // Quits the device thread and waits up to nSeconds for every key thread
  // to end; true when none runs any more.
  bool WaitThreadsEnd(int nSeconds);

  // The device thread's handling of one plug event.
  void FilterKeyMessage(long lEvent, DEV_MSG* pDevMsg);

  CDeviceManager* m_pDevManager;

 private:
  static void* DeviceThread(void* pThis);
  static void* CheckAboutKeyThread(void* pThis);
  static void* CommitUKeyCertStateThread(void* pThis);

  // Lists the inserted known keys, determines the state and writes the
  // record; pszNotInstalled is the INFO line of a failed driver check.
  void CheckKey(const char* pszNotInstalled, const char* pszBeforeRecord);
  int CheckOneKey(const std::string& strProduct, const char* pszNotInstalled, std::vector<CCerInfo>& vecCerInfo);
  // The record as the page's JSON text, and the script that hands it over.
  std::string RecordJson();
  // Starts the thread under mutex unless bRunning says one runs; bRunning
  // stays set while it does.
  void StartOnce(std::mutex& mutex, bool& bRunning, void* (*pfnThread)(void*), const char* pszName, int nBusyLevel);
  // Counts a thread that is about to start (false when it did not).
  bool StartThread(void* (*pfnThread)(void*), const char* pszName);
  void ThreadEnded(bool bDeviceThread);

  CBank m_Bank;
  CefSslMgrDomain m_CefSsl;
  CShareMemory m_sharememory;

  std::mutex m_MCheckAboutKey;
  std::condition_variable m_CheckAboutKeyEnded;
  bool m_bIsCheckAboutKeyRunning = false;
  std::mutex m_MCommitKey;
  bool m_bIsCommitKeyRunning = false;
  std::mutex m_mutexQuitDevTh;
  bool m_bQuitDevTh = false;

  std::mutex m_MThreads;  // guards the two counts below
  std::condition_variable m_ThreadEnded;
  int m_nThreads = 0;
  bool m_bDeviceThreadRunning = false;
};


// Start-up time of the gate: from AllItemsScan to the owner's callback, for
// a bank list of three companion packages and two key drivers, checked
// against the real package manager (packages of this machine, each in its
// installed version, so every check passes and the gate opens with 0).
// Prints the median and the range of the rounds.
//
//   build/client/harbrow_bench_gate [rounds]

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LoadingWnd.h"
#include "TestSupport.h"
#include "Wait.h"
#include "XSession.h"
#include "xlog.h"

namespace {

const char* const kSetups[] = {"bash", "coreutils", "libc6"};
const char* const kKeyDrivers[] = {"libssl3", "libcurl4"};

template <typename Entry>
Entry Installed(CContextDetection& detection, const char* pszPackage) {
  Entry entry;
  entry.m_strAppId = pszPackage;
  entry.m_strDesc = pszPackage;
  entry.m_strDescEN = pszPackage;
  entry.m_strLastVersion = detection.GetSetupversion(pszPackage);
  entry.m_strVerCompareRule = "0";
  entry.m_strDownloadURL = "https://127.0.0.1/none.deb";
  return entry;
}

struct Owner {
  int nCode = -1;
  static void Finish(void* pThis, int nCode) { static_cast<Owner*>(pThis)->nCode = nCode; }
};

}  // namespace

int main(int argc, char** argv) {
  const int nRounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
  testdesktop::XSession x(false);
  if (!x.ok() || !gtk_init_check(nullptr, nullptr)) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  testsupport::ScratchDir folder("harbrow-bench-gate");
  testsupport::ScopedCwd cwd(folder.path());
  xlog_init(folder.file("log").c_str(), "harbrow", false, nullptr);

  CBank bank;
  CContextDetection probe;
  for (const char* pszPackage : kSetups) bank.m_vectorSetup.push_back(Installed<CSetup>(probe, pszPackage));
  for (const char* pszPackage : kKeyDrivers) bank.m_vectorUSBkey.push_back(Installed<CUSBKey>(probe, pszPackage));
  for (const CSetup& setup : bank.m_vectorSetup)
    if (setup.m_strLastVersion.empty()) fprintf(stderr, "%s is not installed here\n", setup.m_strAppId.c_str());

  std::vector<double> vecMs;
  for (int i = 0; i < nRounds; ++i) {
    Owner owner;
    CLoadingWnd wnd(nullptr);
    wnd.InitLoadingWnd();
    wnd.m_cdc.m_Bank = bank;
    wnd.m_cdc.m_pBank = &wnd.m_cdc.m_Bank;
    wnd.m_pCallBackTestFinish = Owner::Finish;
    wnd.m_pvoid = &owner;
    wnd.InitListView();
    wnd.m_cdc.InitAllTestItem();
    const auto tStart = std::chrono::steady_clock::now();
    wnd.AllItemsScan();
    if (!testdesktop::SpinMainContext([&] { return owner.nCode >= 0; }, 60) || owner.nCode != 0) {
      fprintf(stderr, "round %d: the gate answered %d\n", i, owner.nCode);
      return 1;
    }
    vecMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart).count());
  }
  std::sort(vecMs.begin(), vecMs.end());
  printf("gate, 1 system item + 3 packages + 2 key drivers: median %.1f ms  min %.1f  max %.1f  (%d rounds)\n",
         vecMs[vecMs.size() / 2], vecMs.front(), vecMs.back(), nRounds);
  xlog_close();
  return 0;
}

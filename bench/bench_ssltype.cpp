// Filling "ssltype.db" at start: CefSslMgrDomain::InitDomainPortSslState for
// 10 and 100 sites in a folder on disk (the main thread waits for it; every
// site opens its own connection and commits its own row).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "CefSslMgr_Domain.h"
#include "TestSupport.h"

namespace {

void BM_InitDomainPortSslState(benchmark::State& state) {
  // Beside the working directory, not under a tmpfs /tmp.
  char szTemplate[] = "./ssltype-bench.XXXXXX";
  if (mkdtemp(szTemplate) == nullptr) {
    state.SkipWithError("no folder");
    return;
  }
  const std::string strFolder = std::filesystem::absolute(szTemplate).string();
  CefSslMgrDomain ssl;
  for (int i = 0; i < state.range(0); ++i) {
    CSite site;
    site.m_strDomain = "site" + std::to_string(i) + ".example.cn";
    site.m_strPort = "443";
    site.m_strSsl = i % 2 ? "1" : "2";
    site.m_strCertStore = "MY";
    ssl.m_Bank.m_vectorSites.push_back(site);
  }
  {
    testsupport::ScopedCwd cwd(strFolder);
    for (auto _ : state) ssl.InitDomainPortSslState();
  }
  state.counters["sites"] = static_cast<double>(state.range(0));
  std::filesystem::remove_all(strFolder);
}

}  // namespace

BENCHMARK(BM_InitDomainPortSslState)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

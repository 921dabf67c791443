// Loading and unloading libtuvkskf.so, as the browser client does at every
// certificate reading: dlopen + dlclose, 50 loads, median and 99th percentile.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

void BM_SkfLoadUnload(benchmark::State& state) {
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    void* library = dlopen(TUVK_SKF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      state.SkipWithError(dlerror());
      return;
    }
    dlclose(library);
    millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(millis.begin(), millis.end());
  state.counters["median_ms"] = millis[millis.size() / 2];
  state.counters["p99_ms"] = millis[std::min(millis.size() - 1, millis.size() * 99 / 100)];
}

}  // namespace

BENCHMARK(BM_SkfLoadUnload)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Loopback download of a 200 MB file: DownloadFile against curl's command line
// ("curl -o") fetching the same file from the same local server in the same
// run. Counters: cpu_poll_pct is the CPU time of DownloadFile's calling thread
// (the 1 ms progress poll and the callback) as a share of one core over the
// transfer; cpu_total_pct is the CPU time of the whole download (ours: the
// process during the call; curl: the child process) likewise.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "../testing/http_server/TestHttpServer.h"
#include "TestSupport.h"
#include "fetcha.h"

namespace {

constexpr long long kFileSize = 200LL * 1024 * 1024;

double ThreadCpuSeconds() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double RusageSeconds(int who) {
  struct rusage ru;
  getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One 200 MB file served over loopback for the whole run.
class Loopback {
 public:
  static Loopback& Get() {
    static Loopback instance;
    return instance;
  }
  bool ok() const { return server_ && server_->ok(); }
  std::string url() const { return server_->Url("/files/payload.bin"); }
  const std::string& outDir() const { return out_; }

  ~Loopback() { server_.reset(); }

 private:
  Loopback() {
    // Memory-backed when possible, so disk write-back does not blur the figures.
    const bool shm = access("/dev/shm", W_OK) == 0;
    {
      testsupport::ScopedEnv tmpdir("TMPDIR", shm ? "/dev/shm" : nullptr);
      scratch_ = std::make_unique<testsupport::ScratchDir>("fetcha-bench");
    }
    root_ = scratch_->file("root");
    out_ = scratch_->file("out");
    mkdir(root_.c_str(), 0755);
    mkdir(out_.c_str(), 0755);
    std::ofstream payload(root_ + "/payload.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (long long written = 0; written < kFileSize; written += block.size()) payload << block;
    payload.close();
    tuvktest::TestHttpServer::Options options;
    options.root = root_;
    server_ = std::make_unique<tuvktest::TestHttpServer>(options);
  }

  std::unique_ptr<testsupport::ScratchDir> scratch_;
  std::string root_, out_;
  std::unique_ptr<tuvktest::TestHttpServer> server_;
};

int CountReports(PCURDI info) {
  ++*static_cast<long*>(info->pParam);
  return 0;
}

struct Sample {
  double wall = 0;      // seconds
  double pollCpu = 0;   // CPU seconds of the calling (polling) thread
  double totalCpu = 0;  // CPU seconds of the whole download
  long reports = 0;
  bool ok = false;
};

Sample DownloadOurs(Loopback& loop) {
  std::string url = loop.url(), folder = loop.outDir();
  Sample s;
  DLLInterfaceParams params{url.data(), folder.data(), 10, &CountReports, &s.reports};
  const double cpu0 = ThreadCpuSeconds(), all0 = RusageSeconds(RUSAGE_SELF);
  const auto t0 = std::chrono::steady_clock::now();
  s.ok = DownloadFile(params) == 0;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.pollCpu = ThreadCpuSeconds() - cpu0;
  s.totalCpu = RusageSeconds(RUSAGE_SELF) - all0;
  unlink((folder + "/payload.bin").c_str());
  return s;
}

Sample DownloadRef(Loopback& loop) {
  const std::string target = loop.outDir() + "/payload.bin";
  Sample s;
  const double child0 = RusageSeconds(RUSAGE_CHILDREN);
  const auto t0 = std::chrono::steady_clock::now();
  s.ok = tuvktest::RunProgram({"curl", "-s", "-o", target, loop.url()}, 300) == 0;
  s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  s.totalCpu = RusageSeconds(RUSAGE_CHILDREN) - child0;
  unlink(target.c_str());
  return s;
}

// Every iteration downloads the file with both clients, in alternating order,
// and times the one this benchmark is about: on a shared machine the two then
// meet the same load.
void Download(benchmark::State& state, bool ours) {
  Loopback& loop = Loopback::Get();
  if (!loop.ok()) return state.SkipWithError("test server did not start");
  Sample sum;
  bool oursFirst = true;
  for (auto _ : state) {
    Sample mine, other;
    if (oursFirst == ours) {
      mine = ours ? DownloadOurs(loop) : DownloadRef(loop);
      other = ours ? DownloadRef(loop) : DownloadOurs(loop);
    } else {
      other = ours ? DownloadRef(loop) : DownloadOurs(loop);
      mine = ours ? DownloadOurs(loop) : DownloadRef(loop);
    }
    oursFirst = !oursFirst;
    if (!mine.ok || !other.ok) return state.SkipWithError("a download failed");
    state.SetIterationTime(mine.wall);
    sum.wall += mine.wall;
    sum.pollCpu += mine.pollCpu;
    sum.totalCpu += mine.totalCpu;
    sum.reports += mine.reports;
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  if (ours) {
    state.counters["cpu_poll_pct"] = 100.0 * sum.pollCpu / sum.wall;
    state.counters["reports"] = static_cast<double>(sum.reports) / state.iterations();
  }
  state.counters["cpu_total_pct"] = 100.0 * sum.totalCpu / sum.wall;
}

void Download_Ours(benchmark::State& state) { Download(state, true); }
void Download_Ref(benchmark::State& state) { Download(state, false); }

}  // namespace

BENCHMARK(Download_Ours)->Name("download/ours/200MB_loopback")->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(1)->Repetitions(11)->ReportAggregatesOnly(true);
BENCHMARK(Download_Ref)->Name("download/ref/200MB_loopback")->Unit(benchmark::kMillisecond)
    ->UseManualTime()->Iterations(1)->Repetitions(11)->ReportAggregatesOnly(true);

// Benchmark driver: runs every registered benchmark, then pairs the rows named
// "<group>/ours/<case>" with "<group>/ref/<case>" (the reference implementation:
// OpenSSL, curl, ...) and prints the throughput ratio ours/ref for each pair.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      std::string name = run.benchmark_name();
      if (run.run_type == Run::RT_Aggregate) {
        name = name.substr(0, name.rfind('_'));  // strip "_median"
      } else if (have_median_.count(name)) {
        continue;
      }
      if (run.run_type == Run::RT_Aggregate) have_median_[name] = true;
      times_[name] = run.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-48s %12s\n", "pair (ours vs reference)", "ours/ref");
    for (const auto& [name, ours_time] : times_) {
      const auto pos = name.find("/ours/");
      if (pos == std::string::npos) continue;
      const std::string ref = name.substr(0, pos) + "/ref/" + name.substr(pos + 6);
      const auto it = times_.find(ref);
      if (it == times_.end() || ours_time <= 0) continue;
      // Throughput ratio: above 1.0 means ours is faster.
      std::printf("%-48s %12.2f\n", name.substr(0, pos).append("/").append(name.substr(pos + 6)).c_str(),
                  it->second / ours_time);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> have_median_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

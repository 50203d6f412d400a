#pragma once
// The console table, then each measurement's time as a multiple of its anchor's from the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_ratio {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Pairs of (measurement, anchor) benchmark names.
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [what, anchor] : pairs_) {
      double what_time = time_of(what);
      double anchor_time = time_of(anchor);
      if (what_time > 0 && anchor_time > 0) {
        std::printf("%s / %s = %.2f (%.0f%% of the anchor's throughput)\n", what.c_str(), anchor.c_str(),
                    what_time / anchor_time, 100.0 * anchor_time / what_time);
      }
    }
  }

 private:
  // With --benchmark_repetitions the medians are compared, which the noise of a shared machine
  // moves least.
  double time_of(const std::string& name) const {
    auto median = times_.find(name + "_median");
    if (median != times_.end()) return median->second;
    auto single = times_.find(name);
    return single != times_.end() ? single->second : 0.0;
  }
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> times_;
};

// Runs the benchmarks of this program and prints the ratios of pairs after the table.
inline int run(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_ratio

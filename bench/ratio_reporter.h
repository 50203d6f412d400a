#pragma once
// Prints, after the usual table, each benchmark's time over its anchor's from the same run. With
// --benchmark_repetitions the medians are compared, which the noise of a shared machine moves least.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Pairs of (benchmark, its anchor).
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [what, anchor] : pairs_) {
      if (time_of(what) > 0 && time_of(anchor) > 0)
        std::printf("%s / %s = %.2f\n", what.c_str(), anchor.c_str(), time_of(what) / time_of(anchor));
    }
  }

 private:
  double time_of(const std::string& name) const {
    auto median = times_.find(name + "_median");
    if (median != times_.end()) return median->second;
    auto single = times_.find(name);
    return single != times_.end() ? single->second : 0.0;
  }

  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> times_;
};

#include "logging/metrics.h"

namespace metrics {
namespace {
// A group has a handful of counters; reserving them keeps add() free of allocations on hot paths.
constexpr std::size_t EXPECTED_ENTRIES = 8;
}  // namespace

Metrics make(std::string_view label, std::uint64_t period_seconds) {
  Metrics m;
  m.entries.reserve(EXPECTED_ENTRIES);
  m.period = std::chrono::seconds(period_seconds);
  m.since = std::chrono::steady_clock::now();
  m.label = label;
  return m;
}

void add(Metrics& m, std::string_view name, double value) {
  for (auto& [entry_name, sum] : m.entries) {
    if (entry_name == name) {
      sum += value;
      return;
    }
  }
  m.entries.emplace_back(name, value);
}

double get(const Metrics& m, std::string_view name) {
  for (const auto& [entry_name, sum] : m.entries) {
    if (entry_name == name) return sum;
  }
  return 0.0;
}

}  // namespace metrics

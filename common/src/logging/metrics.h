#pragma once
// Named counters that one thread keeps and reports periodically ("capture", "video", "input").
// Names and the label are fixed texts of the code (string literals): they are kept, not copied.
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

struct Metrics {
  std::vector<std::pair<std::string_view, double>> entries;  // in order of first use
  std::chrono::seconds period{0};
  std::chrono::steady_clock::time_point since;
  std::string_view label;
};

namespace metrics {

// No entries, since = now. (Named make: "new" is taken by the language.)
Metrics make(std::string_view label, std::uint64_t period_seconds);

// Adds value to the entry of that name (compared by bytes); a new name is appended.
void add(Metrics& m, std::string_view name, double value);

// The entry's value, 0 when there is none.
double get(const Metrics& m, std::string_view name);

}  // namespace metrics

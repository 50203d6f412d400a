#pragma once
// The periodic statistics lines. A thread keeps a Metrics group and calls its report after counting:
// a line is written only then, and only once the period is over, so an idle thread writes none and
// its next line covers the whole quiet time.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logging/metrics.h"

namespace video {

using StatsClock = std::chrono::steady_clock;

// A duration as fractional milliseconds, the unit of the timing counters.
inline double millis(StatsClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The period of every group ("capture", "video", "input").
inline constexpr std::uint64_t STATS_PERIOD_SECS = 10;

// Each counter as "name=value", in the order of first use.
std::vector<std::string> format_stats(const Metrics& m);

// Writes the group's DEBUG line: "{label} stats ({secs}s): {items} | {summary}".
void write_stats_line(const Metrics& m, double elapsed_secs, std::string_view summary);

// The step the reports share: once the period is over at now, a group that counted something writes
// its line (summary(elapsed seconds) makes the part after " | ") and is emptied; either way a new
// period begins at now. Before that, nothing happens, so the call is cheap on hot paths.
template <class Summary>
void report_stats(Metrics& m, StatsClock::time_point now, Summary&& summary) {
  if (now - m.since < m.period) return;
  if (!m.entries.empty()) {
    const double elapsed = std::chrono::duration<double>(now - m.since).count();
    write_stats_line(m, elapsed, summary(elapsed));
    // Keeps the capacity: counting allocates nothing in the next period either.
    m.entries.clear();
  }
  m.since = now;
}

// After every encoded picture: "viewer #{}: … fps sent, color convert … ms, encode … ms per frame,
// … kbit/s".
void stats_report(Metrics& m, std::uint32_t viewer, StatsClock::time_point now = StatsClock::now());
// After every capture pass that published a picture or found it unchanged.
void capture_stats_report(Metrics& m, StatsClock::time_point now = StatsClock::now());

}  // namespace video

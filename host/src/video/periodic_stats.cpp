/*
 * Turns a Metrics group into its DEBUG statistics line, and builds the summaries for the video and
 * capture groups. Each report hands a lambda to report_stats, which calls it only when a period
 * ends with counts and passes the elapsed seconds. The lambda reads counters by name and turns
 * them into rates and per-item averages.
 */
#include "video/periodic_stats.h"

#include <algorithm>
#include <cstdio>

#include "logging/applog.h"
#include "text/textfmt.h"

namespace video {
namespace {

// value with a fixed number of decimals ("{:.1}" and "{:.0}" of the line layouts).
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

std::vector<std::string> format_stats(const Metrics& m) {
  std::vector<std::string> items;
  items.reserve(m.entries.size());
  for (const auto& [name, value] : m.entries) {
    items.push_back(textfmt::format("{}={}", name, applog::format_number(value)));
  }
  return items;
}

void write_stats_line(const Metrics& m, double elapsed_secs, std::string_view summary) {
  std::string items;
  for (const std::string& item : format_stats(m)) {
    if (!items.empty()) items.push_back(' ');
    items.append(item);
  }
  // Without a summary the " | " separator is left out, so the line ends with the items.
  applog::log_debug(textfmt::format("{} stats ({}s): {}{}{}", m.label, fixed(elapsed_secs, 0), items,
                                    summary.empty() ? "" : " | ", summary));
}

void stats_report(Metrics& m, std::uint32_t viewer, StatsClock::time_point now) {
  report_stats(m, now, [&](double elapsed) {
    const double frames = metrics::get(m, "frames");
    // The averages divide by at least 1, so a period without frames divides by one instead of
    // zero; the fps rate still uses the real count.
    const double per_frame = std::max(frames, 1.0);
    // The bit rate is bytes × 8 / seconds / 1000. For example, 1,250,000 bytes in 10 s gives
    // 10,000,000 bits / 10 / 1000 = 1000 kbit/s.
    return textfmt::format("viewer #{}: {} fps sent, color convert {} ms, encode {} ms per frame, {} kbit/s",
                           viewer, fixed(frames / elapsed, 1),
                           fixed(metrics::get(m, "convert_ms") / per_frame, 1),
                           fixed(metrics::get(m, "encode_ms") / per_frame, 1),
                           fixed(metrics::get(m, "bytes") * 8 / elapsed / 1000, 0));
  });
}

void capture_stats_report(Metrics& m, StatsClock::time_point now) {
  report_stats(m, now, [&](double elapsed) {
    const double captured = metrics::get(m, "captured");
    const double per_capture = std::max(captured, 1.0);
    // The unchanged share is taken of all captures: 3 unchanged out of 12 captured shows 25%.
    return textfmt::format("{} captures/s, capture {} ms each, {}% unchanged", fixed(captured / elapsed, 1),
                           fixed(metrics::get(m, "capture_ms") / per_capture, 1),
                           fixed(metrics::get(m, "unchanged") * 100 / per_capture, 0));
  });
}

}  // namespace video

/*
 * Answers each monitor question by scanning the span the caller passes, keeping no state, so the
 * calls can come in any order. An index past the end falls back: monitor_rect to the first
 * monitor, pick_monitor to the primary one.
 */
#include "video/monitors.h"

#include <algorithm>

namespace video {

std::optional<Rect> monitor_rect(std::span<const Monitor> monitors, std::size_t index) {
  if (monitors.empty()) return std::nullopt;
  const Monitor& m = index < monitors.size() ? monitors[index] : monitors.front();
  return Rect{m.x, m.y, m.width, m.height};
}

std::size_t primary_monitor(std::span<const Monitor> monitors) {
  auto primary = std::ranges::find_if(monitors, &Monitor::primary);
  // With three monitors of which only the third is flagged primary, find_if stops there and the
  // distance gives index 2.
  return primary == monitors.end() ? 0 : static_cast<std::size_t>(primary - monitors.begin());
}

std::vector<MonitorInfo> collect_monitor_infos(std::span<const Monitor> monitors) {
  std::vector<MonitorInfo> infos;
  infos.reserve(monitors.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    infos.push_back(MonitorInfo{static_cast<std::uint8_t>(i), m.name, m.width, m.height, m.primary});
  }
  return infos;
}

std::optional<Monitor> pick_monitor(std::span<const Monitor> monitors, std::size_t index) {
  if (index < monitors.size()) return monitors[index];
  if (monitors.empty()) return std::nullopt;
  return monitors[primary_monitor(monitors)];
}

}  // namespace video

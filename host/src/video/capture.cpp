#include "video/capture.h"

#include <algorithm>

#include "applog.h"
#include "textfmt.h"

namespace video {

void select_monitor(CaptureShared& shared, std::uint32_t requested, std::span<const Monitor> monitors) {
  std::uint32_t index = 0;
  if (!monitors.empty())
    index = std::min<std::uint32_t>(requested, static_cast<std::uint32_t>(monitors.size() - 1));
  if (shared.monitor.exchange(index) == index) return;
  applog::log_info(textfmt::format("sharing monitor {}", index + 1));
  *shared.rect.lock() = monitor_rect(monitors, index);
}

std::optional<Rect> capture_rect(CaptureShared& shared, std::span<const Monitor> monitors) {
  auto cached = shared.rect.lock();
  if (!*cached) *cached = monitor_rect(monitors, shared.monitor.load());
  return *cached;
}

std::optional<Rect> capture_rect(CaptureShared& shared) {
  auto cached = shared.rect.lock();
  if (!*cached) *cached = monitor_rect(list_monitors().value_or(std::vector<Monitor>{}), shared.monitor.load());
  return *cached;
}

}  // namespace video

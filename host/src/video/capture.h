#pragma once
// The capture slot shared by the capture thread, the encoders and the sessions: which monitor is
// shared and where it is on the desktop.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "guarded.h"
#include "video/monitors.h"

namespace video {

struct CaptureShared {
  std::atomic<std::uint32_t> monitor{0};  // the shared monitor's index in the screen layer's order
  Guarded<std::optional<Rect>> rect;      // its rectangle, cached; never locked with the slot's lock
};

// Shares the requested monitor (clamped to the last one of `monitors`, 0 without monitors). A
// change is logged and refreshes the cached rectangle.
void select_monitor(CaptureShared& shared, std::uint32_t requested, std::span<const Monitor> monitors);
// The shared monitor's rectangle from the cache, filled from `monitors` when it is empty. The cache
// follows a change of the shared monitor, not changes of the desktop's layout.
std::optional<Rect> capture_rect(CaptureShared& shared, std::span<const Monitor> monitors);
// The same, listing the monitors through the screen layer only when the cache is empty.
std::optional<Rect> capture_rect(CaptureShared& shared);

}  // namespace video

#pragma once
// Questions about the monitor list, answered from a list the caller took from the screen layer. A
// list that could not be taken counts as empty: every answer below then is the one for no
// monitor.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire/message.h"
#include "video/screen.h"

namespace video {

// A monitor's place on the desktop, in physical pixels.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Rect&) const = default;
};

// Monitor `index`, or the first when there is no such index; nothing without monitors.
std::optional<Rect> monitor_rect(std::span<const Monitor> monitors, std::size_t index);
// The first monitor flagged primary; 0 when none is.
std::size_t primary_monitor(std::span<const Monitor> monitors);
// What Message::Monitors lists: one entry per monitor, indexed by position.
std::vector<MonitorInfo> collect_monitor_infos(std::span<const Monitor> monitors);
// The capture thread's choice: monitor `index`; when there is none there, the first primary one,
// else the first; nothing without monitors.
std::optional<Monitor> pick_monitor(std::span<const Monitor> monitors, std::size_t index);

}  // namespace video

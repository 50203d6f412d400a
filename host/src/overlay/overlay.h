#pragma once
// The guide overlay: the current step of a supporter's AI assistant, shown in a click-through,
// always-on-top window over the shared monitor. The window lives on its own "guide-overlay" thread,
// started by the first step; other threads only store what to show and wake the window.
#include <cstdint>
#include <optional>

#include "sync/guarded.h"
#include "wire/message.h"

namespace overlay {

// Desktop coordinates of the monitor the step's area maps onto.
struct TargetRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const TargetRect&) const = default;
};

// Replaces the step (none hides the guide) and, when one is given, the target rectangle; starts the
// thread once and wakes the window if it exists. Never waits for the window.
void set(std::optional<GuideStep> step, std::optional<TargetRect> rect);
// Moves what the window shows onto rect, the stored step as it is now: a guide hidden meanwhile
// stays hidden. Never waits for the window.
void move_to(TargetRect rect);
// The stored rectangle when it has an area, otherwise the primary screen from (0, 0).
TargetRect target_rect();

// The step the window shows; painting holds the lock until it has drawn it.
Guarded<std::optional<GuideStep>>& stored_step();

// Platform file: the thread (once per process), waking its window, and the primary screen.
void start_thread_once();
void wake();
TargetRect primary_screen();

}  // namespace overlay

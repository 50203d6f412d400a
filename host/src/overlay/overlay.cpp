#include "overlay/overlay.h"

#include <utility>

namespace overlay {

namespace {
Guarded<std::optional<GuideStep>> g_step;
Guarded<TargetRect> g_rect;
}  // namespace

Guarded<std::optional<GuideStep>>& stored_step() { return g_step; }

void set(std::optional<GuideStep> step, std::optional<TargetRect> rect) {
  // One lock at a time: the two are never held together anywhere, so no order between them exists.
  *g_step.lock() = std::move(step);
  // Without a rectangle the old one stays, so a step after a hidden one lands on the same monitor.
  if (rect) *g_rect.lock() = *rect;
  start_thread_once();
  wake();
}

void move_to(TargetRect rect) {
  *g_rect.lock() = rect;
  // The window repositions with whatever step is stored when it wakes; without a window yet, its
  // first reposition takes the rectangle.
  wake();
}

TargetRect target_rect() {
  TargetRect stored = *g_rect.lock();
  if (stored.width > 0 && stored.height > 0) return stored;
  return primary_screen();
}

}  // namespace overlay

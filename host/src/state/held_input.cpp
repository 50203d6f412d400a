#include "state/held_input.h"

namespace session {

// The held_input lock stays held across the injections, so a release and the next controller's
// event never interleave; it is taken alone.
Result<void> inject_input(HostState& state, input::Injector& injector, std::uint32_t viewer,
                          const Message& message, const video::Rect& monitor) {
  auto held = state.held_input.lock();
  if (held->owner != viewer) {
    // Releases the system refuses are not retried: the new controller must not wait on them.
    (void)held->keys.release_all(injector);
    held->owner = viewer;
  }
  auto outcome = input::apply_event(injector, message, monitor);
  // A refused press pressed nothing; a refused release is tried again later.
  if (outcome) held->keys.note(message);
  return outcome;
}

void release_held_input(HostState& state, input::Injector& injector, std::uint32_t viewer) {
  auto held = state.held_input.lock();
  if (held->owner != viewer) return;
  (void)held->keys.release_all(injector);
  held->owner = 0;
}

bool release_left_input(HostState& state,
                        const std::function<Result<std::unique_ptr<input::Injector>>()>& make_injector) {
  auto held = state.held_input.try_lock();
  if (!held) return false;
  if ((*held)->keys.pressed().empty()) return true;
  auto injector = make_injector();
  if (!injector) return false;
  (void)(*held)->keys.release_all(**injector);
  (*held)->owner = 0;
  return true;
}

}  // namespace session

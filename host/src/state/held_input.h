#pragma once
// The controlling viewer's keys and buttons that are still down, kept in the host state so that
// whichever session sees control change first lets them go, and only once.
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"
#include "input/input.h"
#include "state/state.h"
#include "video/monitors.h"
#include "wire/message.h"

namespace session {

// Injects one event of the viewer in control. What another viewer's input still holds is let go
// first, so the new controller never types with the last one's Ctrl; afterwards the event's presses
// and releases count as this viewer's.
Result<void> inject_input(HostState& state, input::Injector& injector, std::uint32_t viewer,
                          const Message& message, const video::Rect& monitor);

// Lets go of what the viewer's input still holds, the last pressed first; nothing when the held
// keys are another viewer's or already let go.
void release_held_input(HostState& state, input::Injector& injector, std::uint32_t viewer);

// Before the process ends with a session that never finished: lets go of what is still held,
// whoever holds it, through an injector of its own. Not while an injection is under way (one stuck
// in the system would hold the process up); false then, and when the injector cannot be made.
bool release_left_input(HostState& state,
                        const std::function<Result<std::unique_ptr<input::Injector>>()>& make_injector);

}  // namespace session

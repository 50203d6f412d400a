#pragma once
// The window's one road to the host: complete views built from the shared state, and (later) the
// window's commands executed against it.
#include "session/state.h"
#include "viewjson/view.h"

namespace backend {

// A fresh, complete copy of everything the window shows. Takes nine state locks in the state's
// order and holds them until everything is copied, so the view is one consistent moment.
HostView snapshot_view(session::HostState& state);

}  // namespace backend

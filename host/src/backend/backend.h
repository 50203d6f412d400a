#pragma once
// The window's one road to the host: complete views built from the shared state, and the window's
// commands executed against it. A window inside the host process uses its own state; the window of
// the Windows service reaches the worker's state through the IPC client.
#include <functional>
#include <memory>
#include <variant>

#include "state/state.h"
#include "viewjson/ui_command.h"
#include "viewjson/view.h"

namespace ipc {
struct IpcClient;
}

struct HostBackend {
  struct Local {
    std::shared_ptr<session::HostState> state;
  };
  struct Ipc {
    std::shared_ptr<ipc::IpcClient> client;
  };
  std::variant<Local, Ipc> value;
};

namespace backend {

// Asks the window for one more frame; callable from any thread.
using RepaintCallback = std::function<void()>;

// A fresh, complete copy of everything the window shows. Takes nine state locks in the state's
// order and holds them until everything is copied, so the view is one consistent moment.
HostView snapshot_view(session::HostState& state);
// Executes one command on the calling thread, then asks for a repaint. Failures are logged.
void execute_command(session::HostState& state, UiCommand command);
// In-process the first callback stays; over the IPC a later one replaces the earlier.
void set_repaint_callback(const HostBackend& backend, RepaintCallback callback);
HostView view(const HostBackend& backend);
// In-process executed before this returns; over the IPC written as one line to the worker.
void send(const HostBackend& backend, UiCommand command);

}  // namespace backend

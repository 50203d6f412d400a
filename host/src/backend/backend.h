#pragma once
// The window's one road to the host: complete views built from the shared state, and the window's
// commands executed against it. A window inside the host process uses its own state; the window of
// the Windows service reaches the worker's state through the IPC client.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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

// What a command did: nothing, or the failure's text as the error notice says it (the password and
// AI commands, whose saving can fail; the others report nothing).
using Outcome = std::expected<void, std::string>;

// What became of a command the window sent. In-process it ran, and its outcome is known; over the
// IPC it was written to the worker, whose later views show what it did, or dropped without a
// connection.
struct Sent {
  enum class Way { Ran, Forwarded, Dropped };
  Way way = Way::Ran;
  Outcome outcome;  // Way::Ran only
};

// A fresh, complete copy of everything the window shows. Takes nine state locks in the state's
// order and holds them until everything is copied, so the view is one consistent moment.
HostView snapshot_view(session::HostState& state);
// Executes one command on the calling thread, then asks for a repaint. Failures are logged.
Outcome execute_command(session::HostState& state, UiCommand command);
// In-process the first callback stays; over the IPC a later one replaces the earlier.
void set_repaint_callback(const HostBackend& backend, RepaintCallback callback);
HostView view(const HostBackend& backend);
// The view to draw; none while the service's window has no view from the worker (it then draws
// placeholder_view).
std::optional<HostView> live_view(const HostBackend& backend);
HostView placeholder_view();
// Views received from the worker so far; 0 in-process, where there is nothing to wait for.
std::uint64_t views_received(const HostBackend& backend);
// In-process executed before this returns; over the IPC written as one line to the worker.
Sent send(const HostBackend& backend, UiCommand command);

}  // namespace backend

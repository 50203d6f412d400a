#pragma once
// The window of the Windows service: a background thread finds the worker through the ticket,
// connects, proves itself with the key and keeps the latest view the worker sends; the window reads
// that view and sends its commands through here.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sync/guarded.h"
#include "ipc/listener_owner.h"
#include "platform/socket.h"
#include "viewjson/ui_command.h"
#include "viewjson/view.h"

namespace ipc {

// Shared by the window's thread and "ipc-client". No two of these locks are ever held at once.
struct IpcClient {
  Guarded<std::optional<HostView>> view;          // the latest view of the current connection
  Guarded<std::optional<net::TcpSocket>> writer;  // a writing clone of the connection's socket
  Guarded<std::function<void()>> repaint;         // set and replaced by the backend
  // Views read from any connection, counted after each is stored: a command's effect shows in a view
  // counted later than the command was written.
  std::atomic<std::uint64_t> views_received{0};
  // Who may be sent the key: set before the client is shared, never changed.
  std::shared_ptr<OwnerQueries> owner_queries = system_owner_queries();
};

// Creates the client and starts "ipc-client" with its own reference.
std::shared_ptr<IpcClient> start_client();
// What the window shows while no view has arrived.
HostView placeholder_view();
// The latest view, or the placeholder.
HostView current_view(IpcClient& client);
// One JSON line to the worker; dropped without a connection (false), write errors ignored.
bool send_command(IpcClient& client, const UiCommand& command);
// Calls the window's repaint callback, if one is set. The callback takes none of the client's locks.
void notify_repaint(IpcClient& client);

inline constexpr auto RECONNECT_AFTER = std::chrono::seconds(1);
// One whole connection: nothing when the worker ended it, otherwise why it failed or ended. A
// connection whose far end is not the service's worker is refused with a WARN line before anything
// is sent.
std::expected<void, std::string> connect_to_service(IpcClient& client);
// The body of "ipc-client": connects again and again for as long as the window runs.
[[noreturn]] void client_thread(std::shared_ptr<IpcClient> client);

}  // namespace ipc

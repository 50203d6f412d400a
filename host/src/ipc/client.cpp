// The window's side of the IPC: the view it draws from and the commands it sends.
#include "ipc/client.h"

#include <cstdint>
#include <string>
#include <thread>

#include "logging/applog.h"
#include "ipc/lines.h"
#include "ipc/ticket.h"
#include "ipc/ticket_file.h"
#include "platform/stream.h"
#include "platform/threads.h"
#include "text/textfmt.h"
#include "text/textutil.h"
#include "viewjson/viewjson.h"

namespace ipc {

namespace {
// Loopback connects or is refused at once; the socket layer only wants some finite limit.
constexpr auto CONNECT_LIMIT = std::chrono::hours(24);

std::expected<void, std::string> check_far_end(OwnerQueries& queries, const net::TcpSocket& socket,
                                               std::uint16_t port) {
  auto own = socket.local_addr();
  if (!own) return std::unexpected(own.error().text);
  const std::optional<std::uint32_t> address = own->ipv4();
  if (!address) return std::unexpected(std::string("the connection is not an IPv4 one"));
  return check_listener(queries, TcpEnd{*address, own->port()}, port);
}
}  // namespace

std::shared_ptr<IpcClient> start_client() {
  auto client = std::make_shared<IpcClient>();
  // The lambda holds its own shared_ptr, so the client stays alive for the detached thread after
  // the caller drops its reference.
  auto thread = threads::spawn("ipc-client", [client] { client_thread(client); });
  if (!thread) fatal("failed to spawn the ipc-client thread");
  thread->detach();
  return client;
}

HostView placeholder_view() {
  HostView view;
  view.server.value = ServerStatus::Offline{"connecting to the Quorvane service\u2026"};
  view.allow_ai = true;
  view.service = true;
  return view;
}

HostView current_view(IpcClient& client) {
  auto view = client.view.lock();
  // Returns a copy, so the window draws without holding the lock while the client thread stores
  // newer views.
  return view->has_value() ? **view : placeholder_view();
}

bool send_command(IpcClient& client, const UiCommand& command) {
  auto writer = client.writer.lock();
  // There is no writer from the end of a connection until the key of the next one is sent, so
  // commands in between are dropped.
  if (!writer->has_value()) return false;
  // Errors are the reader's business: the client thread sees the connection end and reconnects.
  (void)write_line(**writer, viewjson::write_ui_command(command));
  return true;
}

void notify_repaint(IpcClient& client) {
  auto repaint = client.repaint.lock();
  // The callback runs with the repaint lock held, so replacing it waits for a repaint in progress
  // to finish.
  if (*repaint) (*repaint)();
}

std::expected<void, std::string> connect_to_service(IpcClient& client) {
  auto text = ticket_file::read_trusted(ticket_path(ticket_file::own_session_id()));
  // A ticket that is not UTF-8 is reported like an unreadable one, and the thread tries again
  // after RECONNECT_AFTER.
  if (text && !textutil::is_valid_utf8(*text)) text = io_error(ErrorKind::InvalidData, "stream did not contain valid UTF-8");
  if (!text) return std::unexpected(textfmt::format("no ticket yet ({})", text.error().text));
  auto ticket = read_ticket(*text);
  if (!ticket) return std::unexpected(ticket.error());
  auto socket = net::TcpSocket::connect("127.0.0.1", ticket->port, CONNECT_LIMIT);
  if (!socket) return std::unexpected(socket.error().text);
  // Checked once connected, on the connection itself: whoever took it is who would get the key.
  if (auto owner = check_far_end(*client.owner_queries, *socket, ticket->port); !owner) {
    std::string refused = textfmt::format("the listener on 127.0.0.1:{} is not the Quorvane service's worker ({})",
                                          ticket->port, owner.error());
    applog::log_warn("ipc: " + refused);
    return std::unexpected(refused);
  }
  // The key is the first line on the connection. The writing clone is published only afterwards,
  // so no command can reach the worker before the key.
  if (auto sent = write_line(*socket, ticket->key); !sent)
    return std::unexpected(sent.error().text);
  auto writing = socket->try_clone();
  if (!writing) return std::unexpected(writing.error().text);
  *client.writer.lock() = std::move(*writing);
  applog::log_info("ipc: connected to the Quorvane service");
  LineReader reader(*socket);
  for (;;) {
    auto line = reader.next(MAX_MESSAGE_LINE_BYTES);
    if (!line) return std::unexpected(line.error().text);
    // An end of stream without error returns success, which client_thread logs as a lost
    // connection.
    if (!*line) return {};
    // A line that does not read leaves the previous view in place.
    auto view = viewjson::read_host_view(**line);
    if (!view) continue;
    *client.view.lock() = std::move(*view);
    // Counting after storing means that anyone who sees the count rise finds that view or a later
    // one in client.view.
    client.views_received.fetch_add(1);
    notify_repaint(client);
  }
}

void client_thread(std::shared_ptr<IpcClient> client) {
  for (;;) {
    if (auto ended = connect_to_service(*client)) {
      applog::log_info("ipc: lost the connection to the Quorvane service; reconnecting");
    } else {
      applog::log_debug(textfmt::format("ipc: {}", ended.error()));
    }
    // Clearing the writer drops commands until the next connection. Clearing the view makes
    // current_view fall back to the placeholder, and the repaint shows this at once.
    client->writer.lock()->reset();
    client->view.lock()->reset();
    notify_repaint(*client);
    std::this_thread::sleep_for(RECONNECT_AFTER);
  }
}

}  // namespace ipc

#include "ipc/server.h"

#include <sodium.h>

#include <thread>
#include <utility>

#include "applog.h"
#include "backend/backend.h"
#include "ipc/lines.h"
#include "ipc/ticket.h"
#include "platform/threads.h"
#include "textfmt.h"
#include "textutil.h"
#include "viewjson/viewjson.h"

namespace ipc {

namespace {

// Starts an unnamed thread that nobody joins; false when the system would not start it.
bool start_detached(std::function<void()> body) {
  auto thread = threads::spawn("", std::move(body));
  if (!thread) return false;
  thread->detach();
  return true;
}

[[noreturn]] void park() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

bool key_matches(std::string_view line, std::string_view key) {
  std::string_view given = textutil::trim(line);
  // The length is no secret (always 48); the bytes are compared in full whatever they hold.
  if (given.size() != key.size() || key.empty()) return false;
  return sodium_memcmp(given.data(), key.data(), key.size()) == 0;
}

void run_server(std::shared_ptr<session::HostState> state) {
  auto listener = net::TcpListener::bind_loopback(0);
  if (!listener) {
    applog::log_warn(textfmt::format("ipc: couldn't listen: {}", listener.error().text));
    park();
  }
  const std::uint16_t port = listener->port();
  const std::string key = make_key();
  if (!start_detached([json = ticket_json(port, key)] { ticket_thread(json); }))
    fatal("failed to spawn the ticket thread");
  applog::log_info(textfmt::format("ipc: listening on 127.0.0.1:{}", port));
  for (;;) {
    auto accepted = listener->accept();
    if (!accepted) continue;
    // A thread that cannot start drops its connection; the window tries again.
    (void)start_detached([socket = std::make_shared<net::TcpSocket>(std::move(*accepted)), state, key]() mutable {
      connection_thread(std::move(*socket), std::move(state), std::move(key));
    });
  }
}

void connection_thread(net::TcpSocket socket, std::shared_ptr<session::HostState> state, std::string key) {
  serve_connection(std::move(socket), std::move(state), key);
  sodium_memzero(key.data(), key.size());
}

void serve_connection(net::TcpSocket socket, std::shared_ptr<session::HostState> state, const std::string& key,
                      std::chrono::milliseconds key_timeout) {
  (void)socket.set_read_timeout(key_timeout);
  auto reading = socket.try_clone();
  if (!reading) return;
  // One reader for the key and the commands: a window may send its first command right behind the
  // key, into the same buffer.
  LineReader reader(*reading);
  auto key_line = reader.next(MAX_KEY_LINE_BYTES);
  if (!key_line || !key_matches(key_line->value_or(""), key)) {
    applog::log_warn("ipc: a connection without the right key was refused");
    return;
  }
  (void)reading->set_read_timeout(std::nullopt);
  applog::log_info("ipc: Quorvane Host window connected");
  auto writing = socket.try_clone();
  if (!writing) return;
  if (!start_detached([writer = std::make_shared<net::TcpSocket>(std::move(*writing)), state]() mutable {
        view_writer_thread(std::move(*writer), std::move(state));
      }))
    return;
  for (;;) {
    auto line = reader.next(MAX_MESSAGE_LINE_BYTES);
    if (!line || !*line) break;
    auto command = viewjson::read_ui_command(**line);
    if (!command) {
      // The parser quotes what it was given; the window must not be able to forge log lines.
      applog::log_warn(textfmt::format("ipc: bad command: {}", textutil::log_safe(command.error())));
      continue;
    }
    backend::execute_command(*state, std::move(*command));
  }
  // The view writer's handle would keep the connection open, streaming views to a window whose
  // commands nobody reads any more: end it for every handle, so the window sees the end.
  socket.shutdown_both();
  applog::log_info("ipc: Quorvane Host window disconnected");
}

void view_writer_thread(net::TcpSocket socket, std::shared_ptr<session::HostState> state) {
  for (;;) {
    if (!write_line(socket, viewjson::write_host_view(backend::snapshot_view(*state)))) return;
    std::this_thread::sleep_for(VIEW_EVERY);
  }
}

}  // namespace ipc

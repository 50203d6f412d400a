/*
 * Drives one TCP connection to the worker's IPC on 127.0.0.1. The constructor connects and sets a
 * 10 s read timeout. send writes raw text, and next_view and ended read lines through the reader
 * bound to the same socket.
 */
#include "ipc_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <span>

#include "ipc/server.h"

namespace e2e {
namespace {
using namespace std::chrono_literals;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
}  // namespace

IpcWindow::IpcWindow(std::uint16_t port) {
  auto socket = net::TcpSocket::connect("127.0.0.1", port, 10s);
  if (!socket) {
    ADD_FAILURE() << "couldn't reach the worker: " << socket.error().text;
    return;
  }
  socket_ = std::move(*socket);
  (void)socket_.set_read_timeout(10s);
}

void IpcWindow::send(std::string_view text) { EXPECT_TRUE(stream::write_all(socket_, bytes_of(text))); }

std::optional<HostView> IpcWindow::next_view() {
  auto line = reader_.next(ipc::MAX_MESSAGE_LINE_BYTES);
  // A read error, such as the timeout, and the end of the stream both give no view.
  if (!line || !*line) return std::nullopt;
  auto view = viewjson::read_host_view(**line);
  if (!view) ADD_FAILURE() << "not a view: " << view.error();
  return view ? std::optional(*view) : std::nullopt;
}

bool IpcWindow::ended() {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    auto line = reader_.next(ipc::MAX_MESSAGE_LINE_BYTES);
    // Lines that still arrive are skipped. Only a timed-out read keeps waiting; any other error
    // counts as ended.
    if (!line) return line.error().kind != ErrorKind::TimedOut;
    if (!*line) return true;
  }
  return false;
}

void IpcWindow::close() { socket_.shutdown_both(); }

}  // namespace e2e

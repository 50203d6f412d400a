#pragma once
// The worker's side of the IPC: a loopback listener whose port and key the ticket publishes. A
// window that sends the key as its first line gets one complete view per line every 250 ms, and
// each command line it sends is executed as the host's own window would execute it.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "session/state.h"

namespace ipc {

// The window has this long for its key line.
inline constexpr auto KEY_TIMEOUT = std::chrono::seconds(5);
inline constexpr auto VIEW_EVERY = std::chrono::milliseconds(250);

// True when the line, white space around it removed, is the key: compared in constant time, so the
// time taken tells nothing about how much of a guess was right.
bool key_matches(std::string_view line, std::string_view key);

// Listens on 127.0.0.1, starts the ticket thread and serves every window that connects. Parks the
// thread for good when it cannot listen. Never returns.
[[noreturn]] void run_server(std::shared_ptr<session::HostState> state);
void connection_thread(net::TcpSocket socket, std::shared_ptr<session::HostState> state, std::string key);
// Serves one window until it disconnects. The product always gives a window KEY_TIMEOUT for its key;
// tests shorten it.
void serve_connection(net::TcpSocket socket, std::shared_ptr<session::HostState> state, const std::string& key,
                      std::chrono::milliseconds key_timeout = KEY_TIMEOUT);
// Writes a view at once and then every 250 ms until a write fails.
void view_writer_thread(net::TcpSocket socket, std::shared_ptr<session::HostState> state);

}  // namespace ipc

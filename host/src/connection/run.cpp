// The product's connection thread. Kept apart from the loop so that code using only server_loop
// links without the session.
#include <memory>
#include <utility>

#include "connection/rendezvous_link.h"
#include "logging/applog.h"
#include "base/error.h"
#include "platform/threads.h"
#include "session/viewer.h"
#include "text/textfmt.h"

namespace connection {

void run(std::shared_ptr<session::HostState> state, std::stop_token stop) {
  StartSession start = [state](session::Announcement announcement, const net::SocketAddr& server) {
    // Moved on, not copied: the handshake place must go when the session is done with it, not with
    // the thread.
    auto thread = threads::spawn("", [state, announcement = std::move(announcement), server]() mutable {
      session::viewer_thread(std::move(announcement), server, state);
    });
    // Nothing of the session exists yet: the announcement is left unanswered, the host goes on.
    if (!thread) {
      applog::log_warn(textfmt::format("couldn't start a session thread: {}", thread.error().text));
      return;
    }
    thread->detach();
  };
  server_loop(*state, start, std::move(stop));
}

}  // namespace connection

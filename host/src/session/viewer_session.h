#pragma once
// What an admitted viewer's session owns, shared by its set-up (viewer_setup.cpp) and its message
// loop and end (viewer_loop.cpp).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "clipboard/clipboard.h"
#include "conn/conn.h"
#include "base/error.h"
#include "files/transfer.h"
#include "input/input.h"
#include "logging/metrics.h"
#include "platform/socket.h"
#include "privacy/privacy.h"
#include "secure/secure.h"
#include "session/user_files.h"
#include "state/state.h"
#include "video/monitors.h"

namespace session {

inline constexpr std::chrono::seconds INPUT_BLOCKED_AFTER{1};
inline constexpr std::uint64_t INPUT_STATS_PERIOD = 10;

// A run of failed injections: when it began (none while input works) and whether it was logged.
struct InputStreak {
  std::optional<Clock::time_point> since;
  bool logged = false;
};

struct ViewerSession {
  std::shared_ptr<HostState> state;
  // Given back last of all, once the destructor has joined the threads: the process may end then.
  LiveSessions::Place live;
  std::uint32_t id = 0;
  privacy::Controls privacy;
  net::TcpSocket socket;
  std::unique_ptr<Stream> own;  // the session's duplicate, for the shutdown at the end
  secure::RecvHalf recv;
  std::optional<Outbox> outbox;  // dropped at the end so the sender can finish
  ClipboardState clipboard;
  std::shared_ptr<std::atomic<bool>> keyframe;
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread encoder;
  std::unique_ptr<input::Injector> injector;  // none: input is dropped
  files::Transfers transfers;
  Downloads downloads;
  std::uint64_t applied = 0;
  Metrics input_stats;
  InputStreak streak;
  video::Rect admitted_rect;

  // A session thread ended by a fatal failure still stops its encoder and its downloads rather
  // than leave a joinable thread behind; the shutdown wakes a download waiting on the connection.
  ~ViewerSession() {
    downloads.stop();
    if (own) own->shutdown_both();
    downloads.join();
    if (!encoder.joinable()) return;
    stop->store(true);
    encoder.join();
  }
};

// Reads and handles messages until a read fails, then ends the session: leaves the registry,
// undoes what only this viewer had turned on, stops the encoder, closes. Returns the read failure.
IoError run_session(ViewerSession& session);

// After one injection: the failure line once per run, input_blocked once a run has lasted
// INPUT_BLOCKED_AFTER, and both undone by the first success after a block.
void track_input(InputStreak& streak, std::atomic<bool>& blocked, const Result<void>& outcome,
                 Clock::time_point now = Clock::now());

}  // namespace session

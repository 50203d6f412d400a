/*
 * Builds the shared host record from a start-up seed, and runs two helpers that any thread may
 * call. RepaintSlot stores a callback at most once, through an atomic shared pointer. LiveSessions
 * keeps a locked count: each Place's destructor lowers it and wakes the waiters, and wait_none
 * sleeps on the condition variable until the count is zero or the deadline passes.
 */
#include "state/state.h"

#include "settings/config.h"
#include "state/operations.h"

namespace session {

bool RepaintSlot::set(std::function<void()> callback) {
  auto stored = std::make_shared<const std::function<void()>>(std::move(callback));
  std::shared_ptr<const std::function<void()>> empty;
  // The exchange succeeds only while the slot still holds null, so a second set leaves the first
  // callback in place and returns false.
  return callback_.compare_exchange_strong(empty, std::move(stored));
}

void RepaintSlot::call() const {
  // Before any set the loaded pointer is null and nothing runs; the local copy keeps the callback
  // alive while it is called.
  if (auto callback = callback_.load()) (*callback)();
}

LiveSessions::Place LiveSessions::enter() {
  ++*count_.lock();
  return Place(this);
}

void LiveSessions::leave() {
  auto count = count_.lock();
  --*count;
  // Every waiter is woken, and each wait_none rechecks the count itself.
  left_.notify_all();
}

std::size_t LiveSessions::wait_none(Clock::time_point deadline) {
  auto count = count_.lock();
  // The clock is read again each turn, so a spurious wakeup only shortens the remaining wait and
  // never extends it past the deadline.
  for (auto now = Clock::now(); *count > 0 && now < deadline; now = Clock::now())
    count.wait_for(left_, deadline - now);
  return *count;
}

std::shared_ptr<HostState> new_state(StateSeed seed) {
  auto state = std::make_shared<HostState>();
  state->device_id = std::move(seed.device_id);
  state->server_addr = std::move(seed.server_addr);
  state->mic_names = std::move(seed.mic_names);
  state->speaker_names = std::move(seed.speaker_names);
  // A seed without a screen gets video::system_screen().
  state->capture = std::make_shared<video::CaptureShared>(seed.screen ? std::move(seed.screen) : video::system_screen());
  // Capture writes its log lines through the same flood gate as the peers.
  state->capture->lines = state->peer_lines;
  state->input_blocked = std::make_shared<std::atomic<bool>>(false);
  *state->access_code.lock() = make_code();
  *state->server_status.lock() = ServerStatus{ServerStatus::Connecting{}};
  *state->password_key.lock() = std::move(seed.password_key);
  *state->audio_wanted.lock() = std::move(seed.wanted);
  *state->audio_engine.lock() = std::move(seed.engine);
  state->allow_ai.store(config::load("host.json").allow_ai);
  return state;
}

void set_repaint(HostState& state, std::function<void()> callback) { state.repaint.set(std::move(callback)); }

void repaint(const HostState& state) { state.repaint.call(); }

}  // namespace session

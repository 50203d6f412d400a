#pragma once
// The one record that every thread of a host process shares. Each changeable field sits behind its
// own lock (a Guarded, broken for everyone once a thread fails while holding it) or is an atomic;
// the rest is fixed at start. Two locks are only ever taken in the order of LOCK ORDER below.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/wanted.h"
#include "sync/guarded.h"
#include "hub/hub.h"
#include "input/held.h"
#include "logging/flood.h"
#include "wire/message.h"
#include "text/textutil.h"
#include "video/capture.h"
#include "viewjson/view.h"

namespace session {

using Clock = std::chrono::steady_clock;

// Chat lines kept: a viewer cannot grow the host's memory, or every view line, without bound.
inline constexpr std::size_t CHAT_KEEP = 1000;

// With the wrong secrets in a row, the logins whose secret is being tested count against the
// lockout: together they never pass WRONG_SECRET_LIMIT, however many logins arrive at once.
struct PasswordLock {
  std::uint32_t wrong_passwords = 0;
  std::optional<Clock::time_point> blocked_until;  // never cleared: a passed moment means not blocked
  std::uint32_t trying = 0;
};

struct CodeGuesses {
  std::uint32_t wrong = 0;  // wrong codes in a row
  std::uint32_t trying = 0;
};

struct ShownGuide {
  std::uint32_t owner = 0;  // the viewer whose assistant sent the step
  GuideStep step;
};

// Set at most once; the first callback stays. Callable from any thread, also while being set.
class RepaintSlot {
 public:
  // False (and the callback dropped) when a callback is already set.
  bool set(std::function<void()> callback);
  void call() const;

 private:
  std::atomic<std::shared_ptr<const std::function<void()>>> callback_;
};

// The chat's newest lines, and how many were ever added: the window opens the chat for a new line
// by that count, which keeps growing once the oldest lines are dropped.
struct ChatLog {
  std::deque<ChatLine> lines;
  std::uint64_t added = 0;
};

// The admitted sessions that have not yet finished their end (input let go, encoder and downloads
// joined): the process waits for them before it ends or hands over. Its lock is taken alone.
class LiveSessions {
 public:
  // Counts one session while it lives.
  class Place {
   public:
    explicit Place(LiveSessions* owner) : owner_(owner) {}
    Place(Place&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (owner_) owner_->leave();
    }

   private:
    LiveSessions* owner_;
  };

  Place enter();
  // How many are left once none is or the deadline has come, whichever is first.
  std::size_t wait_none(Clock::time_point deadline);

 private:
  void leave();
  Guarded<std::size_t> count_{0};
  std::condition_variable left_;
};

// The keys and buttons that the controlling viewer's input holds down, and whose they are.
struct HeldInput {
  std::uint32_t owner = 0;  // 0: nobody's
  input::Held keys;
};

// LOCK ORDER: access_code, server_status, viewer_hub, last_error, activity, chat, password_key,
// password_lock, guide, audio_wanted, audio_engine, held_input. wrong_codes is outside the order:
// new_code takes it alone, after access_code is let go; note_wrong_code holds it while it takes
// access_code and then last_error. live_sessions' lock is outside it too, always taken alone.
struct HostState {
  // Fixed at start.
  std::string device_id;
  std::string server_addr;
  std::vector<std::string> mic_names;
  std::vector<std::string> speaker_names;
  std::shared_ptr<video::CaptureShared> capture;
  std::shared_ptr<std::atomic<bool>> input_blocked;
  // The log lines that viewers and the server can make us write as often as they send a message.
  // Its lock is never held with another of the state's.
  std::shared_ptr<applog::FloodGate> peer_lines = std::make_shared<applog::FloodGate>();

  // Each behind its own lock.
  Guarded<std::string> access_code;
  Guarded<ServerStatus> server_status;
  Guarded<ViewerRegistry> viewer_hub;
  Guarded<std::optional<std::string>> last_error;
  Guarded<std::deque<std::string>> activity;
  Guarded<ChatLog> chat;
  Guarded<std::optional<std::string>> password_key;
  Guarded<PasswordLock> password_lock;
  Guarded<std::optional<ShownGuide>> guide;
  Guarded<AudioWanted> audio_wanted;
  Guarded<audio::AudioEngine> audio_engine;
  Guarded<CodeGuesses> wrong_codes;
  Guarded<std::optional<std::uint32_t>> privacy_owner;
  Guarded<HeldInput> held_input;  // held across injections; nothing else is taken meanwhile

  // Admitted sessions until their end is over: what the process's end waits for.
  LiveSessions live_sessions;
  // Sessions in their handshake (HandshakePlace).
  std::shared_ptr<std::atomic<std::uint32_t>> handshakes = std::make_shared<std::atomic<std::uint32_t>>(0);

  std::atomic<std::uint64_t> chat_unread{0};
  std::atomic<bool> allow_ai{true};
  std::atomic<bool> ai_off_this_session{false};

  RepaintSlot repaint;
};

struct StateSeed {
  std::string device_id;
  std::string server_addr;
  AudioWanted wanted;
  audio::AudioEngine engine;
  std::vector<std::string> mic_names;
  std::vector<std::string> speaker_names;
  std::optional<std::string> password_key;
  std::shared_ptr<video::Screen> screen;  // the capture slot's; none means video::system_screen()
};

// Built once by the start-up, before any other thread exists. allow_ai comes from a fresh load of
// "host.json".
std::shared_ptr<HostState> new_state(StateSeed seed);

// Stores the window's redraw request unless one is stored already.
void set_repaint(HostState& state, std::function<void()> callback);
// Asks the window for a redraw, if it asked to be told. Never called while a state lock is held.
void repaint(const HostState& state);

}  // namespace session

#pragma once
// The named ways to change the shared state outside the registry: the one-time code, wrong codes
// and passwords with their lockouts, the notices and activity lines for the window, chat, the AI
// switch, the guide and the privacy watchdog. Safe from any thread; each takes one state lock at a
// time (but note_wrong_code, see state.h) and never holds one while calling into another module.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "privacy/privacy.h"
#include "state/state.h"

namespace session {

inline constexpr std::uint32_t WRONG_SECRET_LIMIT = 5;
inline constexpr std::chrono::seconds PASSWORD_BLOCK{300};
inline constexpr std::size_t ACTIVITY_KEEP = 5;
inline constexpr std::chrono::milliseconds PRIVACY_CHECK_INTERVAL{500};

// Six decimal digits, uniform over 000000..999999.
std::string make_code();
void new_code(HostState& state);
void note_wrong_code(HostState& state);
void note_wrong_password(HostState& state, Clock::time_point now = Clock::now());
std::optional<Clock::duration> password_lock_remaining(HostState& state,
                                                       Clock::time_point now = Clock::now());

// Why a login is refused before its handshake.
struct LoginRefused {
  std::optional<Clock::duration> blocked_for;  // password logins are blocked; none: too many at once
};

// A login whose secret is being tested, counted against the lockout from before its handshake, so
// that logins at once never test more secrets than the wrong ones left. Dropped without a verdict
// (the secret proved right, or was never tested) it only gives its place back.
class LoginAttempt {
 public:
  LoginAttempt(LoginAttempt&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)), with_password_(other.with_password_) {}
  LoginAttempt& operator=(LoginAttempt&&) = delete;
  ~LoginAttempt();
  // The secret was wrong: counted as note_wrong_code or note_wrong_password counts it, in the same
  // step that gives the place back.
  void wrong(Clock::time_point now = Clock::now()) &&;

 private:
  friend std::expected<LoginAttempt, LoginRefused> begin_login(HostState&, bool, Clock::time_point);
  LoginAttempt(HostState& state, bool with_password) : state_(&state), with_password_(with_password) {}
  HostState* state_;
  bool with_password_;
};

// A place for a login, unless password logins are blocked or the logins under test already take
// every wrong secret left before the lockout.
std::expected<LoginAttempt, LoginRefused> begin_login(HostState& state, bool with_password,
                                                      Clock::time_point now = Clock::now());

void set_error(HostState& state, std::string text);
void add_activity(HostState& state, std::string text);

void viewer_chat(HostState& state, std::uint32_t viewer, std::string_view text);
void host_chat(HostState& state, std::string_view text);

// The running process keeps the new value even when "host.json" cannot be written; that failure is a
// WARN line and an error notice, whose text is the error.
std::expected<void, std::string> set_allow_ai(HostState& state, bool on);
void set_guide(HostState& state, std::optional<ShownGuide> guide);
void hide_guide(HostState& state);
// The overlay follows a change of the shared monitor with what it shows now; a guide hidden, or
// left by its owner, since the change began is not shown again.
void move_guide(HostState& state);

// A viewer's privacy request. Whatever is on afterwards has this viewer as its owner, also after a
// partial failure, and nothing on afterwards leaves no owner; a viewer that asked meanwhile keeps its
// claim. The viewer is recorded before asking, so the watchdog never takes the request's own result
// for ownerless; a request that gave up waiting and is carried out later is, and gets lifted.
privacy::Outcome set_privacy(HostState& state, std::uint32_t viewer, bool black_screen, bool block_input,
                             const privacy::Controls& privacy = {});
enum class PrivacyCheck {
  Kept,     // nothing to lift, or a viewer claimed it meanwhile
  Lifted,   // off, as read back after the lift
  StillOn,  // the lift failed or did not answer in time: something still reads as on
};
// Lifts privacy mode when its owner no longer controls, or when something is on without an owner.
// The lift and the clearing of the owner both step back for a viewer that claimed it meanwhile.
// Only what reads back after the lift is logged and told: a lift that leaves anything on keeps the
// owner, so that the next check tries again.
PrivacyCheck end_privacy_if_owner_gone(const std::shared_ptr<HostState>& state,
                                       const privacy::Controls& privacy = {});

// Retries of a lift that left privacy mode on wait longer each time, up to this.
inline constexpr std::chrono::milliseconds PRIVACY_RETRY_CAP{30'000};
// The watchdog's wait before its next check: the check interval, doubled after each lift in a row
// that left privacy mode on, up to PRIVACY_RETRY_CAP.
class PrivacyPause {
 public:
  std::chrono::milliseconds after(PrivacyCheck check);

 private:
  std::chrono::milliseconds failed_ = std::chrono::milliseconds(0);
};
// The body of the watchdog thread; never returns.
[[noreturn]] void privacy_watchdog(std::shared_ptr<HostState> state);

}  // namespace session

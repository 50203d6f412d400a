#include "state/operations.h"

#include <sodium.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "logging/applog.h"
#include "settings/config.h"
#include "platform/crypto_init.h"
#include "platform/system_text.h"
#include "overlay/overlay.h"
#include "privacy/privacy.h"
#include "text/textfmt.h"

namespace session {

namespace {

// Everything a viewer sees as the host's own name in chat.
std::string host_author() { return textfmt::format("Host ({})", textutil::machine_name()); }

std::optional<overlay::TargetRect> target_of(const std::optional<video::Rect>& rect) {
  if (!rect) return std::nullopt;
  return overlay::TargetRect{rect->x, rect->y, static_cast<std::int32_t>(rect->width),
                             static_cast<std::int32_t>(rect->height)};
}

void add_chat_line(HostState& state, ChatLine line) {
  auto chat = state.chat.lock();
  chat->lines.push_back(std::move(line));
  while (chat->lines.size() > CHAT_KEEP) chat->lines.pop_front();
  ++chat->added;
}

}  // namespace

std::string make_code() {
  crypto_init::ensure();
  // Draw and reject so that every code is equally likely: the low half of w * 10^6 above the last
  // full multiple would favour the small codes.
  for (;;) {
    const std::uint64_t m = std::uint64_t{randombytes_random()} * 1'000'000u;
    if (static_cast<std::uint32_t>(m) > 0xF423FFFFu) continue;
    std::string code = std::to_string(static_cast<std::uint32_t>(m >> 32));
    return std::string(6 - code.size(), '0') + code;
  }
}

void new_code(HostState& state) {
  std::string code = make_code();
  *state.access_code.lock() = std::move(code);
  state.wrong_codes.lock()->wrong = 0;
  applog::log_info("new one-time code made");
}

namespace {

void give_back(std::uint32_t& trying) {
  if (trying > 0) --trying;
}

// The attempt's place goes back under the same lock that counts it: no other login can take the
// place before the count has grown.
void count_wrong_code(HostState& state, bool ends_attempt) {
  auto guesses = state.wrong_codes.lock();
  if (ends_attempt) give_back(guesses->trying);
  if (++guesses->wrong < WRONG_SECRET_LIMIT) return;
  guesses->wrong = 0;
  *state.access_code.lock() = make_code();
  set_error(state, "Several wrong access codes were tried. A new code was created.");
}

void count_wrong_password(HostState& state, bool ends_attempt, Clock::time_point now) {
  {
    auto lock = state.password_lock.lock();
    if (ends_attempt) give_back(lock->trying);
    if (++lock->wrong_passwords < WRONG_SECRET_LIMIT) return;
    lock->wrong_passwords = 0;
    lock->blocked_until = now + PASSWORD_BLOCK;
  }
  applog::log_warn("several wrong passwords: password logins blocked for 5 minutes");
  set_error(state, "Several wrong passwords were tried. Password logins are blocked for 5 minutes.");
}

}  // namespace

void note_wrong_code(HostState& state) { count_wrong_code(state, false); }

void note_wrong_password(HostState& state, Clock::time_point now) { count_wrong_password(state, false, now); }

LoginAttempt::~LoginAttempt() {
  if (!state_) return;
  if (with_password_) {
    give_back(state_->password_lock.lock()->trying);
  } else {
    give_back(state_->wrong_codes.lock()->trying);
  }
}

void LoginAttempt::wrong(Clock::time_point now) && {
  HostState* state = std::exchange(state_, nullptr);
  if (!state) return;
  if (with_password_) {
    count_wrong_password(*state, true, now);
  } else {
    count_wrong_code(*state, true);
  }
}

std::expected<LoginAttempt, LoginRefused> begin_login(HostState& state, bool with_password,
                                                      Clock::time_point now) {
  if (with_password) {
    auto lock = state.password_lock.lock();
    if (lock->blocked_until && *lock->blocked_until >= now)
      return std::unexpected(LoginRefused{*lock->blocked_until - now});
    if (lock->wrong_passwords + lock->trying >= WRONG_SECRET_LIMIT) return std::unexpected(LoginRefused{});
    ++lock->trying;
  } else {
    auto guesses = state.wrong_codes.lock();
    if (guesses->wrong + guesses->trying >= WRONG_SECRET_LIMIT) return std::unexpected(LoginRefused{});
    ++guesses->trying;
  }
  return LoginAttempt(state, with_password);
}

std::optional<Clock::duration> password_lock_remaining(HostState& state, Clock::time_point now) {
  auto lock = state.password_lock.lock();
  if (!lock->blocked_until || *lock->blocked_until < now) return std::nullopt;
  return *lock->blocked_until - now;
}

void set_error(HostState& state, std::string text) {
  // A server can end one announced session after another.
  state.peer_lines->log_formatted(applog::INFO, "error: {}", text);
  *state.last_error.lock() = std::move(text);
}

void add_activity(HostState& state, std::string text) {
  auto activity = state.activity.lock();
  activity->push_back(std::move(text));
  while (activity->size() > ACTIVITY_KEEP) activity->pop_front();
}

void viewer_chat(HostState& state, std::uint32_t viewer, std::string_view text) {
  auto cleaned = textutil::clean_text(text);
  if (!cleaned) return;
  const std::string name = hub::name_of(state.viewer_hub, viewer);
  add_chat_line(state, textutil::chat_line(name, *cleaned, false));
  state.chat_unread.fetch_add(1);
  hub::relay_chat(state.viewer_hub, viewer, name, *cleaned);
  state.peer_lines->log_formatted(applog::DEBUG, "chat: message from viewer #{}", viewer);
  repaint(state);
}

void host_chat(HostState& state, std::string_view text) {
  auto cleaned = textutil::clean_text(text);
  if (!cleaned) return;
  add_chat_line(state, textutil::chat_line("You", *cleaned, true));
  // No viewer has id 0, so every viewer gets the host's line.
  hub::relay_chat(state.viewer_hub, 0, host_author(), *cleaned);
  applog::log_debug("chat: host sent a message");
}

std::expected<void, std::string> set_allow_ai(HostState& state, bool on) {
  state.allow_ai.store(on);
  // The running process keeps the value either way; the file would bring the old one back at the
  // next start, which the person who switched must learn.
  std::expected<void, std::string> saved;
  if (auto written = config::update("host.json", [on](Config& settings) { settings.allow_ai = on; });
      !written) {
    applog::log_warn(textfmt::format("couldn't save the AI assistance setting: {}", written.error().text));
    saved = std::unexpected(
        textfmt::format("Couldn't save the AI assistance setting: {}.", written.error().text));
    set_error(state, saved.error());
  }
  applog::log_info(textfmt::format("allow AI assistants: {}", on ? "ON" : "OFF"));
  if (!on) {
    set_guide(state, std::nullopt);
    hub::notify_ai_users(state.viewer_hub, "The customer doesn't allow AI assistants on this computer.");
  }
  return saved;
}

void set_guide(HostState& state, std::optional<ShownGuide> guide) {
  std::optional<GuideStep> step;
  if (guide) step = guide->step;
  overlay::set(std::move(step), target_of(video::capture_rect(*state.capture)));
  *state.guide.lock() = std::move(guide);
  repaint(state);
}

void hide_guide(HostState& state) {
  std::optional<ShownGuide> shown = std::exchange(*state.guide.lock(), std::nullopt);
  overlay::set(std::nullopt, std::nullopt);
  if (!shown) return;
  hub::send_to(state.viewer_hub, shown->owner, Message{Message::GuideHidden{}});
  applog::log_info("the customer hid the AI guide");
}

void move_guide(HostState& state) {
  // Not a copy of the guide set again: that copy could outlive its owner or the person's hiding.
  if (auto target = target_of(video::capture_rect(*state.capture))) overlay::move_to(*target);
}

privacy::Outcome set_privacy(HostState& state, std::uint32_t viewer, bool black_screen, bool block_input,
                             const privacy::Controls& privacy) {
  // What this request leaves in the slot until its outcome is known.
  std::optional<std::uint32_t> left;
  {
    auto owner = state.privacy_owner.lock();
    if (black_screen || block_input) *owner = viewer;
    left = *owner;
  }
  privacy::Outcome outcome = privacy.set(black_screen, block_input, {});
  const privacy::Pair applied = privacy.state();
  auto owner = state.privacy_owner.lock();
  // A different owner now made a request of its own after this one: that request decides.
  if (*owner && *owner != left) return outcome;
  if (applied.any()) {
    *owner = viewer;
  } else {
    owner->reset();
  }
  return outcome;
}

PrivacyCheck end_privacy_if_owner_gone(const std::shared_ptr<HostState>& state, const privacy::Controls& privacy) {
  const std::optional<std::uint32_t> owner = *state->privacy_owner.lock();
  if (owner ? hub::is_controller(state->viewer_hub, *owner) : !privacy.state().any()) return PrivacyCheck::Kept;
  // Carried out only while the owner is still the one read: a viewer that asked for privacy mode
  // since then keeps what it asked for. The request may outlive this call, and the state with it.
  const privacy::Outcome lift =
      privacy.set(false, false, [state, owner] { return *state->privacy_owner.lock() == owner; });
  // Read before the owner is looked at again: a claim made after this reading changes the owner.
  const privacy::Pair after = privacy.state();
  {
    auto current = state->privacy_owner.lock();
    if (*current != owner) return PrivacyCheck::Kept;
    if (!after.any()) current->reset();
  }
  if (after.any()) {
    state->peer_lines->log_formatted(applog::WARN,
                                     "privacy mode is still on after the attempt to end it ({})",
                                     lift ? std::string("no error") : lift.error());
    return PrivacyCheck::StillOn;
  }
  state->peer_lines->log(applog::INFO, owner ? "privacy mode ended (the supporter left or gave up control)"
                                             : "privacy mode ended (no viewer owned it)");
  hub::broadcast(state->viewer_hub, Message{Message::PrivacyState{false, false, std::nullopt}});
  repaint(*state);
  return PrivacyCheck::Lifted;
}

std::chrono::milliseconds PrivacyPause::after(PrivacyCheck check) {
  if (check != PrivacyCheck::StillOn) {
    failed_ = std::chrono::milliseconds(0);
    return PRIVACY_CHECK_INTERVAL;
  }
  failed_ = failed_.count() == 0 ? PRIVACY_CHECK_INTERVAL : std::min(failed_ * 2, PRIVACY_RETRY_CAP);
  return failed_;
}

void privacy_watchdog(std::shared_ptr<HostState> state) {
  PrivacyPause pause;
  for (std::chrono::milliseconds wait = PRIVACY_CHECK_INTERVAL;;) {
    std::this_thread::sleep_for(wait);
    wait = pause.after(end_privacy_if_owner_gone(state));
  }
}

}  // namespace session

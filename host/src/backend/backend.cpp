#include "backend/backend.h"

#include <chrono>
#include <utility>

#include "logging/applog.h"
#include "audio/host_audio.h"
#include "ipc/client.h"
#include "main/main.h"
#include "state/operations.h"
#include "secure/spake2.h"
#include "text/textfmt.h"
#include "unattended/unattended.h"

namespace backend {

HostView snapshot_view(session::HostState& state) {
  HostView view;
  view.device_id = state.device_id;
  auto access_code = state.access_code.lock();
  view.access_code = *access_code;
  auto server = state.server_status.lock();
  view.server = *server;
  const auto now = hub::Clock::now();
  for (const auto& row : hub::snapshot(state.viewer_hub))
    view.viewers.push_back(hub::to_viewer_view(row, now));
  auto last_error = state.last_error.lock();
  view.last_error = *last_error;
  auto activity = state.activity.lock();
  if (!activity->empty()) view.last_activity = activity->back();
  auto chat = state.chat.lock();
  view.chat.assign(chat->lines.begin(), chat->lines.end());
  view.chat_added = chat->added;
  view.chat_unread = state.chat_unread.load();
  auto password_key = state.password_key.lock();
  view.password_set = password_key->has_value();
  if (auto left = session::password_lock_remaining(state))
    view.password_locked_secs =
        static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(*left).count());
  view.allow_ai = state.allow_ai.load();
  auto guide = state.guide.lock();
  if (*guide) view.guide = (*guide)->step;
  view.audio_devices = {state.mic_names, state.speaker_names};
  auto wanted = state.audio_wanted.lock();
  view.audio_wanted = *wanted;
  auto engine = state.audio_engine.lock();
  view.audio_error = engine->error;
  view.service = IS_WORKER;
  // The guards go in reverse order of taking, as locals do.
  return view;
}

namespace {

// One command's effect; the repaint follows in execute_command.
struct Executor {
  session::HostState& state;

  Outcome operator()(const UiCommand::Kick& command) {
    hub::kick(state.viewer_hub, command.id);
    return {};
  }
  Outcome operator()(const UiCommand::KickAll&) {
    hub::kick_all(state.viewer_hub);
    return {};
  }
  Outcome operator()(const UiCommand::NewCode&) {
    session::new_code(state);
    return {};
  }
  Outcome operator()(const UiCommand::Chat& command) {
    session::host_chat(state, command.text);
    return {};
  }
  Outcome operator()(const UiCommand::ChatRead&) {
    state.chat_unread.store(0);
    return {};
  }
  Outcome operator()(const UiCommand::SetAllowAi& command) {
    return session::set_allow_ai(state, command.on);
  }
  Outcome operator()(const UiCommand::AiOffSession&) {
    session::set_guide(state, std::nullopt);
    state.ai_off_this_session.store(true);
    hub::notify_ai_users(state.viewer_hub, "The customer turned off AI assistance for this session.");
    applog::log_info("AI assistance turned off for this session");
    return {};
  }
  Outcome operator()(const UiCommand::HideGuide&) {
    session::hide_guide(state);
    return {};
  }
  Outcome operator()(UiCommand::SetPassword& command) {
    Outcome outcome;
    if (auto set = unattended::store_password(state, command.text); !set) {
      applog::log_warn(textfmt::format("password not set: {}", set.error().reason));
      outcome = std::unexpected(std::move(set.error().told));
    }
    // The plain password dies here, not in freed memory.
    spake2::wipe_bytes(command.text.data(), command.text.size());
    return outcome;
  }
  Outcome operator()(const UiCommand::RemovePassword&) { return unattended::remove_password(state); }
  Outcome operator()(UiCommand::SetAudio& command) {
    // The running process takes the new settings even when the file keeps the old ones.
    audio::save_settings(command.wanted);
    *state.audio_wanted.lock() = std::move(command.wanted);
    return {};
  }
  Outcome operator()(const UiCommand::DismissError&) {
    state.last_error.lock()->reset();
    return {};
  }
};

}  // namespace

Outcome execute_command(session::HostState& state, UiCommand command) {
  Outcome outcome = std::visit(Executor{state}, command.value);
  session::repaint(state);
  return outcome;
}

void set_repaint_callback(const HostBackend& backend, RepaintCallback callback) {
  if (const auto* local = std::get_if<HostBackend::Local>(&backend.value)) {
    session::set_repaint(*local->state, std::move(callback));
    return;
  }
  auto& client = *std::get<HostBackend::Ipc>(backend.value).client;
  RepaintCallback earlier;
  {
    auto repaint = client.repaint.lock();
    earlier = std::exchange(*repaint, std::move(callback));
  }
  // Released after the lock: dropping a callback may run whatever its captures own.
}

HostView view(const HostBackend& backend) {
  if (const auto* local = std::get_if<HostBackend::Local>(&backend.value))
    return snapshot_view(*local->state);
  return ipc::current_view(*std::get<HostBackend::Ipc>(backend.value).client);
}

std::optional<HostView> live_view(const HostBackend& backend) {
  if (const auto* local = std::get_if<HostBackend::Local>(&backend.value))
    return snapshot_view(*local->state);
  return *std::get<HostBackend::Ipc>(backend.value).client->view.lock();
}

HostView placeholder_view() { return ipc::placeholder_view(); }

std::uint64_t views_received(const HostBackend& backend) {
  if (const auto* remote = std::get_if<HostBackend::Ipc>(&backend.value))
    return remote->client->views_received.load();
  return 0;
}

Sent send(const HostBackend& backend, UiCommand command) {
  if (const auto* local = std::get_if<HostBackend::Local>(&backend.value))
    return Sent{Sent::Way::Ran, execute_command(*local->state, std::move(command))};
  const bool written = ipc::send_command(*std::get<HostBackend::Ipc>(backend.value).client, command);
  return Sent{written ? Sent::Way::Forwarded : Sent::Way::Dropped, {}};
}

}  // namespace backend

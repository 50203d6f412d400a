#include "backend/backend.h"

#include <chrono>

#include "main/main.h"
#include "session/operations.h"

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
  view.chat.assign(chat->begin(), chat->end());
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

}  // namespace backend

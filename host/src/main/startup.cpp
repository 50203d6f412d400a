/*
 * Builds a host's engine at start-up and takes it apart at the end. start_engine loads the
 * settings, switches off a device kind a crashed run left marked, builds the shared state and
 * starts the audio, connection and watchdog threads; the returned Engine keeps the state and the
 * connection's stop source. end_sessions fires that stop first, then closes the viewer hub and
 * waits on the live sessions. hand_over and window_closed differ only in the closing text.
 */
#include "main/startup.h"

#include <chrono>
#include <utility>

#include "logging/applog.h"
#include "audio/host_audio.h"
#include "connection/rendezvous_link.h"
#include "hub/hub.h"
#include "platform/threads.h"
#include "state/held_input.h"
#include "state/operations.h"
#include "text/textfmt.h"
#include "video/screen.h"

namespace main {
namespace {

// Unnamed, never joined: they live as long as the process.
void start_detached(std::function<void()> body) {
  auto thread = threads::spawn("", std::move(body));
  if (!thread) fatal("failed to spawn thread");
  thread->detach();
}

}  // namespace

std::string crash_marker_notice(const std::string& kind) {
  return textfmt::format(
      "the {} was switched off because Quorvane stopped while opening it last time. Try another device, "
      "or switch it on again.",
      kind);
}

void switch_off_after_crash(AudioWanted& wanted, const std::string& kind) {
  // Any other kind, an unknown one included, switches off the speaker.
  if (kind == "microphone") {
    wanted.mic = false;
  } else {
    wanted.speaker = false;
  }
}

Engine start_engine(std::shared_ptr<audio::DeviceLayer> devices) {
  Config settings = config::load("host.json");
  AudioWanted wanted{settings.mic_on, settings.speaker_on, settings.audio_input, settings.audio_output};

  std::optional<std::string> crashed_on = audio::take_crash_marker("host");
  if (crashed_on) {
    switch_off_after_crash(wanted, *crashed_on);
    // Written back so the device stays off in later runs too, not only in this one.
    audio::save_settings(wanted);
  }
  auto [engine, packets] = audio::make_host_engine(devices);
  // Set after the engine is made, so the window can show why the device is off.
  if (crashed_on) engine.error = crash_marker_notice(*crashed_on);

  audio::DeviceLists names = audio::list_devices(devices);
  applog::log_info(textfmt::format("audio devices: {} microphone(s), {} speaker(s)", names.microphones.size(),
                                   names.speakers.size()));

  // Read before password_key is moved into the seed below.
  const bool has_password = settings.password_key.has_value();
  auto state = session::new_state(session::StateSeed{
      .device_id = std::move(settings.device_id),
      .server_addr = std::move(settings.server),
      .wanted = std::move(wanted),
      .engine = std::move(engine),
      .mic_names = std::move(names.microphones),
      .speaker_names = std::move(names.speakers),
      .password_key = std::move(settings.password_key),
      .screen = video::system_screen(),
  });
  applog::log_info(textfmt::format("unattended access: {}", has_password ? "password set" : "no password"));

  audio::start_threads(state, std::move(packets));
  std::stop_source connection;
  // The lambda copies the shared_ptr, so each detached thread keeps the state alive on its own.
  start_detached([state, stop = connection.get_token()] { connection::run(state, stop); });
  start_detached([state] { session::privacy_watchdog(state); });
  return Engine{std::move(state), std::move(connection)};
}

std::size_t end_sessions(Engine& engine, const hub::Closing& closing,
                         std::chrono::steady_clock::time_point deadline, const MakeInjector& make_injector) {
  session::HostState& state = *engine.state;
  // The stop shuts the registered connection down at once, so the server announces nobody more.
  engine.connection.request_stop();
  // A session still in its handshake is refused from now on rather than admitted here, where no
  // window shows it.
  hub::close(state.viewer_hub, closing);
  // Each session ends once its connection is cut, after its Disconnect has gone out.
  const std::size_t left = state.live_sessions.wait_none(deadline);
  // Zero left: no session holds input, so no injector is made.
  if (left == 0) return 0;
  applog::log_warn(textfmt::format("{} session(s) did not end in time", left));
  // Reached only when the deadline passed with sessions left; with 2 of 5 still running, this
  // returns 2 whether or not the release works.
  if (!session::release_left_input(state, make_injector))
    applog::log_warn("couldn't let go of the mouse buttons and keys a session holds");
  return left;
}

void hand_over(Engine& engine) {
  // The deadline is three seconds from now, so the wait in end_sessions blocks at most that long.
  end_sessions(engine, hub::HAND_OVER_CLOSING, std::chrono::steady_clock::now() + END_SESSIONS_WAIT);
}

void window_closed(Engine& engine) {
  end_sessions(engine, hub::WINDOW_CLOSING, std::chrono::steady_clock::now() + END_SESSIONS_WAIT);
}

}  // namespace main

#include "main/startup.h"

#include <chrono>
#include <thread>
#include <utility>

#include "logging/applog.h"
#include "audio/host_audio.h"
#include "connection/rendezvous_link.h"
#include "hub/hub.h"
#include "platform/threads.h"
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
    audio::save_settings(wanted);
  }
  auto [engine, packets] = audio::make_host_engine(devices);
  if (crashed_on) engine.error = crash_marker_notice(*crashed_on);

  audio::DeviceLists names = audio::list_devices(devices);
  applog::log_info(textfmt::format("audio devices: {} microphone(s), {} speaker(s)", names.microphones.size(),
                                   names.speakers.size()));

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
  start_detached([state, stop = connection.get_token()] { connection::run(state, stop); });
  start_detached([state] { session::privacy_watchdog(state); });
  return Engine{std::move(state), std::move(connection)};
}

void hand_over(Engine& engine) {
  // The stop shuts the registered connection down at once, so the server lets the ID go.
  engine.connection.request_stop();
  // A session still in its handshake is refused from now on rather than admitted here, where no
  // window shows it.
  hub::close(engine.state->viewer_hub);
  // The viewers' connections send their Disconnect before they close.
  std::this_thread::sleep_for(hub::CLOSE_DELAY + std::chrono::milliseconds(100));
}

}  // namespace main

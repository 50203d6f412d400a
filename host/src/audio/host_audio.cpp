#include "audio/host_audio.h"

#include <thread>

#include "logging/applog.h"
#include "settings/config.h"
#include "sync/guarded.h"
#include "platform/threads.h"
#include "text/textfmt.h"

namespace audio {

std::pair<AudioEngine, channel::Receiver<Packet>> make_host_engine(std::shared_ptr<DeviceLayer> devices) {
  auto [sender, receiver] = channel::make<Packet>();
  // The capture thread sends through one guarded end; a send never blocks (no bound), and a gone
  // receiver drops the packet.
  auto shared_sender = std::make_shared<Guarded<channel::Sender<Packet>>>(std::move(sender));
  PacketCallback on_packet = [shared_sender](std::span<const std::uint8_t> packet) {
    (void)shared_sender->lock()->send(Packet(packet.begin(), packet.end()));
  };
  return {new_engine("host", std::move(on_packet), std::move(devices)), std::move(receiver)};
}

void relay_thread(session::HostState& state, channel::Receiver<Packet> packets) {
  while (auto packet = packets.recv()) hub::relay_audio(state.viewer_hub, 0, *packet);
}

void supervise_once(session::HostState& state) {
  AudioWanted wanted = *state.audio_wanted.lock();
  if (state.mic_names.empty()) wanted.mic = false;
  if (state.speaker_names.empty()) wanted.speaker = false;
  if (hub::count(state.viewer_hub) == 0) wanted.mic = wanted.speaker = false;
  apply_settings(*state.audio_engine.lock(), wanted);
}

void supervisor_thread(std::shared_ptr<session::HostState> state) {
  for (;;) {
    supervise_once(*state);
    std::this_thread::sleep_for(SUPERVISE_EVERY);
  }
}

void start_threads(std::shared_ptr<session::HostState> state, channel::Receiver<Packet> packets) {
  auto shared_packets = std::make_shared<channel::Receiver<Packet>>(std::move(packets));
  if (auto t = threads::spawn("audio-send",
                              [state, shared_packets] { relay_thread(*state, std::move(*shared_packets)); }))
    t->detach();
  if (auto t = threads::spawn("audio", [state] { supervisor_thread(state); })) t->detach();
}

void save_settings(const AudioWanted& wanted) {
  auto saved = config::update("host.json", [&wanted](Config& settings) {
    settings.mic_on = wanted.mic;
    settings.speaker_on = wanted.speaker;
    settings.audio_input = wanted.input;
    settings.audio_output = wanted.output;
  });
  if (!saved)
    applog::log_warn(textfmt::format("couldn't save audio settings: {}", saved.error().text));
}

}  // namespace audio

#pragma once
// The host's side of voice: its engine, whose microphone packets go to every viewer, the thread that
// relays them ("audio-send"), the thread that keeps the devices as wanted ("audio"), and the saving
// of the user's audio choices.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/wanted.h"
#include "state/state.h"
#include "sync/channel.h"

namespace audio {

using Packet = std::vector<std::uint8_t>;

inline constexpr std::chrono::milliseconds SUPERVISE_EVERY{300};

// The engine with prefix "host", and the receiving end of its microphone packets.
std::pair<AudioEngine, channel::Receiver<Packet>> make_host_engine(
    std::shared_ptr<DeviceLayer> devices = system_devices());

// Starts "audio-send" and "audio"; a thread the system refuses to start simply doesn't run.
void start_threads(std::shared_ptr<session::HostState> state, channel::Receiver<Packet> packets);

// "audio-send": every microphone packet to every viewer, as source 0, until the channel closes.
void relay_thread(session::HostState& state, channel::Receiver<Packet> packets);
// One round of "audio": the wanted settings, with a kind switched off when nobody is connected or
// no device of it was found at start, applied to the engine.
void supervise_once(session::HostState& state);
[[noreturn]] void supervisor_thread(std::shared_ptr<session::HostState> state);

// Stores the four audio members in host.json; a failed save is only logged.
void save_settings(const AudioWanted& wanted);

}  // namespace audio

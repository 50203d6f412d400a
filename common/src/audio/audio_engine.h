#pragma once
// The computer's side of voice: it runs one thread per open device so that the devices match the
// wanted settings, feeds the microphone's packets to its owner and plays the mixer on the speaker.
// The engine has no lock of its own: its owner keeps it behind one.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio/device_thread.h"
#include "audio/devices.h"
#include "audio/microphone.h"
#include "audio/mixer.h"
#include "audio/wanted.h"

namespace audio {

// A failing device start is tried again no sooner than this.
inline constexpr std::chrono::seconds RETRY_AFTER{3};

struct AudioEngine {
  std::string prefix;  // names the crash marker: "{prefix}-audio-starting.txt"
  std::optional<std::string> applied_input;
  std::optional<std::string> applied_output;
  bool applied_mic = false;
  bool applied_speaker = false;
  std::optional<std::string> error;  // the last start failure, for the window
  std::optional<Clock::time_point> last_attempt;
  MixerRef mixer;
  PacketCallback on_packet;
  std::optional<DeviceThread> microphone;
  std::optional<DeviceThread> speaker;
  std::shared_ptr<DeviceLayer> devices;
  // How long a device start is waited for: always START_WAIT in the product; tests shorten it.
  std::chrono::milliseconds start_wait = START_WAIT;
};

AudioEngine new_engine(std::string prefix, PacketCallback on_packet,
                       std::shared_ptr<DeviceLayer> devices = system_devices());

// Starts and stops the device threads to match wanted. Takes up to start_wait per device start.
void apply_settings(AudioEngine& engine, const AudioWanted& wanted, Clock::time_point now = Clock::now());

// A viewer's packet for the speaker; dropped while no speaker runs.
void play_packet(AudioEngine& engine, std::uint32_t source, std::span<const std::uint8_t> data);
// The source of a viewer that left: whatever of it still waits is never played.
void end_source(AudioEngine& engine, std::uint32_t source);

// The device kind whose opening the last run did not survive ("microphone", "speaker"), once.
std::optional<std::string> take_crash_marker(std::string_view prefix);
std::string crash_marker_path(std::string_view prefix);

}  // namespace audio

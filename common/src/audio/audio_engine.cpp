/*
 * Keeps the audio device threads in line with what is wanted, and passes packets between the
 * network side and the mixer. apply_settings compares the wanted devices and switches with the
 * applied ones, stops the threads that no longer fit, then starts the missing ones. Each start is
 * wrapped in a marker file naming the device kind. If the process dies during a start, the marker
 * stays behind and take_crash_marker reports that kind once at the next run. play_packet and
 * end_source feed and trim the engine's mixer, the same one each speaker start is handed.
 */
#include "audio/audio_engine.h"

#include <utility>

#include "logging/applog.h"
#include "settings/config.h"
#include "platform/fileio.h"
#include "text/textfmt.h"
#include "text/textutil.h"

namespace audio {

namespace {

// The marker holds one word; anything much larger is not ours.
constexpr std::size_t MARKER_MAX_BYTES = 4096;

// The marker outlives the start only if the process dies during it. Its failures never fail the start.
template <class Start>
StartResult start_marked(const std::string& marker, std::string_view kind, Start start) {
  (void)fileio::write_file(marker, kind);
  StartResult started = start();
  (void)fileio::remove_file(marker);
  return started;
}

}  // namespace

// The mixer is made once per engine and passed to every later speaker start; devices defaults to
// system_devices().
AudioEngine new_engine(std::string prefix, PacketCallback on_packet, std::shared_ptr<DeviceLayer> devices) {
  AudioEngine engine;
  engine.prefix = std::move(prefix);
  engine.mixer = std::make_shared<Mixer>();
  engine.on_packet = std::move(on_packet);
  engine.devices = std::move(devices);
  return engine;
}

void apply_settings(AudioEngine& engine, const AudioWanted& wanted, Clock::time_point now) {
  // Nothing to do when the devices are unchanged and each thread's presence already equals its
  // switch, e.g. mic wanted and running, speaker off and stopped.
  bool same_devices = wanted.input == engine.applied_input && wanted.output == engine.applied_output;
  if (same_devices && engine.microphone.has_value() == wanted.mic &&
      engine.speaker.has_value() == wanted.speaker) {
    return;
  }
  // The threads differ from the applied settings only because a start failed: retry it now and then.
  bool same_wanted =
      same_devices && wanted.mic == engine.applied_mic && wanted.speaker == engine.applied_speaker;
  // Same wanted settings as last applied but a thread missing means the last start failed. With
  // RETRY_AFTER at 3 s, a call 1 s after that attempt returns here, and one 3 s after it tries
  // again.
  if (same_wanted && engine.last_attempt && now - *engine.last_attempt < RETRY_AFTER) return;

  engine.last_attempt = now;
  // Cleared before the attempt so it only ever shows this attempt's failures; if both starts fail,
  // the speaker's text replaces the microphone's.
  engine.error.reset();
  // A thread is stopped when its switch is off or its device name changed; the start below then
  // reopens it under the new name.
  if (!wanted.mic || wanted.input != engine.applied_input) {
    if (auto microphone = std::exchange(engine.microphone, std::nullopt)) {
      stop_device_thread(std::move(*microphone));
      applog::log_info("audio: microphone stopped");
    }
  }
  if (!wanted.speaker || wanted.output != engine.applied_output) {
    if (auto speaker = std::exchange(engine.speaker, std::nullopt)) {
      stop_device_thread(std::move(*speaker));
      applog::log_info("audio: speaker stopped");
      // With no speaker left to drain it, whatever the mixer still holds is dropped instead of
      // being played late by the next speaker.
      clear_sources(*engine.mixer);
    }
  }

  // The two starts run one after the other, so one marker path serves both, each writing its own
  // kind.
  std::string marker = crash_marker_path(engine.prefix);
  if (wanted.mic && !engine.microphone) {
    auto started = start_marked(marker, "microphone", [&] {
      return start_microphone(engine.devices, wanted.input, engine.on_packet, engine.start_wait);
    });
    if (started) {
      engine.microphone = std::move(*started);
    } else {
      applog::log_warn(textfmt::format("audio: microphone failed: {}", started.error()));
      engine.error = textfmt::format("Microphone: {}", started.error());
    }
  }
  if (wanted.speaker && !engine.speaker) {
    auto started = start_marked(marker, "speaker", [&] {
      return start_speaker(engine.devices, wanted.output, engine.mixer, engine.start_wait);
    });
    if (started) {
      engine.speaker = std::move(*started);
    } else {
      applog::log_warn(textfmt::format("audio: speaker failed: {}", started.error()));
      engine.error = textfmt::format("Speaker: {}", started.error());
    }
  }

  // These record what was asked, not what runs: a failed start still counts as applied, which is
  // what lets the retry check above tell a failure from a change.
  engine.applied_input = wanted.input;
  engine.applied_output = wanted.output;
  engine.applied_mic = wanted.mic;
  engine.applied_speaker = wanted.speaker;
}

void play_packet(AudioEngine& engine, std::uint32_t source, std::span<const std::uint8_t> data) {
  // Without a speaker the packet is not even decoded.
  if (!engine.speaker) return;
  // Decoded before the mixer's lock, which the speaker's callback needs every 5 ms.
  std::vector<std::int16_t> samples = decode_adpcm(data, PACKET_SAMPLES);
  queue_source(*engine.mixer, source, samples);
}

void end_source(AudioEngine& engine, std::uint32_t source) {
  // A default-constructed engine has no mixer; this is then a no-op.
  if (engine.mixer) drop_source(*engine.mixer, source);
}

std::string crash_marker_path(std::string_view prefix) {
  return config::data_path(textfmt::format("{}-audio-starting.txt", prefix));
}

std::optional<std::string> take_crash_marker(std::string_view prefix) {
  std::string path = crash_marker_path(prefix);
  auto read = fileio::read_file(path, MARKER_MAX_BYTES);
  // Either level of the read being empty means there is no marker to report; reads stop at
  // MARKER_MAX_BYTES.
  if (!read || !*read) return std::nullopt;
  (void)fileio::remove_file(path);
  const std::string& text = **read;
  applog::log_warn(
      textfmt::format("audio: the program ended while opening the {} last time — switching it off", text));
  return std::string(textutil::trim(text));
}

}  // namespace audio

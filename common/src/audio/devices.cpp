/*
 * Turns the device layer into what the engine needs: readable format names, the streamable format
 * of a device format, one chosen device, and name lists of every microphone and speaker. Each
 * function asks the given DeviceLayer afresh and keeps nothing between calls; list_devices does
 * its asking on a spawned thread and waits for it.
 */
#include "audio/devices.h"

#include <utility>

#include "logging/applog.h"
#include "platform/threads.h"
#include "text/textfmt.h"
#include "text/textutil.h"

namespace audio {

namespace {

std::string_view noun(Direction direction) {
  return direction == Direction::Input ? "microphone" : "speaker";
}

// Names that cannot be read are left out.
std::vector<std::string> names_of(DeviceLayer& layer, Direction direction, std::string_view warning) {
  std::vector<std::string> names;
  auto devices = layer.devices(direction);
  // A failed listing is logged with warning, whose {} takes the layer's error text, and gives an
  // empty list instead of an error.
  if (!devices) {
    applog::log_warn(textfmt::format(warning, devices.error()));
    return names;
  }
  for (const Device& device : *devices) {
    if (device.name) names.push_back(*device.name);
  }
  return names;
}

}  // namespace

std::string short_name(DeviceFormat format) {
  using Kind = DeviceFormat::Kind;
  char letter = format.kind == Kind::Float ? 'F' : format.kind == Kind::Signed ? 'I' : 'U';
  return textfmt::format("{}{}", letter, format.bits);
}

std::optional<SampleFormat> stream_format(DeviceFormat format) {
  using Kind = DeviceFormat::Kind;
  // Only these four exact kind-and-width pairs match; {Float, 64} or {Unsigned, 8} give none.
  if (format == DeviceFormat{Kind::Float, 32}) return SampleFormat::F32;
  if (format == DeviceFormat{Kind::Signed, 32}) return SampleFormat::I32;
  if (format == DeviceFormat{Kind::Signed, 16}) return SampleFormat::I16;
  if (format == DeviceFormat{Kind::Unsigned, 16}) return SampleFormat::U16;
  return std::nullopt;
}

std::string describe(const DeviceConfig& config) {
  return textfmt::format("{} ch, {} Hz, {}", config.channels, config.sample_rate, short_name(config.format));
}

std::expected<Device, std::string> open_device(DeviceLayer& layer, Direction direction,
                                               const std::optional<std::string>& name) {
  auto devices = layer.devices(direction);
  if (!devices) {
    return std::unexpected(
        textfmt::format("this computer's audio system isn't available ({})", devices.error()));
  }
  applog::log_info(textfmt::format("audio: {} {} device(s) available", devices->size(), noun(direction)));
  if (devices->empty()) return std::unexpected(textfmt::format("this computer has no {}", noun(direction)));
  // Comparing the optional name with the string never matches a device whose name could not be
  // read; a name with no match falls through to the default.
  if (name) {
    for (const Device& device : *devices) {
      if (device.name == *name) return device;
    }
    applog::log_warn(
        textfmt::format("audio: device '{}' not found, using the default", textutil::log_safe(*name)));
  }
  // Fallback order: the system's default, else the first device listed, which exists because the
  // empty case has already returned.
  if (auto chosen = layer.default_device(direction)) return std::move(*chosen);
  return std::move(devices->front());
}

std::optional<std::string> device_name(const Device& device) { return device.name; }

DeviceLists list_devices(std::shared_ptr<DeviceLayer> layer) {
  DeviceLists lists;
  // The lambda captures lists and layer by reference, and the join before return keeps both alive
  // for it; if the thread cannot be spawned, both lists come back empty.
  auto thread = threads::spawn("", [&] {
    DeviceLists found;
    found.microphones = names_of(*layer, Direction::Input, "audio: can't list microphones: {}");
    found.speakers = names_of(*layer, Direction::Output, "audio: can't list speakers: {}");
    lists = std::move(found);
  });
  if (thread) thread->join();
  return lists;
}

}  // namespace audio

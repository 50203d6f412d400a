#pragma once
// The audio device layer: the computer's microphones and speakers, their default configurations and
// event-driven streams whose data callbacks run on a thread of the layer's own. Windows speaks to
// its audio session API (devices_win.cpp); the native twin has no devices, so the engine's logic
// runs natively too.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "audio/codec.h"

namespace audio {

enum class Direction { Input, Output };  // microphone, speaker

// A sample format as the device describes it; only four of them can be streamed (SampleFormat).
struct DeviceFormat {
  enum class Kind { Float, Signed, Unsigned };
  Kind kind = Kind::Float;
  std::uint16_t bits = 32;
  bool operator==(const DeviceFormat&) const = default;
};
// "F32", "I16", "U8", "I24", "F64".
std::string short_name(DeviceFormat format);
// None for a format the streams cannot carry.
std::optional<SampleFormat> stream_format(DeviceFormat format);

// A device's default (mix) configuration.
struct DeviceConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  DeviceFormat format;
};
// "2 ch, 44100 Hz, F32".
std::string describe(const DeviceConfig& config);

struct Device {
  std::string id;                   // the layer's own handle on the device
  std::optional<std::string> name;  // the friendly name; none when it cannot be read
  Direction direction = Direction::Input;
};

// One device buffer of interleaved samples, in the stream's format.
using InputBuffer = std::variant<std::span<const float>, std::span<const std::int32_t>,
                                 std::span<const std::int16_t>, std::span<const std::uint16_t>>;
using OutputBuffer = std::variant<std::span<float>, std::span<std::int32_t>, std::span<std::int16_t>,
                                  std::span<std::uint16_t>>;
using InputCallback = std::function<void(InputBuffer)>;
// Fills the whole buffer.
using OutputCallback = std::function<void(OutputBuffer)>;
// A running stream's failure, in the layer's words.
using StreamErrorCallback = std::function<void(const std::string&)>;

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;
};

// An open stream; dropping it stops the device and ends the layer's thread for it.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::expected<void, std::string> start() = 0;
};
using StreamPtr = std::unique_ptr<Stream>;

// Texts of the layer's failures are its own; the engine passes them on.
class DeviceLayer {
 public:
  virtual ~DeviceLayer() = default;
  // Every device of one direction, in the order the system lists them.
  virtual std::expected<std::vector<Device>, std::string> devices(Direction direction) = 0;
  // None when the system names no default.
  virtual std::optional<Device> default_device(Direction direction) = 0;
  virtual std::expected<DeviceConfig, std::string> default_config(const Device& device) = 0;
  // The stream uses the layer's default buffer size; the callbacks must not block.
  virtual std::expected<StreamPtr, std::string> build_input_stream(const Device& device,
                                                                   const StreamConfig& config,
                                                                   InputCallback on_data,
                                                                   StreamErrorCallback on_error) = 0;
  virtual std::expected<StreamPtr, std::string> build_output_stream(const Device& device,
                                                                    const StreamConfig& config,
                                                                    OutputCallback on_data,
                                                                    StreamErrorCallback on_error) = 0;
};

// The platform's own layer.
std::shared_ptr<DeviceLayer> system_devices();

// The device of that direction with that name, or the default one; an error text when the audio
// system or every device of the direction is missing.
std::expected<Device, std::string> open_device(DeviceLayer& layer, Direction direction,
                                               const std::optional<std::string>& name);
std::optional<std::string> device_name(const Device& device);

struct DeviceLists {
  std::vector<std::string> microphones;
  std::vector<std::string> speakers;
};
// The names of every microphone and every speaker, collected on a thread of their own (the calling
// thread's COM set-up is then no concern). A failed listing gives an empty list and a WARN line.
DeviceLists list_devices(std::shared_ptr<DeviceLayer> layer = system_devices());

}  // namespace audio

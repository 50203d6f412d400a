/*
 * Gives the native build a DeviceLayer with no devices at all, and system_devices hands out a new
 * one on each call.
 */
#include "audio/devices.h"

namespace audio {

namespace {

// The native build has no sound devices: it runs the engine's logic, not the hardware's.
class NoDevices final : public DeviceLayer {
 public:
  // An empty list is a success, not an error: open_device then reports that the computer has none,
  // and list_devices gives empty lists without a warning.
  std::expected<std::vector<Device>, std::string> devices(Direction) override {
    return std::vector<Device>();
  }
  std::optional<Device> default_device(Direction) override { return std::nullopt; }
  // Reading a configuration or building a stream always fails with the same text, as no device can
  // be named.
  std::expected<DeviceConfig, std::string> default_config(const Device&) override {
    return std::unexpected(std::string("no such device"));
  }
  std::expected<StreamPtr, std::string> build_input_stream(const Device&, const StreamConfig&, InputCallback,
                                                           StreamErrorCallback) override {
    return std::unexpected(std::string("no such device"));
  }
  std::expected<StreamPtr, std::string> build_output_stream(const Device&, const StreamConfig&,
                                                            OutputCallback, StreamErrorCallback) override {
    return std::unexpected(std::string("no such device"));
  }
};

}  // namespace

std::shared_ptr<DeviceLayer> system_devices() { return std::make_shared<NoDevices>(); }

}  // namespace audio

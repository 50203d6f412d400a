#pragma once
// A device layer for tests: devices, configurations and failures as a test sets them up; streams
// whose thread, driven by the product's stream pump, passes a buffer of 10 ms (a 440 Hz tone for
// input) every millisecond.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices.h"
#include "audio/microphone.h"
#include "audio/stream_pump.h"
#include "audio/wanted.h"

namespace fakeaudio {

struct FakeDevice {
  std::optional<std::string> name;
  audio::DeviceConfig config{2, 48000, {audio::DeviceFormat::Kind::Float, 32}};
};

// A failure a running stream meets: after that many buffers of its own, on that many calls in a
// row, of the wait for the device or of the move of a buffer.
struct StreamFailure {
  long after_buffers = 0;
  audio::StreamFault fault;
  bool in_wait = false;
  int times = 1;
};

class FakeLayer final : public audio::DeviceLayer {
 public:
  // Set up before the first call; the layer only reads them afterwards.
  std::vector<FakeDevice> inputs;
  std::vector<FakeDevice> outputs;
  std::optional<std::size_t> default_input = 0;
  std::optional<std::size_t> default_output = 0;
  std::optional<std::string> enumerate_error;
  std::optional<std::string> start_error;
  // Runs at every enumeration, on the calling thread.
  std::function<void()> on_enumerate;
  // Buffers an input stream delivers from start() itself, before start() returns: a device that
  // already holds captured sound when it starts.
  int buffers_at_start = 0;
  // What the running streams of each direction meet.
  std::optional<StreamFailure> input_failure;
  std::optional<StreamFailure> output_failure;

  // While held, every enumeration waits: a device that does not answer.
  void hold();
  void release();

  // Streams built and not yet dropped, and every stream ever started (device ids).
  int open_streams() const { return open_.load(); }
  std::vector<std::string> started() const;
  // Data callbacks run so far, over all streams, and per direction.
  long buffers() const { return buffers_.load(); }
  long buffers(audio::Direction direction) const {
    return direction == audio::Direction::Input ? input_buffers_.load() : output_buffers_.load();
  }
  // Failed calls the streams met, and the streams whose pump still runs.
  int failures() const { return failures_.load(); }
  int pumping() const { return pumping_.load(); }

  std::expected<std::vector<audio::Device>, std::string> devices(audio::Direction direction) override;
  std::optional<audio::Device> default_device(audio::Direction direction) override;
  std::expected<audio::DeviceConfig, std::string> default_config(const audio::Device& device) override;
  std::expected<audio::StreamPtr, std::string> build_input_stream(
      const audio::Device& device, const audio::StreamConfig& config, audio::InputCallback on_data,
      audio::StreamErrorCallback on_error) override;
  std::expected<audio::StreamPtr, std::string> build_output_stream(
      const audio::Device& device, const audio::StreamConfig& config, audio::OutputCallback on_data,
      audio::StreamErrorCallback on_error) override;

 private:
  friend class FakeStream;
  const FakeDevice* find(const audio::Device& device) const;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
  std::vector<std::string> started_;
  std::atomic<int> open_{0};
  std::atomic<long> buffers_{0};
  std::atomic<long> input_buffers_{0};
  std::atomic<long> output_buffers_{0};
  std::atomic<int> failures_{0};
  std::atomic<int> pumping_{0};
};

// The packets an engine hands to its owner, counted as they come from the capture thread.
class PacketLog {
 public:
  // A packet callback that counts into log.
  static audio::PacketCallback counting(std::shared_ptr<PacketLog> log);
  std::size_t count() const;
  // Packets of another size than a full one.
  std::size_t odd_sizes() const;

 private:
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  std::size_t odd_sizes_ = 0;
};

inline AudioWanted wanted(bool mic, bool speaker, std::optional<std::string> input = std::nullopt,
                          std::optional<std::string> output = std::nullopt) {
  return {mic, speaker, std::move(input), std::move(output)};
}

// Waits up to `limit` for `done`, looking every few milliseconds.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace fakeaudio

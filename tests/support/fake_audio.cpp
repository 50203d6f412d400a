#include "fake_audio.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <variant>

#include "audio/stream_pump.h"
#include "platform/threads.h"
#include "testenv.h"

namespace fakeaudio {

namespace {

constexpr double PI = 3.14159265358979323846;

std::string id_of(audio::Direction direction, std::size_t index) {
  return (direction == audio::Direction::Input ? "in-" : "out-") + std::to_string(index);
}

// Interleaved 10 ms of a 440 Hz tone at half scale, every channel alike.
template <class Sample>
std::vector<Sample> tone(const audio::StreamConfig& config) {
  std::size_t frames = config.sample_rate / 100;
  std::vector<Sample> out;
  out.reserve(frames * config.channels);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float value =
        0.5f * static_cast<float>(std::sin(2 * PI * 440.0 * static_cast<double>(frame) / config.sample_rate));
    for (std::size_t channel = 0; channel < config.channels; ++channel)
      out.push_back(audio::from_float<Sample>(value));
  }
  return out;
}

}  // namespace

class FakeStream final : public audio::Stream, private audio::PumpDevice {
 public:
  FakeStream(FakeLayer& layer, std::string id, audio::StreamConfig config, audio::InputCallback on_input,
             audio::OutputCallback on_output, audio::StreamErrorCallback on_error)
      : layer_(layer),
        id_(std::move(id)),
        config_(config),
        on_input_(std::move(on_input)),
        on_output_(std::move(on_output)),
        on_error_(std::move(on_error)),
        failure_(on_input_ ? layer.input_failure : layer.output_failure) {
    layer_.open_.fetch_add(1);
  }
  ~FakeStream() override {
    stop_.store(true);
    if (pump_.joinable()) pump_.join();
    layer_.open_.fetch_sub(1);
  }

  std::expected<void, std::string> start() override {
    if (layer_.start_error) return std::unexpected(*layer_.start_error);
    {
      std::lock_guard lock(layer_.mutex_);
      layer_.started_.push_back(id_);
    }
    if (on_input_) {
      for (int at = 0; at < layer_.buffers_at_start; ++at) deliver();
    }
    layer_.pumping_.fetch_add(1);
    auto pump = threads::spawn("", [this] {
      audio::pump_stream(*this, on_error_);
      layer_.pumping_.fetch_sub(1);
    });
    if (!pump) return std::unexpected(pump.error().text);
    pump_ = std::move(*pump);
    return {};
  }

 private:
  template <class Sample>
  void deliver_as() {
    std::vector<Sample> buffer = tone<Sample>(config_);
    if (on_input_) {
      on_input_(std::span<const Sample>(buffer));
    } else {
      on_output_(std::span<Sample>(buffer));
    }
    layer_.buffers_.fetch_add(1);
    (on_input_ ? layer_.input_buffers_ : layer_.output_buffers_).fetch_add(1);
    ++delivered_;
  }

  void deliver() {
    switch (config_.format) {
      case audio::SampleFormat::F32:
        return deliver_as<float>();
      case audio::SampleFormat::I32:
        return deliver_as<std::int32_t>();
      case audio::SampleFormat::I16:
        return deliver_as<std::int16_t>();
      case audio::SampleFormat::U16:
        return deliver_as<std::uint16_t>();
    }
  }

  // The scripted failure when this call meets it.
  std::optional<audio::StreamFault> failing(bool in_wait) {
    if (!failure_ || failure_->in_wait != in_wait || delivered_ < failure_->after_buffers ||
        failed_ == failure_->times) {
      return std::nullopt;
    }
    ++failed_;
    layer_.failures_.fetch_add(1);
    return failure_->fault;
  }

  std::expected<audio::Wake, audio::StreamFault> wait() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (stop_.load()) return audio::Wake::Stop;
    if (auto fault = failing(true)) return std::unexpected(*fault);
    return audio::Wake::Ready;
  }

  std::expected<void, audio::StreamFault> move() override {
    if (auto fault = failing(false)) return std::unexpected(*fault);
    deliver();
    return {};
  }

  bool rest() override { return stop_.load(); }

  FakeLayer& layer_;
  std::string id_;
  audio::StreamConfig config_;
  audio::InputCallback on_input_;
  audio::OutputCallback on_output_;
  audio::StreamErrorCallback on_error_;
  std::optional<StreamFailure> failure_;
  long delivered_ = 0;  // by this stream; its pump's own after start()
  int failed_ = 0;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

void FakeLayer::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeLayer::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_all();
}

std::vector<std::string> FakeLayer::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

std::expected<std::vector<audio::Device>, std::string> FakeLayer::devices(audio::Direction direction) {
  if (on_enumerate) on_enumerate();
  {
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !held_; });
  }
  if (enumerate_error) return std::unexpected(*enumerate_error);
  const auto& list = direction == audio::Direction::Input ? inputs : outputs;
  std::vector<audio::Device> found;
  for (std::size_t at = 0; at < list.size(); ++at)
    found.push_back({id_of(direction, at), list[at].name, direction});
  return found;
}

std::optional<audio::Device> FakeLayer::default_device(audio::Direction direction) {
  const auto& list = direction == audio::Direction::Input ? inputs : outputs;
  const auto& index = direction == audio::Direction::Input ? default_input : default_output;
  if (!index || *index >= list.size()) return std::nullopt;
  return audio::Device{id_of(direction, *index), list[*index].name, direction};
}

const FakeDevice* FakeLayer::find(const audio::Device& device) const {
  const auto& list = device.direction == audio::Direction::Input ? inputs : outputs;
  for (std::size_t at = 0; at < list.size(); ++at) {
    if (id_of(device.direction, at) == device.id) return &list[at];
  }
  return nullptr;
}

std::expected<audio::DeviceConfig, std::string> FakeLayer::default_config(const audio::Device& device) {
  const FakeDevice* found = find(device);
  if (!found) return std::unexpected(std::string("the device is gone"));
  return found->config;
}

std::expected<audio::StreamPtr, std::string> FakeLayer::build_input_stream(
    const audio::Device& device, const audio::StreamConfig& config, audio::InputCallback on_data,
    audio::StreamErrorCallback on_error) {
  return std::make_unique<FakeStream>(*this, device.id, config, std::move(on_data), nullptr,
                                      std::move(on_error));
}

std::expected<audio::StreamPtr, std::string> FakeLayer::build_output_stream(
    const audio::Device& device, const audio::StreamConfig& config, audio::OutputCallback on_data,
    audio::StreamErrorCallback on_error) {
  return std::make_unique<FakeStream>(*this, device.id, config, nullptr, std::move(on_data),
                                      std::move(on_error));
}

audio::PacketCallback PacketLog::counting(std::shared_ptr<PacketLog> log) {
  return [log](std::span<const std::uint8_t> packet) {
    std::lock_guard lock(log->mutex_);
    ++log->count_;
    if (packet.size() != audio::PACKET_BYTES) ++log->odd_sizes_;
  };
}

std::size_t PacketLog::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::size_t PacketLog::odd_sizes() const {
  std::lock_guard lock(mutex_);
  return odd_sizes_;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return testenv::eventually(done, limit);
}

}  // namespace fakeaudio

/*
 * Runs one device thread and settles its start with the thread that asked for it. start_device
 * spawns the thread with a shared DeviceControl and a one-shot channel, then waits up to `wait`
 * for a report. run_device opens the device, checks its default configuration, builds and starts
 * the stream, and only then claims the start. Whichever of claim_run and abandon leaves the
 * Waiting state first decides: a thread that loses returns and drops its stream, and a starter
 * that loses waits on for the report it knows is coming. The winning thread then waits in
 * wait_stop until DeviceThread::stop sets the flag and joins it.
 */
#include "audio/device_thread.h"

#include <functional>
#include <utility>
#include <variant>

#include "logging/applog.h"
#include "platform/threads.h"
#include "text/textfmt.h"
#include "text/textutil.h"

namespace audio {

namespace {

// The log lines and error texts of one direction.
struct Texts {
  Direction direction;
  std::string_view opening;
  std::string_view found;
  std::string_view format;
  std::string_view started;
  std::string_view unsupported;
  std::string_view unusable;
  std::string_view stream_error;
};

// run_device fills these in order: opening and found take one name, started the name, rate,
// channels and short format name.
constexpr Texts MICROPHONE{
    Direction::Input,
    "audio: opening microphone ({})",
    "audio: microphone device found: '{}'",
    "audio: microphone format: {}",
    "audio: microphone '{}' started ({} Hz, {} ch, {})",
    "unsupported microphone sample format {}",
    "unusable microphone configuration ({})",
    "audio: microphone error: {}",
};

constexpr Texts SPEAKER{
    Direction::Output,
    "audio: opening speaker ({})",
    "audio: speaker device found: '{}'",
    "audio: speaker format: {}",
    "audio: speaker '{}' started ({} Hz, {} ch, {})",
    "unsupported speaker sample format {}",
    "unusable speaker configuration ({})",
    "audio: speaker error: {}",
};

using BuildStream = std::function<std::expected<StreamPtr, std::string>(const Device&, const StreamConfig&,
                                                                        StreamErrorCallback)>;

void run_device(const Texts& texts, DeviceLayer& layer, const std::optional<std::string>& name,
                std::string_view label, DeviceControl& control, const channel::Sender<StartReport>& report,
                const BuildStream& build) {
  // A failed report means nobody waits any more; the thread ends either way.
  auto fail = [&](std::string text) { report.send(std::unexpected(std::move(text))); };

  // Device names come from the window's settings and from the system's devices: never raw into a line.
  applog::log_info(textfmt::format(texts.opening, name ? textutil::log_safe(*name) : "default device"));
  auto device = open_device(layer, texts.direction, name);
  if (!device) return fail(std::move(device.error()));
  // A device without a name logs as an empty name.
  std::string shown = textutil::log_safe(device_name(*device).value_or(""));
  applog::log_info(textfmt::format(texts.found, shown));

  auto config = layer.default_config(*device);
  if (!config) return fail(std::move(config.error()));
  applog::log_info(textfmt::format(texts.format, describe(*config)));
  // Logged once the configuration is known, before the format checks and the stream build below.
  applog::log_info(textfmt::format(texts.started, shown, config->sample_rate, config->channels,
                                   short_name(config->format)));

  auto format = stream_format(config->format);
  if (!format) return fail(textfmt::format(texts.unsupported, short_name(config->format)));
  // Without channels no buffer splits into frames, and without a rate nothing can be resampled.
  if (config->channels == 0 || config->sample_rate == 0)
    return fail(textfmt::format(texts.unusable, describe(*config)));
  // Stream errors after the build are only logged; they do not end the thread.
  auto on_error = [&texts](const std::string& text) {
    applog::log_warn(textfmt::format(texts.stream_error, text));
  };
  auto stream = build(*device, StreamConfig{config->channels, config->sample_rate, *format}, on_error);
  if (!stream) return fail(std::move(stream.error()));

  applog::log_info(textfmt::format("audio: {}: stream created, starting it", label));
  // A stream that fails to start is reset before the report, so the device is released before the
  // starter hears of it.
  if (auto started = (*stream)->start(); !started) {
    stream->reset();
    return fail(std::move(started.error()));
  }
  // A starter that gave up waiting never gets a thread back, so a device opened after that would
  // stay open for nobody: close it at once.
  if (!control.claim_run()) {
    applog::log_info(textfmt::format("audio: {}: started too late, closing it", label));
    return;
  }
  applog::log_info(textfmt::format("audio: {}: running", label));
  report.send(StartReport());
  // stop() notifies as well, so a stop is seen at once rather than after up to STOP_POLL; leaving
  // the loop returns and drops the stream.
  while (!control.wait_stop(STOP_POLL)) {
  }
}

StartResult start_device(std::string name,
                         std::function<void(DeviceControl&, const channel::Sender<StartReport>&)> body,
                         std::chrono::milliseconds wait) {
  auto control = std::make_shared<DeviceControl>();
  auto [sender, receiver] = channel::make<StartReport>();
  // The thread owns the only sender: when it ends without a report, the receiver sees the channel close.
  auto thread = threads::spawn(
      name, [control, sender = std::move(sender), body = std::move(body)] { body(*control, sender); });
  if (!thread) return std::unexpected(thread.error().text);

  // After a timeout, a failed abandon means the thread has already claimed the start, so the
  // blocking recv waits only for the success report it is about to send.
  auto report = receiver.recv_for(wait);
  // The thread claimed the start just as the wait ran out: its report is on the way.
  if (!report && !control->abandon()) report = receiver.recv();
  // No report means the channel closed or nothing came; an error report carries the start's
  // failure text.
  if (!report || !*report) {
    // Let go: after an error it ends by itself, and a late start closes its device at once.
    thread->detach();
    if (!report) return std::unexpected(std::string("audio device didn't start"));
    return std::unexpected(std::move(report->error()));
  }
  // Only reached on a success report, so the thread has won the start and waits for stop.
  return DeviceThread(std::move(*thread), std::move(control));
}

}  // namespace

// The flag is set under the mutex so a waiter between its check and its sleep cannot miss the
// notify.
void DeviceControl::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
}

bool DeviceControl::wait_stop(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  // The predicate form absorbs spurious wakeups and returns the flag's final value, so a stop set
  // before the call returns true at once.
  return wake_.wait_for(lock, period, [&] { return stop_; });
}

bool DeviceControl::claim_run() {
  Start waiting = Start::Waiting;
  // Compare-exchange from Waiting makes the two claims exclusive: after one succeeds, the other
  // sees Running or Abandoned and fails.
  return start_.compare_exchange_strong(waiting, Start::Running);
}

bool DeviceControl::abandon() {
  Start waiting = Start::Waiting;
  return start_.compare_exchange_strong(waiting, Start::Abandoned);
}

DeviceThread::DeviceThread(std::thread thread, std::shared_ptr<DeviceControl> control)
    : thread_(std::move(thread)), control_(std::move(control)) {}

// The thread held here is stopped and joined before the other's is taken over, so assignment never
// leaves a running thread without an owner.
DeviceThread& DeviceThread::operator=(DeviceThread&& other) noexcept {
  if (this != &other) {
    stop();
    thread_ = std::move(other.thread_);
    control_ = std::move(other.control_);
  }
  return *this;
}

// A moved-from or already stopped object has no control and no joinable thread, so a second call,
// such as the destructor's, does nothing.
void DeviceThread::stop() {
  if (control_) control_->stop();
  if (thread_.joinable()) thread_.join();
  control_.reset();
}

// Taking the thread by value means it is stopped and joined before this returns.
void stop_device_thread(DeviceThread thread) { thread.stop(); }

void run_microphone(DeviceLayer& layer, const std::optional<std::string>& name, std::string_view label,
                    DeviceControl& control, const channel::Sender<StartReport>& report,
                    PacketCallback on_packet) {
  auto build = [&](const Device& device, const StreamConfig& config, StreamErrorCallback on_error) {
    // Packets go out only once this thread has won its start (the stream runs a moment before).
    auto gated = [&control, on_packet](std::span<const std::uint8_t> packet) {
      // Packets from before claim_run succeeds, or after an abandon, are dropped.
      if (control.running()) on_packet(packet);
    };
    // The stream state is captured into on_data, so it lives as long as the stream keeps that
    // callback.
    auto state = std::make_shared<MicrophoneStream>(std::move(gated), config.channels, config.sample_rate);
    auto on_data = [state](InputBuffer buffer) {
      // std::visit hands microphone_fill the buffer in whichever sample type the stream delivers.
      std::visit([&](auto samples) { microphone_fill(*state, samples); }, buffer);
    };
    return layer.build_input_stream(device, config, std::move(on_data), std::move(on_error));
  };
  run_device(MICROPHONE, layer, name, label, control, report, build);
}

void run_speaker(DeviceLayer& layer, const std::optional<std::string>& name, std::string_view label,
                 DeviceControl& control, const channel::Sender<StartReport>& report, MixerRef mixer) {
  auto build = [&](const Device& device, const StreamConfig& config, StreamErrorCallback on_error) {
    // Same shape as the microphone: the mixer is shared into the callback's state, which
    // speaker_fill reads for each output buffer.
    auto state = std::make_shared<SpeakerStream>(mixer, config.channels, config.sample_rate);
    auto on_data = [state](OutputBuffer buffer) {
      std::visit([&](auto samples) { speaker_fill(*state, samples); }, buffer);
    };
    return layer.build_output_stream(device, config, std::move(on_data), std::move(on_error));
  };
  run_device(SPEAKER, layer, name, label, control, report, build);
}

StartResult start_microphone(std::shared_ptr<DeviceLayer> layer, std::optional<std::string> name,
                             PacketCallback on_packet, std::chrono::milliseconds wait) {
  return start_device(
      "audio-in",
      [layer = std::move(layer), name = std::move(name), on_packet = std::move(on_packet)](
          DeviceControl& control, const auto& report) {
        // The thread's name is also its log label.
        run_microphone(*layer, name, "audio-in", control, report, on_packet);
      },
      wait);
}

StartResult start_speaker(std::shared_ptr<DeviceLayer> layer, std::optional<std::string> name,
                          MixerRef mixer, std::chrono::milliseconds wait) {
  return start_device(
      "audio-out",
      [layer = std::move(layer), name = std::move(name), mixer = std::move(mixer)](
          DeviceControl& control, const auto& report) {
        run_speaker(*layer, name, "audio-out", control, report, mixer);
      },
      wait);
}

}  // namespace audio

#pragma once
// One thread per open device ("audio-in", "audio-out"): it opens the device, reports its start once
// over a one-shot channel, then owns the stream until it is told to stop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "audio/devices.h"
#include "audio/microphone.h"
#include "audio/mixer.h"
#include "sync/channel.h"

namespace audio {

inline constexpr std::chrono::seconds START_WAIT{5};
inline constexpr std::chrono::milliseconds STOP_POLL{500};

// What the engine and one device thread share: the stop flag, and who decided the start.
class DeviceControl {
 public:
  // Sets the stop flag and wakes the thread.
  void stop();
  // Waits up to `period` for the stop flag; true once it is set.
  bool wait_stop(std::chrono::milliseconds period);

  // The start is decided once, by whoever comes first: the thread when its stream runs, or the
  // starter when it gives up waiting. Each returns whether it decided.
  bool claim_run();
  bool abandon();
  // The thread won the start: its packets may go out.
  bool running() const { return start_.load() == Start::Running; }

 private:
  enum class Start { Waiting, Running, Abandoned };
  std::atomic<Start> start_{Start::Waiting};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

// A running device thread; dropping it stops it.
class DeviceThread {
 public:
  DeviceThread(std::thread thread, std::shared_ptr<DeviceControl> control);
  DeviceThread(DeviceThread&&) noexcept = default;
  DeviceThread& operator=(DeviceThread&& other) noexcept;
  ~DeviceThread() { stop(); }
  // Sets the stop flag, wakes the thread and waits for it to end.
  void stop();

 private:
  std::thread thread_;
  std::shared_ptr<DeviceControl> control_;
};

void stop_device_thread(DeviceThread thread);

using StartReport = std::expected<void, std::string>;
using StartResult = std::expected<DeviceThread, std::string>;

// Each returns after at most `wait`: the running thread, or the error text of its start.
StartResult start_microphone(std::shared_ptr<DeviceLayer> layer, std::optional<std::string> name,
                             PacketCallback on_packet, std::chrono::milliseconds wait = START_WAIT);
StartResult start_speaker(std::shared_ptr<DeviceLayer> layer, std::optional<std::string> name,
                          MixerRef mixer, std::chrono::milliseconds wait = START_WAIT);

// The bodies of "audio-in" and "audio-out"; label is the thread's name as the log shows it.
void run_microphone(DeviceLayer& layer, const std::optional<std::string>& name, std::string_view label,
                    DeviceControl& control, const channel::Sender<StartReport>& report,
                    PacketCallback on_packet);
void run_speaker(DeviceLayer& layer, const std::optional<std::string>& name, std::string_view label,
                 DeviceControl& control, const channel::Sender<StartReport>& report, MixerRef mixer);

}  // namespace audio

#pragma once
// The capture slot: one "capture" thread per process takes the shared monitor at most 30 times a
// second and publishes each new picture into it, and every viewer's encoder thread watches it. The
// first encoder to subscribe starts the thread; the thread ends by itself when the last one has
// gone. The slot also keeps which monitor is shared and where it is on the desktop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "logging/flood.h"
#include "sync/guarded.h"
#include "wire/message.h"
#include "video/frames.h"
#include "video/monitors.h"
#include "video/screen.h"

namespace video {

// At most one picture per this long (30 a second).
inline constexpr std::chrono::nanoseconds CAPTURE_INTERVAL{33'333'333};
// A picture that has not changed is published again after this long.
inline constexpr std::chrono::seconds REPUBLISH_AFTER{1};
inline constexpr std::chrono::milliseconds PAUSED_WAIT{300};
inline constexpr std::chrono::milliseconds FAILED_WAIT{500};
// Failing for longer than this ends every viewer's session.
inline constexpr std::chrono::seconds LONG_FAILURE_AFTER{120};

// What the slot's lock covers.
struct CaptureSlot {
  std::optional<std::string> notice;        // the newest capture failure; cleared by a published frame
  std::optional<std::string> long_failure;  // failing for over 120 s; cleared when a capture thread starts
  std::uint64_t seq = 0;                    // published frames, paused passes and failed passes
  std::shared_ptr<const CapturedFrame> frame;  // the newest published picture; outlives the thread
  std::uint32_t subscribers = 0;               // encoder threads using the slot
  bool paused = false;   // a standalone host sees the secure desktop; cleared by a frame or a failure
  bool running = false;  // a capture thread exists
};

// One per process, shared through the host state.
struct CaptureShared {
  explicit CaptureShared(std::shared_ptr<Screen> screen);
  CaptureShared(const CaptureShared&) = delete;
  CaptureShared& operator=(const CaptureShared&) = delete;

  const std::shared_ptr<Screen> screen;
  Guarded<CaptureSlot> slot;
  std::condition_variable changed;  // every change of seq, and every subscriber that leaves
  std::atomic<std::uint32_t> monitor{0};  // the shared monitor's index in the screen layer's order
  Guarded<std::optional<Rect>> rect;      // its rectangle, cached; never locked with the slot's lock
  // The lines of a change of monitor, which a viewer in control asks for at will: the host state's
  // gate, set before the first viewer comes.
  std::shared_ptr<applog::FloodGate> lines = std::make_shared<applog::FloodGate>();
};

// --- The shared monitor (each lists the monitors afresh through the slot's screen) ---

// Shares the requested monitor, clamped to the last one (0 without monitors or when listing fails).
// A change is logged and refreshes the cached rectangle.
void select_monitor(CaptureShared& shared, std::uint32_t requested);
void select_monitor(CaptureShared& shared, std::uint32_t requested, std::span<const Monitor> monitors);
// The shared monitor's rectangle from the cache, filled when it is empty (nothing is not cached). The
// cache follows a change of the shared monitor, not changes of the desktop's layout.
std::optional<Rect> capture_rect(CaptureShared& shared);
std::optional<Rect> capture_rect(CaptureShared& shared, std::span<const Monitor> monitors);
// The first monitor flagged primary; 0 when none is or listing fails.
std::uint32_t primary_monitor(CaptureShared& shared);
// What Message::Monitors lists; empty when listing fails.
std::vector<MonitorInfo> monitor_infos(CaptureShared& shared);

// --- Subscription ---

// Starts a named thread, as threads::spawn does.
using SpawnThread = std::function<Result<std::thread>(std::string name, std::function<void()> body)>;

// An encoder thread's registration with the slot, for the thread's whole run: deregisters when it
// is dropped.
class Subscription {
 public:
  Subscription(std::shared_ptr<CaptureShared> shared, SpawnThread spawn);
  Subscription(Subscription&& other) noexcept = default;
  Subscription& operator=(Subscription&&) = delete;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  // With the slot's lock held (`locked` is the slot): starts the capture thread again when it
  // could not be started before.
  void keep_capturing(CaptureSlot& locked) const;

 private:
  std::shared_ptr<CaptureShared> shared_;
  SpawnThread spawn_;
};

// Registers an encoder; the first one (or the first since the thread ended) starts the "capture"
// thread and clears long_failure. A thread that cannot start leaves `running` false and says so in
// `notice`, so the next subscriber or encoder pass tries again.
Subscription subscribe(const std::shared_ptr<CaptureShared>& shared);
Subscription subscribe(const std::shared_ptr<CaptureShared>& shared, SpawnThread spawn);
// Deregisters an encoder and wakes the waiters. Subscription does this on its own.
void unsubscribe(CaptureShared& shared);

// --- The capture thread ---

// What the capture loop asks of the system besides the screen.
struct CaptureSystem {
  bool worker = false;                                  // the service's worker: follows, never pauses
  std::function<void()> follow_input_desktop;           // its failure is ignored
  std::function<bool()> on_secure_desktop;              // asked by a standalone host only
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;  // fine-grained: the start-up asks for 1 ms ticks
};

// IS_WORKER, the desktop module, the steady clock and the thread's sleep.
CaptureSystem host_system();

// The body of the "capture" thread; the thread keeps the slot alive.
void capture_thread(std::shared_ptr<CaptureShared> shared);
// Captures, shapes and publishes until a pass finds no subscriber.
void capture_loop(CaptureShared& shared);
void capture_loop(CaptureShared& shared, const CaptureSystem& system);

}  // namespace video

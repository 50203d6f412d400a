/*
 * Runs the shared capture slot: subscribe counts encoders and starts one detached capture thread,
 * whose loop captures the chosen monitor and publishes pictures, pauses and failures into the
 * slot, bumping seq and notifying `changed` each time, until a pass finds no subscribers. The
 * shared monitor is an atomic index read at every pass, with its rectangle cached under its own
 * lock. CaptureSystem supplies the clock, sleep and desktop hooks, so the loop can run against
 * scripted ones.
 */
#include "video/capture.h"

#include <algorithm>
#include <utility>

#include "logging/applog.h"
#include "desktop/desktop.h"
#include "main/main.h"
#include "logging/metrics.h"
#include "platform/threads.h"
#include "text/textfmt.h"
#include "video/periodic_stats.h"

namespace video {
namespace {

using Clock = std::chrono::steady_clock;

// A list that could not be taken counts as empty.
std::vector<Monitor> listed(Screen& screen) { return screen.monitors().value_or(std::vector<Monitor>{}); }

// With the slot's lock held. A thread that cannot start leaves the slot as if none had been asked
// for, and the failure shows where the encoders look.
void start_capture(CaptureSlot& slot, const std::shared_ptr<CaptureShared>& shared, const SpawnThread& spawn) {
  // Set before spawning, under the lock: the new thread clears it itself under the same lock when
  // it finds no subscribers, so no second thread starts meanwhile.
  slot.running = true;
  slot.long_failure.reset();
  auto thread = spawn("capture", [shared] { capture_thread(shared); });
  if (thread) {
    // The lambda's copy of shared keeps CaptureShared alive for the detached thread.
    thread->detach();
    return;
  }
  slot.running = false;
  slot.notice = textfmt::format("the capture thread could not be started: {}", thread.error().text);
  // The notice counts as a change so that waiting encoders wake and see it.
  ++slot.seq;
  shared->changed.notify_all();
}

}  // namespace

CaptureShared::CaptureShared(std::shared_ptr<Screen> screen) : screen(std::move(screen)) {}

void select_monitor(CaptureShared& shared, std::uint32_t requested) {
  select_monitor(shared, requested, listed(*shared.screen));
}

void select_monitor(CaptureShared& shared, std::uint32_t requested, std::span<const Monitor> monitors) {
  std::uint32_t index = 0;
  if (!monitors.empty())
    index = std::min<std::uint32_t>(requested, static_cast<std::uint32_t>(monitors.size() - 1));
  // exchange returns the old index; a request for the monitor already shared changes nothing, not
  // even the cached rectangle.
  if (shared.monitor.exchange(index) == index) return;
  // Logged one-based, so index 0 reads "monitor 1".
  shared.lines->log_formatted(applog::INFO, "sharing monitor {}", index + 1);
  *shared.rect.lock() = monitor_rect(monitors, index);
}

std::optional<Rect> capture_rect(CaptureShared& shared, std::span<const Monitor> monitors) {
  auto cached = shared.rect.lock();
  // A rectangle that could not be found stays empty and is looked up again at the next call.
  if (!*cached) *cached = monitor_rect(monitors, shared.monitor.load());
  return *cached;
}

std::optional<Rect> capture_rect(CaptureShared& shared) {
  auto cached = shared.rect.lock();
  if (!*cached) *cached = monitor_rect(listed(*shared.screen), shared.monitor.load());
  return *cached;
}

std::uint32_t primary_monitor(CaptureShared& shared) {
  return static_cast<std::uint32_t>(primary_monitor(listed(*shared.screen)));
}

std::vector<MonitorInfo> monitor_infos(CaptureShared& shared) {
  return collect_monitor_infos(listed(*shared.screen));
}

Subscription::Subscription(std::shared_ptr<CaptureShared> shared, SpawnThread spawn)
    : shared_(std::move(shared)), spawn_(std::move(spawn)) {}

Subscription::~Subscription() {
  // A moved-from Subscription holds a null shared_ and deregisters nothing.
  if (shared_) unsubscribe(*shared_);
}

void Subscription::keep_capturing(CaptureSlot& locked) const {
  // Restarts only when no thread is running, as after a spawn that failed.
  if (!locked.running) start_capture(locked, shared_, spawn_);
}

Subscription subscribe(const std::shared_ptr<CaptureShared>& shared) { return subscribe(shared, threads::spawn); }

Subscription subscribe(const std::shared_ptr<CaptureShared>& shared, SpawnThread spawn) {
  {
    auto slot = shared->slot.lock();
    // Counted before the thread starts, so its first pass sees at least one subscriber.
    ++slot->subscribers;
    if (!slot->running) start_capture(*slot, shared, spawn);
  }
  return Subscription(shared, std::move(spawn));
}

void unsubscribe(CaptureShared& shared) {
  --shared.slot.lock()->subscribers;
  shared.changed.notify_all();
}

CaptureSystem host_system() {
  return CaptureSystem{
      IS_WORKER,
      [] { (void)desktop::switch_to_input_desktop(); },
      [] { return desktop::on_secure_desktop(); },
      [] { return Clock::now(); },
      [](std::chrono::nanoseconds wait) { std::this_thread::sleep_for(wait); },
  };
}

void capture_thread(std::shared_ptr<CaptureShared> shared) { capture_loop(*shared); }

void capture_loop(CaptureShared& shared) { capture_loop(shared, host_system()); }

void capture_loop(CaptureShared& shared, const CaptureSystem& system) {
  applog::log_info("screen capture started");
  std::uint32_t current = shared.monitor.load();
  std::optional<Monitor> chosen = pick_monitor(listed(*shared.screen), current);
  // Set a full REPUBLISH_AFTER back so the first picture is due for publishing even if unchanged.
  Clock::time_point last_publish = system.now() - REPUBLISH_AFTER;
  bool failing = false;  // a failure streak runs, since failing_since
  Clock::time_point failing_since;
  Metrics metrics = metrics::make("capture", STATS_PERIOD_SECS);
  metrics.since = system.now();
  FrameMaker maker;  // also the copy of the last published picture

  // Tells the encoders; a frame that leaves the slot is released after the lock.
  auto update = [&shared](auto&& change) {
    std::shared_ptr<const CapturedFrame> replaced;
    {
      auto slot = shared.slot.lock();
      change(*slot, replaced);
      ++slot->seq;
    }
    shared.changed.notify_all();
  };

  for (;;) {
    {
      auto slot = shared.slot.lock();
      if (slot->subscribers == 0) {
        // Cleared under the same lock that subscribe takes, so a subscriber arriving after this
        // starts a new thread.
        slot->running = false;
        applog::log_info("screen capture stopped (no viewers)");
        return;
      }
    }
    const Clock::time_point pass_start = system.now();

    if (const std::uint32_t wanted = shared.monitor.load(); wanted != current) {
      chosen = pick_monitor(listed(*shared.screen), wanted);
      // Forgotten so the first picture of the new monitor is not compared with the old one's.
      maker.forget();
      current = wanted;
      if (chosen) {
        shared.lines->log_formatted(applog::INFO, "capturing monitor {}: {}x{} at ({},{})", current + 1,
                                    chosen->width, chosen->height, chosen->x, chosen->y);
      }
    }

    // The service's worker follows the input desktop and never pauses; a standalone host pauses
    // while the secure desktop shows, marking the slot paused at every 300 ms pass.
    if (system.worker) {
      system.follow_input_desktop();
    } else if (system.on_secure_desktop()) {
      metrics::add(metrics, "paused_secure_desktop", 1);
      update([](CaptureSlot& slot, auto&) { slot.paused = true; });
      maker.forget();
      system.sleep(PAUSED_WAIT);
      continue;
    }

    const Clock::time_point capture_start = system.now();
    std::optional<std::string> failure;
    if (!chosen) {
      failure = "no monitor found";
    } else if (auto captured = shared.screen->capture(*chosen, maker.capture_buffer()); !captured) {
      failure = textfmt::format("screen capture failed: {}", captured.error().text);
    } else if (maker.capture_buffer().size() != std::size_t{chosen->width} * chosen->height * 4) {
      failure = "screen capture failed: the picture does not match the monitor's size";
    }
    if (failure) {
      metrics::add(metrics, "failures", 1);
      const Clock::time_point now = system.now();
      // The streak starts at its first failure; 120 s of failures in a row set long_failure.
      if (!failing) failing_since = now;
      failing = true;
      const bool for_long = now - failing_since > LONG_FAILURE_AFTER;
      update([&](CaptureSlot& slot, auto&) {
        // Warned once per streak: the notice stays set until a picture is published.
        if (!slot.notice) applog::log_warn(textfmt::format("{} — retrying", *failure));
        slot.paused = false;
        slot.notice = *failure;
        // Once set, long_failure stays until a capture thread starts again.
        if (for_long) slot.long_failure = *failure;
      });
      // Forgotten so the next good picture is published, clearing the notice.
      maker.forget();
      system.sleep(FAILED_WAIT);
      continue;
    }

    maker.shape({chosen->width, chosen->height});
    metrics::add(metrics, "capture_ms", millis(system.now() - capture_start));
    metrics::add(metrics, "captured", 1);

    const bool unchanged = maker.unchanged();
    bool quiet = false;
    {
      auto slot = shared.slot.lock();
      // Not quiet while a pause or a failure notice is showing, so the first good picture after
      // one is always published to clear it.
      quiet = !slot->paused && !slot->notice;
    }
    const Clock::time_point now = system.now();
    // An unchanged picture is skipped only within a second of the last one published.
    if (unchanged && quiet && now - last_publish < REPUBLISH_AFTER) {
      metrics::add(metrics, "unchanged", 1);
    } else {
      auto frame = maker.publish();
      last_publish = now;
      update([&frame](CaptureSlot& slot, std::shared_ptr<const CapturedFrame>& replaced) {
        replaced = std::exchange(slot.frame, std::move(frame));
        slot.paused = false;
        slot.notice.reset();
      });
    }

    capture_stats_report(metrics, system.now());
    // Any good capture ends the failure streak.
    failing = false;
    const Clock::duration spent = system.now() - pass_start;
    // Sleeps the rest of the interval: a 10 ms pass sleeps about 23.3 ms; a pass that took the
    // whole interval or longer does not sleep.
    if (spent < CAPTURE_INTERVAL + std::chrono::nanoseconds(1)) system.sleep(CAPTURE_INTERVAL - spent);
  }
}

}  // namespace video

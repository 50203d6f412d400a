/*
 * Polls for the service on a wait that a stop request cuts short, and hands over at most once;
 * HandOverOnce lets only its first caller run the body.
 */
#include "main/service_watch.h"

#include <condition_variable>
#include <mutex>

#include "logging/applog.h"

namespace main {

void watch_for_service(const ServiceWatch& watch, std::stop_token stop, std::chrono::milliseconds every) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  for (;;) {
    // Ends early only when stop is requested.
    wake.wait_for(lock, stop, every, [] { return false; });
    if (stop.stop_requested()) return;
    if (!watch.service_running()) continue;
    applog::log_info("the Quorvane service is running: handing over to it and restarting the window");
    if (watch.hand_over()) watch.restart();
    return;
  }
}

bool HandOverOnce::operator()() {
  // exchange returns the old flag, so every caller after the first returns false.
  if (done_.exchange(true)) return false;
  if (body_) body_();
  return true;
}

}  // namespace main

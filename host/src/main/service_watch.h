#pragma once
// An interactive host that sees the service come up (installed from another copy, or started by an
// administrator) hands the ID over to it, as it does when the service is installed from its own
// window: its engine ends and the program starts again as the service's window.
#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <utility>

namespace main {

inline constexpr std::chrono::milliseconds SERVICE_WATCH_EVERY{2000};

struct ServiceWatch {
  std::function<bool()> service_running;  // service::is_running
  // Ends this process's host and lets the session's mark go; false when it was done already (the
  // window relaunched itself with another renderer, whose copy watches in its turn).
  std::function<bool()> hand_over;
  // Starts the program again and ends this process (launch::restart_program).
  std::function<void()> restart;
};

// Looks for the running service every `every` until stop is requested. Once it runs: one log line,
// the hand-over, and the restart when the hand-over was this watch's to do.
void watch_for_service(const ServiceWatch& watch, std::stop_token stop,
                       std::chrono::milliseconds every = SERVICE_WATCH_EVERY);

// A hand-over done once, by whichever thread asks first: the watch, the settings tab's wait for the
// installer, or the window's relaunch with another renderer.
class HandOverOnce {
 public:
  explicit HandOverOnce(std::function<void()> body) : body_(std::move(body)) {}
  // True for the call that did it.
  bool operator()();

 private:
  std::function<void()> body_;
  std::atomic<bool> done_{false};
};

}  // namespace main

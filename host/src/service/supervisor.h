#pragma once
// The service's care of its one worker: notices a worker that ended or a console session that
// changed, and starts a new worker, waiting longer after each failed start. The process calls sit
// behind WorkerControl (the Windows one is in service_run_win.cpp).
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace service {

// The console's session id when no session is attached to the console.
inline constexpr std::uint32_t NO_SESSION = 0xFFFFFFFF;
// The exit code that a process reads while it still runs.
inline constexpr std::uint32_t STILL_RUNNING = 259;

// The worker process as the supervisor sees it; at most one exists at a time.
class WorkerControl {
 public:
  virtual ~WorkerControl() = default;
  virtual std::uint32_t console_session() = 0;
  // The worker's exit code: STILL_RUNNING while it runs, 0 when it cannot be read.
  virtual std::uint32_t exit_code() = 0;
  // Ends the running worker with exit code 0 and waits until it is gone.
  virtual void terminate() = 0;
  // Lets go of the worker that ended or was ended.
  virtual void release() = 0;
  // Starts a worker in the session; the error is a text for the log.
  virtual std::expected<void, std::string> start(std::uint32_t session) = 0;
};

// The delays after consecutive failed starts: 1, 2, 4, 8, 16, then 30 seconds each.
class StartBackoff {
 public:
  using Clock = std::chrono::steady_clock;
  explicit StartBackoff(Clock::time_point now) : next_try_(now) {}
  bool due(Clock::time_point now) const { return now >= next_try_; }
  void succeeded() { delay_ = std::chrono::seconds(1); }
  void failed(Clock::time_point now);

 private:
  Clock::time_point next_try_;
  std::chrono::seconds delay_{1};
};

class Supervisor {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Supervisor(Clock::time_point now) : backoff_(now) {}
  // One pass of the service's loop, before its wait.
  void pass(WorkerControl& worker, Clock::time_point now);
  // The service stops: a running worker is ended with it.
  void stop(WorkerControl& worker);

 private:
  std::optional<std::uint32_t> worker_session_;  // set while a worker exists
  StartBackoff backoff_;
};

}  // namespace service

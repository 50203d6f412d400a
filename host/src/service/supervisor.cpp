#include "service/supervisor.h"

#include <algorithm>

#include "service/setup.h"
#include "text/textfmt.h"

namespace service {

void StartBackoff::failed(Clock::time_point now) {
  next_try_ = now + delay_;
  delay_ = std::min(delay_ * 2, std::chrono::seconds(30));
}

void Supervisor::pass(WorkerControl& worker, Clock::time_point now) {
  std::uint32_t session = worker.console_session();
  if (worker_session_) {
    std::uint32_t code = worker.exit_code();
    if (code == STILL_RUNNING) {
      if (*worker_session_ == session) return;
      // The worker must run where the console is: the old session's screen is not the one in front of
      // the person at the computer.
      worker.terminate();
      log_step(textfmt::format("screen session changed ({} -> {}): restarting the worker", *worker_session_,
                               session));
    } else {
      log_step(textfmt::format("worker stopped (exit code {})", code));
    }
    worker.release();
    worker_session_.reset();
  }
  // No worker until a session is attached, and none while a failure's delay runs.
  if (session == NO_SESSION || !backoff_.due(now)) return;
  if (auto started = worker.start(session); started) {
    worker_session_ = session;
    log_step(textfmt::format("worker started in screen session {}", session));
    backoff_.succeeded();
  } else {
    log_step(textfmt::format("couldn't start the worker: {}", started.error()));
    backoff_.failed(now);
  }
}

void Supervisor::stop(WorkerControl& worker) {
  if (!worker_session_) return;
  worker.terminate();
  worker.release();
  worker_session_.reset();
}

}  // namespace service

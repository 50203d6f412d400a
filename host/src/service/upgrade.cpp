#include "service/upgrade.h"

#include <thread>

namespace service {

std::chrono::steady_clock::time_point SteadyWaits::now() { return std::chrono::steady_clock::now(); }
void SteadyWaits::sleep(std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }

std::expected<ProgramCopy, std::string> plan_copy(FileIdentity opened, std::optional<FileIdentity> image,
                                                  std::optional<FileIdentity> installed) {
  if (image != opened)
    return std::unexpected(
        std::string("QuorvaneHost.exe was replaced while it ran; start the installation again."));
  return installed == opened ? ProgramCopy::AlreadyInstalled : ProgramCopy::Copy;
}

std::string retry_while_busy(const std::function<Attempt()>& step, Waits& waits) {
  const auto deadline = waits.now() + BUSY_RETRY_FOR;
  for (;;) {
    Attempt attempt = step();
    if (attempt.error.empty() || !attempt.busy || waits.now() >= deadline) return attempt.error;
    waits.sleep(BUSY_RETRY_EVERY);
  }
}

}  // namespace service

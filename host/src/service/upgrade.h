#pragma once
// Putting a new program in the place of the installed one: which file is copied, and the retries
// while the old service's processes, ending, still hold the installed file.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "service/file_identity.h"

namespace service {

enum class ProgramCopy { Copy, AlreadyInstalled };

// Whether the installer copies itself: opened is the file that the program's path named when the
// installer opened it, image the file this process runs from (none when it cannot be told),
// installed the installed program (none when missing). A file put in the place of the running one
// is never copied: the error is a text ready to show.
std::expected<ProgramCopy, std::string> plan_copy(FileIdentity opened, std::optional<FileIdentity> image,
                                                  std::optional<FileIdentity> installed);

// The copy's clock and pauses; faked in the tests.
class Waits {
 public:
  virtual ~Waits() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds pause) = 0;
};
// The steady clock and real pauses.
class SteadyWaits final : public Waits {
 public:
  std::chrono::steady_clock::time_point now() override;
  void sleep(std::chrono::milliseconds pause) override;
};

inline constexpr auto BUSY_RETRY_FOR = std::chrono::seconds(10);
inline constexpr auto BUSY_RETRY_EVERY = std::chrono::milliseconds(250);

// One try of a step that another process may still be in the way of.
struct Attempt {
  bool busy = false;  // held by another process: worth another try
  std::string error;  // empty on success
};

// Tries again every BUSY_RETRY_EVERY while the step is busy, for at most BUSY_RETRY_FOR; the last
// error, empty on success.
std::string retry_while_busy(const std::function<Attempt()>& step, Waits& waits);

}  // namespace service

#pragma once
// The input-synthesis layer without a desktop: every call is written down as one text ("move 3,4",
// "left down", "wheel -120", "vk 17 press", "char 233 release") in a log that the test keeps while
// a session owns the injector.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "input/input.h"
#include "sync/guarded.h"

namespace fake_injector {

struct Log {
  Guarded<std::vector<std::string>> calls;
  std::atomic<bool> fail{false};  // every call fails (and is still written down) while set
};

class Injector final : public input::Injector {
 public:
  explicit Injector(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  bool move_cursor(input::Point at) override;
  Result<void> button(Button button, bool down) override;
  Result<void> wheel(std::int32_t units) override;
  Result<void> key(input::KeyChoice key, bool pressed) override;

 private:
  Result<void> record(std::string call);
  std::shared_ptr<Log> log_;
};

}  // namespace fake_injector

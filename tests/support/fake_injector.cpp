#include "fake_injector.h"

#include <utility>

namespace fake_injector {

bool Injector::move_cursor(input::Point at) {
  log_->calls.lock()->push_back("move " + std::to_string(at.x) + "," + std::to_string(at.y));
  return !log_->fail.load();
}

Result<void> Injector::button(Button button, bool down) {
  static constexpr const char* NAMES[] = {"left", "right", "middle"};
  return record(std::string(NAMES[static_cast<int>(button)]) + (down ? " down" : " up"));
}

Result<void> Injector::wheel(std::int32_t units) { return record("wheel " + std::to_string(units)); }

Result<void> Injector::key(input::KeyChoice key, bool pressed) {
  const auto* code = std::get_if<input::VirtualKey>(&key);
  const std::string what =
      code ? "vk " + std::to_string(code->code)
           : "char " + std::to_string(static_cast<std::uint32_t>(std::get<char32_t>(key)));
  return record(what + (pressed ? " press" : " release"));
}

Result<void> Injector::record(std::string call) {
  log_->calls.lock()->push_back(std::move(call));
  if (log_->fail.load()) return io_error(ErrorKind::Other, input::failure_text("refused"));
  return {};
}

}  // namespace fake_injector

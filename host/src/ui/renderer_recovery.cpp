#include "ui/renderer_recovery.h"

#include "logging/applog.h"
#include "text/textfmt.h"

namespace ui {

std::expected<void, std::string> RendererRecovery::presented(const std::expected<void, std::string>& result) {
  if (result) {
    shown_ = true;
    return {};
  }
  // A renderer that never showed a frame would only fail again: the next renderer of the chain
  // is the better hope. So is it for one that keeps failing however often it is made again.
  if (!shown_) return result;
  const Clock::time_point now = now_();
  while (!made_.empty() && now - made_.front() >= REMAKES_WITHIN) made_.pop_front();
  if (made_.size() >= MOST_REMAKES)
    return std::unexpected(
        textfmt::format("{}; made again {} times within a minute", result.error(), made_.size()));
  applog::log_info(textfmt::format("renderer failed ({}); making it again", result.error()));
  shown_ = false;
  made_.push_back(now);
  if (auto made = remake_(); !made)
    return std::unexpected(textfmt::format("{}; making it again failed: {}", result.error(), made.error()));
  return {};
}

}  // namespace ui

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
  // is the better hope.
  if (!shown_) return result;
  applog::log_info(textfmt::format("renderer failed ({}); making it again", result.error()));
  shown_ = false;
  if (auto made = remake_(); !made)
    return std::unexpected(textfmt::format("{}; making it again failed: {}", result.error(), made.error()));
  return {};
}

}  // namespace ui

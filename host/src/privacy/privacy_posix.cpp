// Natively there is no desktop to cover and no local input to hold back: both parts can only be
// switched off, and switching one on fails as on a system without the feature.
#include "privacy/privacy.h"

namespace privacy {

namespace {
class Unavailable final : public Switches {
 public:
  Outcome black_screen(bool on) override {
    if (on) return std::unexpected(std::string(BLACK_SCREEN_FAILED));
    return {};
  }
  Outcome block_input(bool on) override {
    if (on) return std::unexpected(std::string(BLOCK_INPUT_FAILED));
    return {};
  }
  Pair in_force() const override { return {}; }
};
}  // namespace

void thread_body(channel::Receiver<PrivacyRequest> requests) {
  Unavailable switches;
  thread_loop(requests, switches, applied_pair(), [] {});
}

}  // namespace privacy

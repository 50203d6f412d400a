// Natively there is no screen: no monitors, and every capture fails. The portable code that asks
// for monitors (the guide's rectangle, the monitor list) then takes its no-monitor path.
#include "video/screen.h"

namespace video {
namespace {

class NoScreen final : public Screen {
 public:
  Result<std::vector<Monitor>> monitors() override { return std::vector<Monitor>{}; }
  Result<void> capture(const Monitor&, std::vector<std::uint8_t>&) override {
    return io_error(ErrorKind::Other, "there is no screen to capture here");
  }
};

}  // namespace

std::shared_ptr<Screen> system_screen() { return std::make_shared<NoScreen>(); }

}  // namespace video

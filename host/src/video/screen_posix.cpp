// Natively there is no screen: no monitors, and every capture fails. The portable code that asks
// for monitors (the guide's rectangle, the monitor list) then takes its no-monitor path.
#include "video/screen.h"

namespace video {

struct ScreenCapture::Surface {};

Result<std::vector<Monitor>> list_monitors() { return std::vector<Monitor>{}; }

ScreenCapture::ScreenCapture() = default;
ScreenCapture::~ScreenCapture() = default;

Result<void> ScreenCapture::capture(const Monitor&, std::vector<std::uint8_t>&) {
  return io_error(ErrorKind::Other, "there is no screen to capture here");
}

}  // namespace video

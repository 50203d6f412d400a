#pragma once
// The controlling viewer's mouse and keyboard, replayed on the local desktop. The choices (where the
// cursor goes, which key a text means) are made here; the system calls sit behind Injector.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "wire/message.h"
#include "video/monitors.h"

namespace input {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// A Windows virtual-key code.
struct VirtualKey {
  std::uint16_t code = 0;
  bool operator==(const VirtualKey&) const = default;
};

// A key to press: a virtual key, or a character that the synthesis layer types its own way.
using KeyChoice = std::variant<VirtualKey, char32_t>;

// One wheel notch.
inline constexpr std::int32_t WHEEL_NOTCH = 120;

// The input-synthesis layer, made once per session. Failures carry the text the session logs.
class Injector {
 public:
  virtual ~Injector() = default;
  // The operating system's cursor positioning; false when it refused.
  virtual bool move_cursor(Point at) = 0;
  virtual Result<void> button(Button button, bool down) = 0;
  // Positive turns the wheel away from the user (scrolls up).
  virtual Result<void> wheel(std::int32_t units) = 0;
  virtual Result<void> key(KeyChoice key, bool pressed) = 0;
};

// The system's layer; none when it cannot be had here.
Result<std::unique_ptr<Injector>> make_injector();

// Replays Message::MouseMove, MouseButton, Scroll and Key onto the shared monitor (the capture
// slot's rectangle); any other message succeeds untouched. Neither logs nor retries: the session
// counts and reports.
Result<void> apply_event(Injector& injector, const Message& message, const video::Rect& monitor);

// The pixel that a relative position (0 to 1 each way; not a number counts as 0) stands for. 1 is
// the monitor's last pixel, never the first of its neighbour.
Point cursor_point(const video::Rect& monitor, float x, float y);

// -120 × delta: a positive delta scrolls down. Computed wide and clamped to 32 bits, since a peer
// chooses delta.
std::int32_t wheel_units(std::int32_t delta);

// The key a viewer's key text stands for: a name ("Enter", "F5"), else a single character; none for
// anything else.
std::optional<KeyChoice> choose_key(std::string_view text);

// "simulating input failed: ({})", the text of every injection failure.
std::string failure_text(std::string_view detail);

}  // namespace input

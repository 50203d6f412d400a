#include "input/input.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "text/textfmt.h"
#include "text/textutil.h"

namespace input {
namespace {

constexpr std::string_view CURSOR_REFUSED =
    "SetCursorPos failed (is the desktop locked or the Remote Desktop window minimized?)";

struct NamedKey {
  std::string_view name;
  std::uint16_t code;
};

constexpr std::array<NamedKey, 18> NAMED_KEYS{{
    {"Up", 0x26},
    {"Down", 0x28},
    {"Left", 0x25},
    {"Right", 0x27},
    {"Home", 0x24},
    {"End", 0x23},
    {"PageUp", 0x21},
    {"PageDown", 0x22},
    {"Tab", 0x09},
    {"Enter", 0x0D},
    {"Space", 0x20},
    {"Backspace", 0x08},
    {"Delete", 0x2E},
    {"Escape", 0x1B},
    {"Shift", 0x10},
    {"Control", 0x11},
    {"Alt", 0x12},
    {"Meta", 0x5B},
}};

constexpr std::uint16_t F1_CODE = 0x70;

// The punctuation keys of the US layout, so they follow the local layout and Shift like letters do.
struct PunctuationKey {
  char32_t character;
  std::uint16_t code;
};

constexpr std::array<PunctuationKey, 11> PUNCTUATION_KEYS{{
    {U'\'', 0xDE},
    {U',', 0xBC},
    {U'-', 0xBD},
    {U'.', 0xBE},
    {U'/', 0xBF},
    {U';', 0xBA},
    {U'=', 0xBB},
    {U'[', 0xDB},
    {U'\\', 0xDC},
    {U']', 0xDD},
    {U'`', 0xC0},
}};

// "F1" to "F12" exactly.
std::optional<std::uint16_t> function_key(std::string_view text) {
  if (!text.starts_with('F')) return std::nullopt;
  for (int n = 1; n <= 12; ++n) {
    if (text.substr(1) == std::to_string(n)) return static_cast<std::uint16_t>(F1_CODE + n - 1);
  }
  return std::nullopt;
}

// round((extent - 1) × fraction), halves away from zero; the fraction is already within 0 to 1.
std::int64_t pixel_offset(std::uint32_t extent, float fraction) {
  const double last = extent > 0 ? static_cast<double>(extent - 1) : 0.0;
  return static_cast<std::int64_t>(std::round(last * static_cast<double>(fraction)));
}

float clamp_fraction(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

Result<void> move(Injector& injector, const Message::MouseMove& m, const video::Rect& monitor) {
  if (!injector.move_cursor(cursor_point(monitor, m.x, m.y))) {
    return io_error(ErrorKind::Other, failure_text(CURSOR_REFUSED));
  }
  return {};
}

Result<void> press(Injector& injector, const Message::Key& m) {
  auto key = choose_key(m.key);
  if (!key) return {};
  return injector.key(*key, m.pressed);
}

}  // namespace

Point cursor_point(const video::Rect& monitor, float x, float y) {
  // The offset saturates to 32 bits first, then the sum is taken wide so no monitor place overflows.
  const std::int64_t column = saturate(pixel_offset(monitor.width, clamp_fraction(x)));
  const std::int64_t row = saturate(pixel_offset(monitor.height, clamp_fraction(y)));
  return Point{saturate(monitor.x + column), saturate(monitor.y + row)};
}

std::int32_t wheel_units(std::int32_t delta) { return saturate(-std::int64_t{WHEEL_NOTCH} * delta); }

std::optional<KeyChoice> choose_key(std::string_view text) {
  for (const auto& named : NAMED_KEYS) {
    if (named.name == text) return VirtualKey{named.code};
  }
  if (auto code = function_key(text)) return VirtualKey{*code};
  auto c = textutil::single_char(text);
  if (!c) return std::nullopt;
  if (*c >= U'a' && *c <= U'z') return VirtualKey{static_cast<std::uint16_t>(*c - U'a' + U'A')};
  if ((*c >= U'A' && *c <= U'Z') || (*c >= U'0' && *c <= U'9')) {
    return VirtualKey{static_cast<std::uint16_t>(*c)};
  }
  for (const auto& punctuation : PUNCTUATION_KEYS) {
    if (punctuation.character == *c) return VirtualKey{punctuation.code};
  }
  return *c;
}

std::string failure_text(std::string_view detail) {
  return textfmt::format("simulating input failed: ({})", detail);
}

Result<void> apply_event(Injector& injector, const Message& message, const video::Rect& monitor) {
  if (auto* m = std::get_if<Message::MouseMove>(&message.value)) return move(injector, *m, monitor);
  if (auto* m = std::get_if<Message::MouseButton>(&message.value)) return injector.button(m->button, m->down);
  if (auto* m = std::get_if<Message::Scroll>(&message.value)) return injector.wheel(wheel_units(m->delta));
  if (auto* m = std::get_if<Message::Key>(&message.value)) return press(injector, *m);
  return {};
}

}  // namespace input

#include <windows.h>

#include <vector>

#include "input/input.h"
#include "text/textfmt.h"

namespace input {
namespace {

// Keys that share their code with a numeric-keypad key: without the extended flag, Num Lock turns
// an arrow into a digit.
bool is_extended(std::uint16_t code) {
  switch (code) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_INSERT:
    case VK_DELETE:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

INPUT mouse_event(DWORD flags, DWORD data = 0) {
  INPUT event{};
  event.type = INPUT_MOUSE;
  event.mi.dwFlags = flags;
  event.mi.mouseData = data;
  return event;
}

INPUT key_event(WORD code, WORD scan, DWORD flags) {
  INPUT event{};
  event.type = INPUT_KEYBOARD;
  event.ki.wVk = code;
  event.ki.wScan = scan;
  event.ki.dwFlags = flags;
  return event;
}

Result<void> send(std::vector<INPUT> events) {
  UINT sent = SendInput(static_cast<UINT>(events.size()), events.data(), sizeof(INPUT));
  if (sent == events.size()) return {};
  // Refused by the system, typically input to a window of higher integrity or a locked desktop.
  return io_error(ErrorKind::Other,
                  failure_text(textfmt::format("SendInput failed (error {})",
                                               static_cast<unsigned long>(GetLastError()))));
}

Result<void> virtual_key(std::uint16_t code, bool pressed) {
  // Programs that read scan codes (games, remote shells) see the key too.
  auto scan = static_cast<WORD>(MapVirtualKeyW(code, MAPVK_VK_TO_VSC));
  DWORD flags = (pressed ? 0 : KEYEVENTF_KEYUP) | (is_extended(code) ? KEYEVENTF_EXTENDEDKEY : 0);
  return send({key_event(code, scan, flags)});
}

// Typed as the character itself, whatever the local layout: one event per UTF-16 unit.
Result<void> character(char32_t c, bool pressed) {
  DWORD flags = KEYEVENTF_UNICODE | (pressed ? 0 : KEYEVENTF_KEYUP);
  if (c < 0x10000) return send({key_event(0, static_cast<WORD>(c), flags)});
  char32_t rest = c - 0x10000;
  return send({key_event(0, static_cast<WORD>(0xD800 + (rest >> 10)), flags),
               key_event(0, static_cast<WORD>(0xDC00 + (rest & 0x3FF)), flags)});
}

class SystemInjector final : public Injector {
 public:
  bool move_cursor(Point at) override { return SetCursorPos(at.x, at.y) != 0; }

  Result<void> button(Button button, bool down) override {
    switch (button) {
      case Button::Left:
        return send({mouse_event(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP)});
      case Button::Right:
        return send({mouse_event(down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP)});
      case Button::Middle:
        return send({mouse_event(down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP)});
    }
    return io_error(ErrorKind::InvalidData, failure_text("unknown mouse button"));
  }

  Result<void> wheel(std::int32_t units) override {
    // mouseData carries the signed amount in an unsigned field.
    return send({mouse_event(MOUSEEVENTF_WHEEL, static_cast<DWORD>(units))});
  }

  Result<void> key(KeyChoice key, bool pressed) override {
    if (auto* code = std::get_if<VirtualKey>(&key)) return virtual_key(code->code, pressed);
    return character(std::get<char32_t>(key), pressed);
  }
};

}  // namespace

Result<std::unique_ptr<Injector>> make_injector() { return std::make_unique<SystemInjector>(); }

}  // namespace input

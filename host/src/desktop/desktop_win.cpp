#include <windows.h>

#include <array>

#include "desktop/desktop.h"
#include "platform/wide_win.h"

namespace desktop {
namespace {

thread_local ThreadDesktop t_desktop{};

HDESK native(Handle handle) { return static_cast<HDESK>(handle); }

// The desktop's name: the units before the first zero (all of them when there is none), invalid
// units replaced. None when the system gives no name (also for one longer than the buffer).
std::optional<std::string> read_name(HDESK desk) {
  std::array<wchar_t, NAME_UNITS> units{};
  if (!GetUserObjectInformationW(desk, UOI_NAME, units.data(), sizeof units, nullptr)) return std::nullopt;
  std::wstring_view name(units.data(), units.size());
  return wide::to_utf8(name.substr(0, name.find(L'\0')));
}

std::optional<Opened> opened(HDESK desk) {
  if (!desk) return std::nullopt;
  return Opened{read_name(desk).value_or(std::string()), desk};
}

class SystemAttacher final : public Attacher {
 public:
  // Refused for a thread that owns windows or hooks; the thread then stays where it is.
  bool attach(Handle handle) override { return SetThreadDesktop(native(handle)) != 0; }
  void close(Handle handle) override { CloseDesktop(native(handle)); }
  std::optional<Opened> open_input() override { return opened(OpenInputDesktop(0, FALSE, GENERIC_ALL)); }
  std::optional<Opened> open_start() override {
    STARTUPINFOW start{};
    start.cb = sizeof start;
    GetStartupInfoW(&start);
    if (!start.lpDesktop || !*start.lpDesktop) return std::nullopt;
    // "station\desktop", or only a desktop: opened in the process's own window station.
    std::wstring name(start.lpDesktop);
    name.erase(0, name.find(L'\\') + 1);
    return opened(OpenDesktopW(name.c_str(), 0, FALSE, GENERIC_ALL));
  }
};

}  // namespace

std::optional<std::string> switch_to_input_desktop() {
  SystemAttacher system;
  return follow_input(t_desktop, system);
}

std::optional<std::string> set_thread_desktop(std::string name, Handle handle) {
  SystemAttacher system;
  return follow(t_desktop, std::move(name), handle, system);
}

void claim_display() {
  if (HDC screen = GetDC(nullptr)) ReleaseDC(nullptr, screen);
}

bool on_secure_desktop() {
  HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (!input) return true;
  auto name = read_name(input);
  CloseDesktop(input);
  if (!name) return false;
  return !is_normal_name(*name);
}

}  // namespace desktop

#include <windows.h>

#include <array>

#include "desktop/desktop.h"
#include "platform/wide_win.h"

namespace desktop {
namespace {

thread_local ThreadDesktop t_desktop{};

HDESK native(Handle handle) { return static_cast<HDESK>(handle); }

class SystemAttacher final : public Attacher {
 public:
  // Refused for a thread that owns windows or hooks; the thread then stays where it is.
  bool attach(Handle handle) override { return SetThreadDesktop(native(handle)) != 0; }
  void close(Handle handle) override { CloseDesktop(native(handle)); }
};

// The desktop's name: the units before the first zero (all of them when there is none), invalid
// units replaced. None when the system gives no name (also for one longer than the buffer).
std::optional<std::string> read_name(HDESK desk) {
  std::array<wchar_t, NAME_UNITS> units{};
  if (!GetUserObjectInformationW(desk, UOI_NAME, units.data(), sizeof units, nullptr)) return std::nullopt;
  std::wstring_view name(units.data(), units.size());
  return wide::to_utf8(name.substr(0, name.find(L'\0')));
}

}  // namespace

std::optional<std::string> switch_to_input_desktop() {
  HDESK input = OpenInputDesktop(0, FALSE, GENERIC_ALL);
  if (!input) return std::nullopt;
  return set_thread_desktop(read_name(input).value_or(std::string()), input);
}

std::optional<std::string> set_thread_desktop(std::string name, Handle handle) {
  SystemAttacher system;
  return follow(t_desktop, std::move(name), handle, system);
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

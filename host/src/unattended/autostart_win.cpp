// Start with Windows: a value in the signed-in user's Run key, which the shell runs at sign-in.
#include <windows.h>

#include "platform/own_path_win.h"

#include <cstdint>
#include <string>

#include "logging/applog.h"
#include "platform/os_error.h"
#include "platform/wide_win.h"
#include "text/textfmt.h"
#include "unattended/autostart.h"

namespace unattended {

namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t RUN_VALUE[] = L"Quorvane Host";

class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Registry calls return their error code instead of setting the thread's last error.
std::expected<void, std::string> open_run_key(RegKey& key) {
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, nullptr, key.out(), nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(os_error::text(static_cast<std::uint32_t>(status)));
  return {};
}


}  // namespace

std::expected<void, std::string> set_autostart(bool on) {
  RegKey key;
  if (auto opened = open_run_key(key); !opened) return opened;
  if (!on) {
    // A value that is already gone is what was asked for.
    RegDeleteValueW(key.get(), RUN_VALUE);
    applog::log_info("start with Windows: OFF");
    return {};
  }
  auto path = program::own_path();
  if (!path) return std::unexpected(path.error());
  // Built in UTF-16 so that any path the system gave comes back unchanged.
  const std::wstring data = L"\"" + *path + L"\" " + wide::to_utf16(AUTOSTART_OPTION);
  LSTATUS status =
      RegSetValueExW(key.get(), RUN_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) return std::unexpected(os_error::text(static_cast<std::uint32_t>(status)));
  applog::log_info(textfmt::format("start with Windows: ON ({})", wide::to_utf8(data)));
  return {};
}

bool autostart_enabled() {
  RegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  if (RegQueryValueExW(key.get(), RUN_VALUE, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) return false;
  return type == REG_SZ || type == REG_EXPAND_SZ;
}

}  // namespace unattended

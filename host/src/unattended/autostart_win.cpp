// Start with Windows: a value in the signed-in user's Run key, which the shell runs at sign-in.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>

#include "logging/applog.h"
#include "platform/os_error.h"
#include "platform/own_path_win.h"
#include "platform/wide_win.h"
#include "text/textfmt.h"
#include "unattended/autostart.h"
#include "unattended/run_value.h"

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

// The value's text; none when it is missing or not a string.
std::optional<std::wstring> read_run_value() {
  RegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_READ, key.out()) != ERROR_SUCCESS) return std::nullopt;
  DWORD size = 0;
  // An expandable string comes expanded.
  constexpr DWORD STRINGS = RRF_RT_REG_SZ;
  if (RegGetValueW(key.get(), nullptr, RUN_VALUE, STRINGS, nullptr, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegGetValueW(key.get(), nullptr, RUN_VALUE, STRINGS, nullptr, data.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  data.resize(wcsnlen(data.c_str(), data.size()));
  return data;
}

// The value's new text, logged as on.
LSTATUS write_run_value(HKEY key, const std::wstring& data) {
  LSTATUS status = RegSetValueExW(key, RUN_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                  static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (status == ERROR_SUCCESS)
    applog::log_info(textfmt::format("start with Windows: ON ({})", wide::to_utf8(data)));
  return status;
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
  LSTATUS status = write_run_value(key.get(), data);
  if (status != ERROR_SUCCESS) return std::unexpected(os_error::text(static_cast<std::uint32_t>(status)));
  return {};
}

bool autostart_enabled() {
  auto value = read_run_value();
  if (!value) return false;
  auto program = program_of_run_value(wide::to_utf8(*value));
  if (!program) return false;
  DWORD attributes = GetFileAttributesW(wide::to_utf16(*program).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void point_autostart_at(const std::string& program) {
  auto value = read_run_value();
  const std::wstring data = wide::to_utf16(run_value(program));
  if (!value || *value == data) return;
  RegKey key;
  // A failure leaves the value as it was: the install itself succeeded.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, key.out()) == ERROR_SUCCESS)
    write_run_value(key.get(), data);
}

}  // namespace unattended

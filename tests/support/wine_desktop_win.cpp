#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/handle_win.h"
#include "platform/wide_win.h"
#include "testenv.h"
#include "text/textfmt.h"
#include "wine_desktop.h"

namespace testenv {

void pump_for(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  do {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(5);
  } while (std::chrono::steady_clock::now() < deadline);
}

UnixRun run_unix(const std::string& command) {
  if (!under_wine()) return {};
  // Wine starts Unix programs but gives no handle to wait on, so the command leaves its output and
  // then its exit status in files of a folder under /tmp (drive Z:) that this process made for itself:
  // process ids repeat across wine prefixes, and nobody else can put a link into it.
  static const TempFolder folder(L"Z:\\tmp");
  static int runs = 0;
  const std::string name = std::to_string(++runs);
  const std::string unix_path = "/tmp/" + folder.path().filename().string() + "/" + name;
  std::filesystem::path status = folder.path() / name;
  std::filesystem::path output = folder.path() / (name + ".out");
  std::wstring line = wide::to_utf16(textfmt::format("/bin/sh -c \"{} > {}.out; echo $? > {}.part && mv {}.part {}\"",
                                                     command, unix_path, unix_path, unix_path, unix_path));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process))
    return {};
  UniqueHandle owned_process(process.hProcess), owned_thread(process.hThread);
  std::optional<std::string> code;
  pump_until([&] { return (code = read_bytes(status)).has_value(); }, std::chrono::seconds(20));
  UnixRun run;
  if (code) run = UnixRun{std::atoi(code->c_str()), read_bytes(output).value_or("")};
  std::error_code ignored;
  std::filesystem::remove(status, ignored);
  std::filesystem::remove(output, ignored);
  return run;
}

}  // namespace testenv

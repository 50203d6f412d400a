// e2e_desk.exe: what a person at the host's computer does, for the end-to-end tests under wine.
//   e2e_desk type-target FILE    a small focused window that appends every character it receives
//                                to FILE (UTF-8); FILE.ready appears once it has the focus
//   e2e_desk clipboard-set TEXT  puts TEXT on the clipboard
//   e2e_desk clipboard-get       prints the clipboard's text
//   e2e_desk hold FILE           opens FILE (or a folder) without sharing, prints "holding" and keeps
//                                it open until killed, as another program of the user's could
//   e2e_desk key-watch CODE      prints "watching", then "pressed" and ends once the key of virtual
//                                key code CODE (decimal) has gone down on this program's desktop
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "clipboard/clipboard.h"
#include "platform/wide_win.h"

namespace {


struct Target {
  std::string file;
  wchar_t high_surrogate = 0;
};

void append(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << text;
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* target = reinterpret_cast<Target*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_CHAR && target) {
    wchar_t unit = static_cast<wchar_t>(w);
    // A character outside the basic plane arrives as two messages.
    if (unit >= 0xD800 && unit < 0xDC00) {
      target->high_surrogate = unit;
      return 0;
    }
    std::wstring text;
    if (target->high_surrogate) text.push_back(target->high_surrogate);
    target->high_surrogate = 0;
    text.push_back(unit);
    append(target->file, wide::to_utf8(text));
    return 0;
  }
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, w, l);
}

int type_target(const std::string& file) {
  Target target{file};
  WNDCLASSW wc{};
  wc.lpfnWndProc = &procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = L"QuorvaneTypeTarget";
  RegisterClassW(&wc);
  // A normal framed window: wine gives only those the X input focus.
  HWND window = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"type here", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                0, 240, 120, nullptr, nullptr, wc.hInstance, &target);
  if (!window) return 2;
  SetForegroundWindow(window);
  SetFocus(window);
  bool ready = false;
  MSG msg;
  for (;;) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return 0;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!ready && GetForegroundWindow() == window) {
      append(file + ".ready", "");
      ready = true;
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

int hold(const std::wstring& file) {
  HANDLE held =
      CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 2;
  std::printf("holding\n");
  std::fflush(stdout);
  for (;;) Sleep(INFINITE);
}

// GetAsyncKeyState reads the keyboard state of the caller's desktop, so only input that reached
// that desktop shows here.
int key_watch(int code) {
  (void)GetAsyncKeyState(code);  // clears the "pressed since the last call" bit of earlier presses
  std::printf("watching\n");
  std::fflush(stdout);
  while (!(GetAsyncKeyState(code) & 0x8001)) Sleep(5);
  std::printf("pressed\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 3 && std::wstring(argv[1]) == L"type-target") return type_target(wide::to_utf8(argv[2]));
  if (argc >= 3 && std::wstring(argv[1]) == L"hold") return hold(argv[2]);
  if (argc >= 3 && std::wstring(argv[1]) == L"key-watch") return key_watch(_wtoi(argv[2]));
  auto layer = clipboard::system_layer();
  if (argc >= 3 && std::wstring(argv[1]) == L"clipboard-set") return layer->write(wide::to_utf8(argv[2])) ? 0 : 2;
  if (argc >= 2 && std::wstring(argv[1]) == L"clipboard-get") {
    auto text = layer->read();
    if (!text) return 2;
    std::fwrite(text->data(), 1, text->size(), stdout);
    return 0;
  }
  std::fprintf(stderr,
               "usage: e2e_desk type-target FILE | clipboard-set TEXT | clipboard-get | hold FILE | key-watch CODE\n");
  return 1;
}

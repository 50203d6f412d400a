#pragma once
// What the program's own windows share.
#include <windows.h>

// A class with no icon, cursor or background brush: its window procedure paints everything. The
// result is not tested: without the class no window of it can be made, and each caller handles that.
inline void register_plain_window_class(HINSTANCE module, const wchar_t* name, WNDPROC procedure) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = name;
  RegisterClassW(&window_class);
}

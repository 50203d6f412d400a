/*
 * Shows the text in a modal system error box with one OK button.
 */
#include <windows.h>

#include "platform/wide_win.h"
#include "ui/widgets.h"

namespace ui {

void show_message_box(const std::string& text) {
  MessageBoxW(nullptr, wide::to_utf16(text).c_str(), L"Quorvane", MB_OK | MB_ICONERROR);
}

}  // namespace ui

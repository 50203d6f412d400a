#include "ui/panels/panels.h"

namespace ui {

void draw_chat_panel(HostApp& /*app*/) {}

}  // namespace ui

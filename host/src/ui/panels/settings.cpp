// The Settings tab; its sections are built on their own branch.
#include "ui/panels/panels.h"

namespace ui {

void draw_settings_tab(HostApp& /*app*/) {}

}  // namespace ui

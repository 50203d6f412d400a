// The bottom controls; the voice buttons are built on their own branch.
#include "ui/panels/panels.h"

namespace ui {

void show_controls_panel(HostApp& /*app*/) {}

}  // namespace ui

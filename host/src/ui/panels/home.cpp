#include "ui/panels/panels.h"

namespace ui {

void draw_home_tab(HostApp& /*app*/, const std::vector<ViewerView>& /*viewers*/) {}

}  // namespace ui

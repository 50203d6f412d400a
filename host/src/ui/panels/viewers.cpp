#include "ui/panels/panels.h"

namespace ui {

void draw_sharing_banner(HostApp& /*app*/, const std::vector<ViewerView>& /*viewers*/) {}

}  // namespace ui

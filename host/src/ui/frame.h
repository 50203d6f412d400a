#pragma once
// One frame of the window: take the newest view, react to it (title, chat), lay out the panels.
#include "ui/app.h"
#include "ui/shell.h"

namespace ui {

// Called by the window inside the toolkit's frame (between NewFrame and Render).
void draw_frame(HostApp& app, WindowShell& shell);

}  // namespace ui

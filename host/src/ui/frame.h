#pragma once
// One frame of the window: take the newest view, react to it (title, chat), lay out the panels.
#include <cstdint>

#include "ui/app.h"
#include "ui/shell.h"

namespace ui {

// Called by the window inside the toolkit's frame (between NewFrame and Render).
void draw_frame(HostApp& app, WindowShell& shell);
// The frame's first step: the newest view into shown_view, and whether it is only the placeholder.
void take_view(HostApp& app);

// The chat lines ever added by the view's host, what chat_seen counts; the list's length for a view
// whose writer did not count them.
std::uint64_t chat_lines_added(const HostView& view);

}  // namespace ui

// Natively there is no window system to ask: the text goes to the error stream.
#include <cstdio>

#include "ui/widgets.h"

namespace ui {

void show_message_box(const std::string& text) { std::fprintf(stderr, "Quorvane: %s\n", text.c_str()); }

}  // namespace ui

#pragma once
// The fonts installed on this computer, asked for by face name: that reaches every face the system
// has (per-user installs, and wine's faces, which are no files in the Windows fonts folder).
#include <memory>

#include "ui/fonts.h"

namespace ui {

std::unique_ptr<FontSource> system_fonts();

}  // namespace ui

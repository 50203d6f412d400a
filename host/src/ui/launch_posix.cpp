// The native build has no file manager to ask and no window to start again.
#include <cstdlib>

#include "ui/launch.h"

namespace launch {

bool open_folder(const std::string&) { return false; }

void restart_program() { std::_Exit(0); }

}  // namespace launch

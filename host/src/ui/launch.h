#pragma once
// What the window asks of the desktop outside itself: show a folder in the file manager, and start
// itself anew once the service has changed.
#include <string>

namespace launch {

// Asks the system to show the folder in its file manager; false when it could not.
bool open_folder(const std::string& path);
// Starts this program's executable again without arguments and ends this process with exit code 0,
// also when the executable cannot be found or started. Never returns.
[[noreturn]] void restart_program();

}  // namespace launch

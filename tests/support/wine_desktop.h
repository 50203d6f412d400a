#pragma once
// Helpers for Windows tests that work with windows and the X display under wine: pumping this
// thread's messages, and running a command on the Linux side (xdotool) with its output.
#include <chrono>
#include <string>

namespace testenv {

// Dispatches this thread's window messages for the given time (at least one round).
void pump_for(std::chrono::milliseconds duration);

// Pumps until done() holds or the time is up; true when it held.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pump_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct UnixRun {
  int status = -1;     // the command's exit status; -1 when it did not finish
  std::string output;  // what it wrote to its standard output
};

// Runs command with /bin/sh on the Linux side, pumping meanwhile (the focused window's thread must
// keep reading its X events). Gives up after 20 s; off wine it runs nothing.
UnixRun run_unix(const std::string& command);

}  // namespace testenv

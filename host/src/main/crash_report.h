#pragma once
// What the person at the computer is told after a crash. The report itself, with its details, is
// in the log by then; this only says where.
#include <optional>
#include <string>

namespace main {

// The system's message box; returns when it is closed.
class CrashBox {
 public:
  virtual ~CrashBox() = default;
  virtual void show(const std::string& title, const std::string& text) = 0;
};

// The box's text: the crash text and the log file's path (empty when no log is open).
std::string crash_box_text(const std::string& crash_text, const std::optional<std::string>& log_path);

// The interactive host shows the box and returns when it is closed. The service's worker shows none
// and returns at once: at the sign-in screen nobody may be there to close it, and a worker left
// waiting on it would never end, so the service would never start a new one.
void tell_of_crash(bool worker, const std::string& crash_text, const std::optional<std::string>& log_path,
                   CrashBox& box);

}  // namespace main

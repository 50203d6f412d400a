#pragma once
// The log lines a piece of code writes (every line also goes to the standard error stream).
#include <string>
#include <vector>

namespace testenv {

struct LogLine {
  std::string level;    // "INFO ", "WARN ", "DEBUG", "CRASH"
  std::string thread;   // "-" for an unnamed thread
  std::string message;  // may hold line breaks of its own
};

// Captures the standard error stream from construction to lines().
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Ends the capture; later calls give the same lines.
  const std::vector<LogLine>& lines();
  // The messages alone, in order.
  std::vector<std::string> messages();

 private:
  bool capturing_ = true;
  std::vector<LogLine> lines_;
};

}  // namespace testenv

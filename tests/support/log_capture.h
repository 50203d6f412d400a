#pragma once
// The log lines a piece of code writes (every line also goes to the standard error stream).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testenv.h"

namespace testenv {

struct LogLine {
  std::string level;    // "INFO ", "WARN ", "DEBUG", "CRASH"
  std::string thread;   // "-" for an unnamed thread
  std::string message;  // may hold line breaks of its own
};

// The messages of a log's text (a log file's), in order.
std::vector<std::string> log_messages(const std::string& text);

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
  // Waits, the capture going on, until done holds for the messages so far (what another thread
  // logs); false once limit has passed.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& done, std::chrono::milliseconds limit);

 private:
  std::string so_far() const;

  TempFolder folder_;
  std::filesystem::path file_;
  int saved_ = -1;  // the stream's own descriptor while it is captured
  bool capturing_ = true;
  std::vector<LogLine> lines_;
};

// Of the messages that start with start: how many were written in full, and how many a flood
// gate's summaries ("{line} … and {} more like it") counted.
std::pair<std::uint64_t, std::uint64_t> full_and_counted(const std::vector<std::string>& messages,
                                                         std::string_view start);

}  // namespace testenv

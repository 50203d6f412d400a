#include "log_capture.h"

#include <gtest/gtest.h>

#include <regex>

namespace testenv {

LogCapture::LogCapture() { testing::internal::CaptureStderr(); }

LogCapture::~LogCapture() { lines(); }

const std::vector<LogLine>& LogCapture::lines() {
  if (!capturing_) return lines_;
  capturing_ = false;
  std::string text = testing::internal::GetCapturedStderr();
  // A line starts with its time stamp; anything up to the next line that starts with one belongs
  // to its message (a stamp inside a message starts nothing).
  static const std::regex start(
      R"((?:^|\n)\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} UTC\] (INFO |WARN |DEBUG|CRASH) \[([^\]]*)\] )");
  auto begin = std::sregex_iterator(text.begin(), text.end(), start);
  for (auto at = begin; at != std::sregex_iterator(); ++at) {
    auto next = std::next(at);
    std::size_t from = static_cast<std::size_t>(at->position() + at->length());
    std::size_t to =
        next == std::sregex_iterator() ? text.size() : static_cast<std::size_t>(next->position());
    std::string message = text.substr(from, to - from);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    if (!message.empty() && message.back() == '\r') message.pop_back();
    lines_.push_back({(*at)[1].str(), (*at)[2].str(), std::move(message)});
  }
  return lines_;
}

std::vector<std::string> LogCapture::messages() {
  std::vector<std::string> out;
  for (const LogLine& line : lines()) out.push_back(line.message);
  return out;
}

}  // namespace testenv

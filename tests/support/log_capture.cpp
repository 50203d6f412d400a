#include "log_capture.h"

#include <fcntl.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace testenv {
namespace {

// Descriptor 2 goes to a file of its own, which can be read while it is written (as the C runtime
// sees it on Windows, which the log writer follows there too).
#ifdef _WIN32
int open_for_writing(const std::filesystem::path& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int duplicate(int fd) { return _dup(fd); }
int duplicate_to(int fd, int to) { return _dup2(fd, to); }
int close_fd(int fd) { return _close(fd); }
#else
int open_for_writing(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}
int duplicate(int fd) { return ::dup(fd); }
int duplicate_to(int fd, int to) { return ::dup2(fd, to); }
int close_fd(int fd) { return ::close(fd); }
#endif

// A line starts with its time stamp; anything up to the next line that starts with one belongs to
// its message (a stamp inside a message starts nothing).
std::vector<LogLine> parse(const std::string& text) {
  static const std::regex start(
      R"((?:^|\n)\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} UTC\] (INFO |WARN |DEBUG|CRASH) \[([^\]]*)\] )");
  std::vector<LogLine> lines;
  auto begin = std::sregex_iterator(text.begin(), text.end(), start);
  for (auto at = begin; at != std::sregex_iterator(); ++at) {
    auto next = std::next(at);
    std::size_t from = static_cast<std::size_t>(at->position() + at->length());
    std::size_t to =
        next == std::sregex_iterator() ? text.size() : static_cast<std::size_t>(next->position());
    std::string message = text.substr(from, to - from);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    if (!message.empty() && message.back() == '\r') message.pop_back();
    lines.push_back({(*at)[1].str(), (*at)[2].str(), std::move(message)});
  }
  return lines;
}

std::vector<std::string> messages_of(const std::vector<LogLine>& lines) {
  std::vector<std::string> out;
  for (const LogLine& line : lines) out.push_back(line.message);
  return out;
}

}  // namespace

std::vector<std::string> log_messages(const std::string& text) { return messages_of(parse(text)); }

LogCapture::LogCapture() : file_(folder_.path() / "stderr.txt") {
  std::fflush(stderr);
  const int file = open_for_writing(file_);
  if (file < 0) throw std::runtime_error("couldn't make the file that captures the standard error stream");
  saved_ = duplicate(2);
  const bool redirected = saved_ >= 0 && duplicate_to(file, 2) >= 0;
  close_fd(file);
  if (!redirected) throw std::runtime_error("couldn't capture the standard error stream");
}

LogCapture::~LogCapture() { lines(); }

std::string LogCapture::so_far() const {
  std::fflush(stderr);
  std::ifstream file(file_, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const std::vector<LogLine>& LogCapture::lines() {
  if (!capturing_) return lines_;
  capturing_ = false;
  std::string text = so_far();
  duplicate_to(saved_, 2);
  close_fd(saved_);
  lines_ = parse(text);
  return lines_;
}

std::vector<std::string> LogCapture::messages() { return messages_of(lines()); }

bool LogCapture::wait_for(const std::function<bool(const std::vector<std::string>&)>& done,
                          std::chrono::milliseconds limit) {
  if (!capturing_) return done(messages());
  return eventually([&] { return done(messages_of(parse(so_far()))); }, limit);
}

std::pair<std::uint64_t, std::uint64_t> full_and_counted(const std::vector<std::string>& messages,
                                                         std::string_view start) {
  constexpr std::string_view MORE = " \u2026 and ";
  std::uint64_t full = 0;
  std::uint64_t counted = 0;
  for (const auto& message : messages) {
    if (!message.starts_with(start)) continue;
    if (auto more = message.rfind(MORE); more != std::string::npos && message.ends_with(" more like it")) {
      counted += std::stoull(message.substr(more + MORE.size()));
    } else {
      ++full;
    }
  }
  return {full, counted};
}

}  // namespace testenv

#pragma once
// Results and broken invariants, shared by every module.
#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>

// The platform's standard error kinds; callers act on the kind, the text is for people.
enum class ErrorKind {
  PermissionDenied,
  InvalidData,
  UnexpectedEof,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  BrokenPipe,
  WouldBlock,
  TimedOut,
  Other,
};

struct IoError {
  ErrorKind kind = ErrorKind::Other;
  std::string text;
};

// The kind's name as written above ("UnexpectedEof"), for log lines.
std::string_view kind_name(ErrorKind kind);

template <class T>
using Result = std::expected<T, IoError>;

inline std::unexpected<IoError> io_error(ErrorKind kind, std::string text) {
  return std::unexpected(IoError{kind, std::move(text)});
}

// A broken invariant (thrown by fatal, in platform/threads.h). Carries the backtrace of the place
// it was thrown, since the stack is gone by the time the top of the thread catches it.
class Crash : public std::runtime_error {
 public:
  Crash(std::string message, std::string where, std::string backtrace)
      : std::runtime_error(message), where_(std::move(where)), backtrace_(std::move(backtrace)) {}
  const std::string& where() const { return where_; }
  const std::string& backtrace() const { return backtrace_; }

 private:
  std::string where_;
  std::string backtrace_;
};

/*
 * Turns a fatal condition into a thrown Crash built from the message, the caller's "file:line" and
 * a backtrace, and names each ErrorKind by its enumerator's spelling.
 */
#include "logging/error.h"

#include "platform/threads.h"
#include "text/textfmt.h"

// Always throws, so control never returns to the caller; the location reads like "net.cpp:42".
void fatal(std::string_view text, std::source_location at) {
  throw Crash(std::string(text), textfmt::format("{}:{}", at.file_name(), at.line()),
              threads::capture_backtrace());
}

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::PermissionDenied:
      return "PermissionDenied";
    case ErrorKind::InvalidData:
      return "InvalidData";
    case ErrorKind::UnexpectedEof:
      return "UnexpectedEof";
    case ErrorKind::ConnectionReset:
      return "ConnectionReset";
    case ErrorKind::ConnectionAborted:
      return "ConnectionAborted";
    case ErrorKind::NotConnected:
      return "NotConnected";
    case ErrorKind::BrokenPipe:
      return "BrokenPipe";
    case ErrorKind::WouldBlock:
      return "WouldBlock";
    case ErrorKind::TimedOut:
      return "TimedOut";
    case ErrorKind::Other:
      return "Other";
  }
  // Reached only by a value outside the listed enumerators, such as one cast from an integer; it
  // reads as Other.
  return "Other";
}

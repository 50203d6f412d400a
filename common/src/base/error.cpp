/*
 * Maps each error kind to its enumerator's name as a fixed string for log lines, one case per
 * kind.
 */
#include "base/error.h"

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
  // Reached only by a value cast from outside the enumeration, since every named kind returns
  // above.
  return "Other";
}

#pragma once
// The one way to start a long-running thread: it gets a name (for the log and the debugger), and a
// failure that escapes it is reported through the failure hook and ends only that thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

namespace threads {

struct Failure {
  std::optional<std::string> thread_name;  // none for an unnamed thread
  std::string description;                 // where it happened, and its message
  std::string backtrace;
};

// Receives every failure that reaches the top of a thread; set once by the crash handlers. Without
// one, the failure is printed to the standard error stream.
using FailureHook = void (*)(const Failure&);
void set_failure_hook(FailureHook hook);

// Thread names are short ("encode-{}" at the longest); a longer one is cut to this many bytes.
inline constexpr std::size_t MAX_NAME_LEN = 64;

// The calling thread's name as the log shows it; none for a thread that was given none.
std::optional<std::string> current_name();
void set_current_name(std::string_view name);

// Runs fn, catching anything that escapes it and handing it to the failure hook.
void run_guarded(const std::function<void()>& fn);

// The exception being handled, as a failure of the calling thread: a Crash by its message and place,
// anything else by its type and, for a standard exception, its message. The backtrace is the one
// from where it was thrown when this build recorded it, else the stack as it is here. Only for a
// catch block or a terminate handler with an exception at hand.
Failure current_exception_failure();

// Starts fn on a new thread named name (an empty name leaves the thread unnamed).
Result<std::thread> spawn(std::string name, std::function<void()> fn);

// The calling thread's stack, one frame per line.
std::string capture_backtrace();
// Return addresses, innermost first, in the same layout.
std::string format_backtrace(std::span<void* const> frames);
// "x.dll+0x10": the part of module_path after its last backslash, and the offset in lowercase hex
// (a frame of a Windows backtrace, and the place of a native crash).
std::string module_text(std::string_view module_path, std::uintptr_t offset);

// Gives the calling thread its name in the operating system (debuggers, crash tools).
void os_name_thread(std::string_view name);

}  // namespace threads

// Ends the calling thread with a crash report (the top of the thread catches it): throws a Crash
// with the stack as it is here.
[[noreturn]] void fatal(std::string_view text, std::source_location at = std::source_location::current());

#pragma once
// The process's one log writer and its crash reporting. Every line goes to the standard error
// stream and is appended to the role's log file in the data folder.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/threads.h"

namespace applog {

inline constexpr std::string_view INFO = "INFO ";
inline constexpr std::string_view WARN = "WARN ";
inline constexpr std::string_view DEBUG = "DEBUG";
inline constexpr std::string_view CRASH = "CRASH";

// A log file larger than this is moved aside when the log starts, and when a line takes it past
// this while the program runs.
inline constexpr std::uintmax_t ROTATE_ABOVE = 5'000'000;

// Prepares the file, keeps path as the log path unless one is kept already, writes the banner.
// Each mode starts it through applog::init (settings/config.h), which names the file in the data folder.
void start_log(const std::string& path);

// level is one of the four level texts. Never fails its caller.
void write_line(std::string_view level, std::string_view message);
void log_info(std::string_view message);
void log_warn(std::string_view message);
void log_debug(std::string_view message);
// For the native exception filter: only tries the log lock, and writes whether or not it got it.
void write_crash_line(std::string_view message);

// None until the log has been started.
std::optional<std::string> log_path();
std::string timestamp();
// "YYYY-MM-DD HH:MM:SS.mmm UTC"; a time before 1970 is written as the first millisecond of 1970.
std::string timestamp_at(std::chrono::system_clock::time_point time);
// A statistics value: integral values as a signed 64-bit integer (saturating), others with one
// decimal; NaN and the infinities as "NaN", "inf" and "-inf".
std::string format_number(double value);

// The log file's predecessor: its extension replaced by "old.log" (host.log -> host.old.log).
std::string predecessor_path(const std::string& path);
// Creates the file's folder with its parents and moves a file over ROTATE_ABOVE bytes to its
// predecessor, replacing an earlier one. Every failure is ignored.
void prepare_log_file(const std::string& path);

using CrashCallback = void (*)(const std::string& crash_text);
// Registers native_crash_filter with the system first, then failure_hook as the threads' failure
// hook, which calls on_crash with the one-line crash text, then a terminate handler that reports
// through failure_hook too and ends the process.
void install_crash_handlers(CrashCallback on_crash);
void failure_hook(const threads::Failure& failure);
// The system half of install_crash_handlers (nothing to do off Windows).
void install_native_filter();
// Ends the process at once after a reported terminate: on Windows with exit code 3, as abort()
// would, but without the C runtime's own message box; natively by abort().
[[noreturn]] void end_process();

// Pieces of the native crash line, kept apart from the system calls.
std::string_view exception_name(std::uint32_t code);
std::string native_crash_text(std::uint32_t code, std::string_view module_text, std::string_view thread_name);

}  // namespace applog

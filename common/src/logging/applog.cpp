#include "logging/applog.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/logfile.h"
#include "text/textfmt.h"
#include "base/version.h"

namespace applog {
namespace {

// Never destroyed: threads that are never joined may still log while the process exits.
template <class T>
union Lasting {
  constexpr Lasting() : value() {}
  ~Lasting() {}
  T value;
};

// Serialises writers and guards nothing but the order of lines. A plain mutex has no broken mark,
// so a writer that failed while holding it cannot stop later writers.
Lasting<std::mutex> g_log_lock;
// The log path, and where the file goes once it has grown past ROTATE_ABOVE.
struct LogFile {
  std::string path;
  logfile::Rotation rotation;
};
std::once_flag g_path_once;
Lasting<std::optional<LogFile>> g_path_storage;
// Set once, then read without the log lock.
std::atomic<const LogFile*> g_path{nullptr};
std::atomic<CrashCallback> g_on_crash{nullptr};

const LogFile* stored_file() { return g_path.load(std::memory_order_acquire); }

// An exception escaping a noexcept function or a destructor, or a direct call: reported like a
// thread's failure, then the process ends, since whatever called terminate cannot go on.
[[noreturn]] void on_terminate() {
  // A terminate from inside the report itself ends the process without a second report.
  static thread_local bool t_reporting = false;
  if (!t_reporting) {
    t_reporting = true;
    try {
      threads::Failure failure;
      if (std::current_exception()) {
        failure = threads::current_exception_failure();
        failure.description = "terminate called: " + failure.description;
      } else {
        failure = {threads::current_name(), "terminate called without an active exception",
                   threads::capture_backtrace()};
      }
      failure_hook(failure);
    } catch (...) {
      // The process ends whatever happened in the report.
    }
  }
  end_process();
}

// line ends with its line break. Only a writer that holds the log lock may move the file aside:
// two at once could move the new file over the one just moved.
void emit(std::string_view line, bool holds_lock) {
  logfile::write_stderr(line);
  const LogFile* file = stored_file();
  if (!file) return;
  const auto rotation = holds_lock ? std::optional(file->rotation) : std::nullopt;
  // A thread that stayed with the process's rights would do the rest of a user's file work as the
  // process: nothing may go on.
  if (!logfile::append(file->path, line, rotation)) end_process();
}

// The log path is UTF-8; the file system wants it as such on every platform.
std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

void start_log(const std::string& path) {
  prepare_log_file(path);
  try {
    std::call_once(g_path_once, [&] {
      g_path_storage.value.emplace(LogFile{path, {predecessor_path(path), ROTATE_ABOVE}});
      g_path.store(&*g_path_storage.value, std::memory_order_release);
    });
  } catch (...) {
    // Without a stored path the lines still reach the standard error stream.
  }
  write_line(INFO, textfmt::format("======== started: version {}, protocol {}, debug logging {} ========",
                                   PROGRAM_VERSION, PROTOCOL_VERSION, "ON"));
  write_line(INFO, textfmt::format("system: {} {}", "windows", "x86_64"));
}

void write_line(std::string_view level, std::string_view message) {
  try {
    // Everything is formatted before the lock is taken.
    auto name = threads::current_name();
    std::string line = textfmt::format("[{}] {} [{}] {}\n", timestamp(), level,
                                       name ? std::string_view(*name) : "-", message);
    std::lock_guard hold(g_log_lock.value);
    emit(line, true);
  } catch (...) {
    // Logging never fails its caller.
  }
}

void log_info(std::string_view message) { write_line(INFO, message); }
void log_warn(std::string_view message) { write_line(WARN, message); }
void log_debug(std::string_view message) { write_line(DEBUG, message); }

void write_crash_line(std::string_view message) {
  try {
    std::string line = textfmt::format("[{}] CRASH {}\n", timestamp(), message);
    // The lock may be held by the faulting thread itself: try once, then write regardless.
    std::unique_lock hold(g_log_lock.value, std::try_to_lock);
    emit(line, hold.owns_lock());
  } catch (...) {
  }
}

std::optional<std::string> log_path() {
  if (const LogFile* file = stored_file()) return file->path;
  return std::nullopt;
}

std::string timestamp() { return timestamp_at(std::chrono::system_clock::now()); }

std::string timestamp_at(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  constexpr std::int64_t ms_per_day = 86'400'000;
  std::int64_t ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  if (ms < 0) ms = 0;
  year_month_day date{sys_days{days{ms / ms_per_day}}};
  std::int64_t in_day = ms % ms_per_day;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d.%03d UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(in_day / 3'600'000), static_cast<int>(in_day / 60'000 % 60),
                static_cast<int>(in_day / 1000 % 60), static_cast<int>(in_day % 1000));
  return text;
}

std::string format_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  if (value == std::trunc(value)) {
    // 2^63 is the first double beyond the range; -2^63 itself fits.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit) return std::to_string(std::numeric_limits<std::int64_t>::max());
    if (value < -limit) return std::to_string(std::numeric_limits<std::int64_t>::min());
    return std::to_string(static_cast<std::int64_t>(value));
  }
  char text[48];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string predecessor_path(const std::string& path) {
  std::size_t name_start = path.find_last_of("/\\");
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  std::size_t dot = path.rfind('.');
  // A leading dot belongs to the name, not to an extension.
  if (dot == std::string::npos || dot <= name_start) return path + ".old.log";
  return path.substr(0, dot) + ".old.log";
}

void prepare_log_file(const std::string& path) {
  try {
    std::filesystem::path file = fs_path(path);
    std::error_code error;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
    std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size <= ROTATE_ABOVE) return;
    logfile::replace(path, predecessor_path(path));
  } catch (...) {
    // Every file-system failure of the logger is ignored.
  }
}

void install_crash_handlers(CrashCallback on_crash) {
  install_native_filter();
  g_on_crash.store(on_crash);
  threads::set_failure_hook(&failure_hook);
  std::set_terminate(&on_terminate);
}

void failure_hook(const threads::Failure& failure) {
  std::string crash_text = textfmt::format("CRASH in thread '{}': {}",
                                           failure.thread_name.value_or("unnamed"), failure.description);
  write_line(CRASH, textfmt::format("{}\n{}", crash_text, failure.backtrace));
  if (CrashCallback on_crash = g_on_crash.load()) on_crash(crash_text);
}

std::string_view exception_name(std::uint32_t code) {
  switch (code) {
    case 0xC0000005:
      return "access violation";
    case 0xC00000FD:
      return "stack overflow";
    case 0xC000001D:
      return "illegal instruction";
    case 0xC0000094:
      return "integer division by zero";
    case 0xC0000374:
      return "heap corruption";
    case 0xC0000409:
      return "stack buffer overrun / fast fail";
    case 0x80000003:
      return "breakpoint";
    case 0xE06D7363:
      return "C++ exception";
    default:
      return "unknown";
  }
}

std::string native_crash_text(std::uint32_t code, std::string_view module_text,
                              std::string_view thread_name) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(code));
  return textfmt::format("native crash: exception 0x{} ({}) in {}, thread '{}'", hex, exception_name(code),
                         module_text, thread_name);
}

}  // namespace applog

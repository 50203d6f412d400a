#pragma once
// The process's one log writer and its crash reporting. Every line goes to the standard error
// stream and is appended to the role's log file in the data folder.
#include <optional>
#include <string>
#include <string_view>

namespace applog {

inline constexpr std::string_view INFO = "INFO ";
inline constexpr std::string_view WARN = "WARN ";
inline constexpr std::string_view DEBUG = "DEBUG";
inline constexpr std::string_view CRASH = "CRASH";

void init(std::string_view file_name);
void start_log(const std::string& path);
void write_line(std::string_view level, std::string_view message);
void log_info(std::string_view message);
void log_warn(std::string_view message);
void log_debug(std::string_view message);
void write_crash_line(std::string_view message);
std::optional<std::string> log_path();
std::string timestamp();
std::string format_number(double value);

using CrashCallback = void (*)(const std::string& crash_text);
void install_crash_handlers(CrashCallback on_crash);

}  // namespace applog

// Minimal writer until the full logger lands: standard error only.
#include "applog.h"

#include <cstdio>

namespace applog {
void write_line(std::string_view level, std::string_view message) {
  std::fprintf(stderr, "%.*s %.*s\n", static_cast<int>(level.size()), level.data(),
               static_cast<int>(message.size()), message.data());
}
void log_info(std::string_view message) { write_line(INFO, message); }
void log_warn(std::string_view message) { write_line(WARN, message); }
void log_debug(std::string_view message) { write_line(DEBUG, message); }
}  // namespace applog

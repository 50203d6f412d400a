/*
 * Reads and sets environment variables through the C library, and rebuilds the argument list from
 * the kernel's NUL-separated record in /proc.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/env.h"

namespace env {

std::optional<std::string> get(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool set(std::string_view name, std::string_view value) {
  return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

std::vector<std::string> command_line() {
  // The arguments as the kernel keeps them, each ended by a NUL.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  // A file that cannot be opened leaves the stream failed, so the string is empty and no arguments
  // come back.
  const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    // A last argument without its NUL still counts; start then passes the end and the loop stops.
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace env

/*
 * Backtraces and thread names for the POSIX build, from execinfo and pthreads: up to 64 frames are
 * captured into a fixed array and printed with the text backtrace_symbols gives for each.
 */
#include <execinfo.h>
#include <pthread.h>

#include <cstdlib>
#include <memory>

#include "platform/threads.h"
#include "text/textfmt.h"

namespace threads {

std::string capture_backtrace() {
  void* frames[64];
  int count = ::backtrace(frames, 64);
  return format_backtrace(std::span<void* const>(frames, static_cast<std::size_t>(count)));
}

std::string format_backtrace(std::span<void* const> frames) {
  int count = static_cast<int>(frames.size());
  // One malloc'd block holds the pointer array and all its strings, so a single free releases it;
  // when the call fails, every frame prints as "?".
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data(), count), &std::free);
  std::string out;
  for (int i = 0; i < count; ++i) {
    if (!out.empty()) out.push_back('\n');
    out += textfmt::format("  {}: {}", i, symbols ? symbols.get()[i] : "?");
  }
  return out;
}

void os_name_thread(std::string_view name) {
  // Linux keeps at most 15 bytes of a thread name.
  std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace threads

#include "platform/threads.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/throw_site.h"
#include "text/textfmt.h"

namespace threads {
namespace {
std::atomic<FailureHook> g_hook{nullptr};
// Trivially destructible on purpose: with mingw-w64, a thread_local that has a destructor can be
// destroyed after its thread's storage was freed, a write into freed heap at every thread exit.
struct NameSlot {
  bool named;
  std::uint8_t length;
  char text[MAX_NAME_LEN];
};
thread_local NameSlot t_name{};

void report(Failure failure) {
  if (auto hook = g_hook.load()) {
    hook(failure);
    return;
  }
  auto text = textfmt::format("thread '{}' failed: {}\n{}\n", failure.thread_name.value_or("unnamed"),
                              failure.description, failure.backtrace);
  std::fputs(text.c_str(), stderr);
}

// "std::out_of_range" rather than the mangled name; the mangled one when it can't be read.
std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return readable ? readable.get() : type.name();
}

std::string backtrace_of(const void* object, const std::type_info* type) {
  if (auto frames = throw_site::frames_of(object, type)) return format_backtrace(*frames);
  return capture_backtrace();
}
}  // namespace

void set_failure_hook(FailureHook hook) { g_hook.store(hook); }

std::optional<std::string> current_name() {
  if (!t_name.named) return std::nullopt;
  return std::string(t_name.text, t_name.length);
}

void set_current_name(std::string_view name) {
  name = name.substr(0, MAX_NAME_LEN);
  std::copy(name.begin(), name.end(), t_name.text);
  t_name.length = static_cast<std::uint8_t>(name.size());
  t_name.named = true;
  os_name_thread(name);
}

void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    report(current_exception_failure());
  }
}

Failure current_exception_failure() {
  // The thrown object's own type, whatever base a handler names.
  const std::type_info* type = abi::__cxa_current_exception_type();
  try {
    throw;
  } catch (const Crash& crash) {
    return {current_name(), textfmt::format("{} at {}", crash.what(), crash.where()), crash.backtrace()};
  } catch (const std::exception& error) {
    // The most derived object is the one that was thrown, whichever base holds std::exception.
    const void* object = dynamic_cast<const void*>(&error);
    return {current_name(),
            textfmt::format("uncaught exception of type {}: {}", type ? type_name(*type) : "unknown",
                            error.what()),
            backtrace_of(object, type)};
  } catch (...) {
    // Without a known base, the thrown object and so its record are out of reach.
    std::string description = type ? textfmt::format("uncaught exception of type {}", type_name(*type))
                                   : "uncaught exception of unknown type";
    return {current_name(), std::move(description), capture_backtrace()};
  }
}

Result<std::thread> spawn(std::string name, std::function<void()> fn) {
  try {
    return std::thread([name = std::move(name), fn = std::move(fn)] {
      if (!name.empty()) set_current_name(name);
      run_guarded(fn);
    });
  } catch (const std::system_error& error) {
    return io_error(ErrorKind::Other, error.what());
  }
}

std::string module_text(std::string_view module_path, std::uintptr_t offset) {
  if (auto slash = module_path.rfind('\\'); slash != std::string_view::npos)
    module_path.remove_prefix(slash + 1);
  char hex[24];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(offset));
  return textfmt::format("{}+0x{}", module_path, hex);
}

}  // namespace threads

void fatal(std::string_view text, std::source_location at) {
  throw Crash(std::string(text), textfmt::format("{}:{}", at.file_name(), at.line()),
              threads::capture_backtrace());
}

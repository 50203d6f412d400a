#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "textfmt.h"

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
  } catch (const Crash& crash) {
    report({current_name(), textfmt::format("{} at {}", crash.what(), crash.where()), crash.backtrace()});
  } catch (const std::exception& error) {
    report({current_name(), textfmt::format("uncaught exception: {}", error.what()), capture_backtrace()});
  } catch (...) {
    report({current_name(), "uncaught exception of unknown type", capture_backtrace()});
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

}  // namespace threads

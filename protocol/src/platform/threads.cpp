#include "platform/threads.h"

#include <atomic>
#include <cstdio>
#include <exception>

#include "textfmt.h"

namespace threads {
namespace {
std::atomic<FailureHook> g_hook{nullptr};
thread_local std::optional<std::string> t_name;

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

std::optional<std::string> current_name() { return t_name; }

void set_current_name(std::string_view name) {
  t_name = std::string(name);
  os_name_thread(name);
}

void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Crash& crash) {
    report({t_name, textfmt::format("{} at {}", crash.what(), crash.where()), crash.backtrace()});
  } catch (const std::exception& error) {
    report({t_name, textfmt::format("uncaught exception: {}", error.what()), capture_backtrace()});
  } catch (...) {
    report({t_name, "uncaught exception of unknown type", capture_backtrace()});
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

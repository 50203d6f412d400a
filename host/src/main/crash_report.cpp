/*
 * Builds the crash message, adding where its details were saved, and shows it in a box only when
 * the process is not the worker.
 */
#include "main/crash_report.h"

#include "text/textfmt.h"

namespace main {

std::string crash_box_text(const std::string& crash_text, const std::optional<std::string>& log_path) {
  // Without a log path, the "Details were saved to:" heading is still written, with nothing after
  // it.
  return textfmt::format("{}\n\nDetails were saved to:\n{}", crash_text, log_path.value_or(""));
}

void tell_of_crash(bool worker, const std::string& crash_text, const std::optional<std::string>& log_path,
                   CrashBox& box) {
  if (worker) return;
  box.show("Quorvane crashed", crash_box_text(crash_text, log_path));
}

}  // namespace main

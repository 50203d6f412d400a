#include "error.h"

#include "platform/threads.h"
#include "textfmt.h"

void fatal(std::string_view text, std::source_location at) {
  throw Crash(std::string(text), textfmt::format("{}:{}", at.file_name(), at.line()),
              threads::capture_backtrace());
}

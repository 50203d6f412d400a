#include <cstdlib>

#include "logging/applog.h"

namespace applog {
// Native builds serve tests and tools only; their crashes need no report of their own.
void install_native_filter() {}

void end_process() { std::abort(); }
}  // namespace applog

#include <windows.h>

#include "platform/wide_win.h"
#include "testenv.h"

namespace testenv {
void unset_var(std::string_view name) { SetEnvironmentVariableW(wide::to_utf16(name).c_str(), nullptr); }
}  // namespace testenv

#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include "platform/system_library_win.h"
#include "platform/timer_win.h"

namespace timer {
namespace {
constexpr UINT PERIOD_MS = 1;
}  // namespace

// winmm.dll is not one of the system's known DLLs: linked, it would be looked for beside the
// program first. Once loaded it stays for the process's life, so the release finds it.
PreciseWaits::PreciseWaits() {
  auto* begin = system_library::function<decltype(timeBeginPeriod)>(system_library::load(L"winmm.dll"),
                                                                     "timeBeginPeriod");
  granted_ = begin && begin(PERIOD_MS) == TIMERR_NOERROR;
}

PreciseWaits::~PreciseWaits() {
  // Every granted request is matched by one release with the same period.
  if (!granted_) return;
  if (auto* end = system_library::function<decltype(timeEndPeriod)>(L"winmm.dll", "timeEndPeriod")) end(PERIOD_MS);
}

}  // namespace timer

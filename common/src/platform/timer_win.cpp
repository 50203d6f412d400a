#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include "platform/timer_win.h"

namespace timer {
namespace {
constexpr UINT PERIOD_MS = 1;
}  // namespace

PreciseWaits::PreciseWaits() : granted_(timeBeginPeriod(PERIOD_MS) == TIMERR_NOERROR) {}

PreciseWaits::~PreciseWaits() {
  // Every granted request is matched by one release with the same period.
  if (granted_) timeEndPeriod(PERIOD_MS);
}

}  // namespace timer

// Natively there is no screen to draw on: steps are only stored.
#include "overlay/overlay.h"

namespace overlay {

void start_thread_once() {}
void wake() {}
TargetRect primary_screen() { return {}; }

}  // namespace overlay

/*
 * Negates localtime_r's tm_gmtoff in minutes, so 7200 seconds east gives -120; a failure gives 0.
 */
#include <time.h>

#include "platform/tz.h"

namespace tz {

int current_bias_minutes() {
  time_t now = time(nullptr);
  struct tm local {};
  if (!localtime_r(&now, &local)) return 0;
  return static_cast<int>(-local.tm_gmtoff / 60);
}

}  // namespace tz

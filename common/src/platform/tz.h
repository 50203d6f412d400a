#pragma once
// The operating system's current time-zone bias. (Named tz: "timezone" is a global of <time.h>.)

namespace tz {
// Minutes to add to local time to get UTC, daylight saving included when it is in force
// (UTC+2 gives -120).
int current_bias_minutes();
}  // namespace tz

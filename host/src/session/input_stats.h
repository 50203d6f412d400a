#pragma once
// The session's periodic "input" statistics line (the shared step is video::report_stats).
#include <cstdint>

#include "logging/metrics.h"
#include "video/periodic_stats.h"

namespace session {

// Called by the session after counting input: "input stats (…s): … | viewer #{}".
void input_stats_report(Metrics& m, std::uint32_t viewer,
                        video::StatsClock::time_point now = video::StatsClock::now());

}  // namespace session

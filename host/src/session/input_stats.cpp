#include "session/input_stats.h"

#include "text/textfmt.h"

namespace session {

void input_stats_report(Metrics& m, std::uint32_t viewer, video::StatsClock::time_point now) {
  video::report_stats(m, now, [viewer](double) { return textfmt::format("viewer #{}", viewer); });
}

}  // namespace session

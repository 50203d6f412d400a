#include "hub/rate_limit.h"

#include <algorithm>

namespace hub {

bool RateLimit::allow(Time now) {
  if (rate_.burst == 0) return false;
  // A quiet spell owes nothing, however long it was: the allowance never grows past the burst.
  const Time owed_until = std::max(whole_at_, now);
  if (owed_until - now > rate_.interval * (rate_.burst - 1)) return false;
  whole_at_ = owed_until + rate_.interval;
  return true;
}

}  // namespace hub

#include "hub/rate_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Arrivals {
  const char* what;
  hub::Rate rate;
  std::vector<std::chrono::milliseconds> at;  // from the first arrival
  std::string allowed;                        // one letter per arrival: y allowed, n refused
};

void PrintTo(const Arrivals& row, std::ostream* out) { *out << row.what; }

class RateLimitTest : public testing::TestWithParam<Arrivals> {};

TEST_P(RateLimitTest, AllowsABurstThenOnePerInterval) {
  const Arrivals& row = GetParam();
  hub::RateLimit limit(row.rate);
  const auto t0 = std::chrono::steady_clock::now();
  std::string allowed;
  for (auto at : row.at) allowed += limit.allow(t0 + at) ? 'y' : 'n';
  EXPECT_EQ(allowed, row.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RateLimitTest,
    testing::Values(
        Arrivals{"burst_at_once", {20ms, 3}, {0ms, 0ms, 0ms, 0ms}, "yyyn"},
        Arrivals{
            "one_more_per_interval", {20ms, 3}, {0ms, 0ms, 0ms, 19ms, 20ms, 20ms, 39ms, 40ms}, "yyynynny"},
        // However long the quiet, no more than the burst at once.
        Arrivals{
            "quiet_spell_gives_one_burst", {20ms, 3}, {0ms, 10000ms, 10000ms, 10000ms, 10000ms}, "yyyyn"},
        Arrivals{"steady_pace_always_passes", {20ms, 1}, {0ms, 20ms, 40ms, 60ms, 80ms, 100ms}, "yyyyyy"},
        // A refusal costs nothing: the next interval still brings one.
        Arrivals{"refusals_are_not_counted", {1000ms, 1}, {0ms, 100ms, 500ms, 999ms, 1000ms}, "ynnny"},
        Arrivals{"no_burst_allows_nothing", {20ms, 0}, {0ms, 1000ms}, "nn"}),
    [](const auto& info) { return info.param.what; });

}  // namespace

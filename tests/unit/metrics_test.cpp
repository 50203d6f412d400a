/*
 * Checks the metrics record that make builds from a label and a period in seconds. add sums values
 * under a name, and get reads the sum back, giving zero for a name never added. entries keeps one
 * pair per name, in the order each name was first added.
 */
#include "logging/metrics.h"

#include <gtest/gtest.h>

namespace {

TEST(Metrics, SumsPerNameInOrderOfFirstUse) {
  auto m = metrics::make("video", 10);
  EXPECT_EQ(m.label, "video");
  EXPECT_EQ(m.period, std::chrono::seconds(10));
  EXPECT_EQ(metrics::get(m, "frames"), 0.0);

  metrics::add(m, "frames", 1.5);
  metrics::add(m, "bytes", 100);
  metrics::add(m, "frames", 2.5);
  EXPECT_EQ(metrics::get(m, "frames"), 4.0);
  EXPECT_EQ(metrics::get(m, "bytes"), 100.0);
  ASSERT_EQ(m.entries.size(), 2u);
  EXPECT_EQ(m.entries[0].first, "frames");
  EXPECT_EQ(m.entries[1].first, "bytes");
}

// Two separate strings with the same bytes count as one name, so they leave one entry that holds
// both additions.
TEST(Metrics, NamesCompareByBytesNotByAddress) {
  auto m = metrics::make("input", 10);
  std::string a = "moves";
  std::string b = "moves";
  metrics::add(m, a, 1);
  metrics::add(m, b, 1);
  EXPECT_EQ(m.entries.size(), 1u);
  EXPECT_EQ(metrics::get(m, "moves"), 2.0);
}

// Three rounds over five names must leave entries.data() where make put it, so the record needs
// room for five names from the start.
TEST(Metrics, NoAllocationForAFewNames) {
  auto m = metrics::make("capture", 10);
  const auto* storage = m.entries.data();
  const char* names[] = {"a", "b", "c", "d", "e"};
  for (int round = 0; round < 3; ++round)
    for (const char* name : names) metrics::add(m, name, 1);
  // Names seen again in later rounds reuse their entry, so only five entries are ever needed.
  EXPECT_EQ(m.entries.data(), storage);
  EXPECT_EQ(metrics::get(m, "e"), 3.0);
}

}  // namespace

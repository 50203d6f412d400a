// The session's pure steps: the viewer's name, the input failure streak, the names of error kinds.
#include <gtest/gtest.h>

#include <atomic>

#include "log_capture.h"
#include "session/viewer.h"
#include "session/viewer_session.h"

using namespace std::chrono_literals;

namespace {

// One row of the name table: what names the case in test output through the generator at the end,
// text is the raw input and kept the expected result.
struct NameCase {
  const char* what;
  std::string text;
  std::string kept;
};

class CleanName : public testing::TestWithParam<NameCase> {};

TEST_P(CleanName, KeepsPrintableCharactersUpToTheLimit) {
  // The fifty_ordinary row shows the limit at work: 50 letters come back as 40.
  EXPECT_EQ(session::clean_name(GetParam().text, session::VIEWER_NAME_MAX), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanName,
    testing::Values(NameCase{"fifty_ordinary", std::string(50, 'a'), std::string(40, 'a')},
                    NameCase{"controls_do_not_count",
                             "\x01"
                             "ab\ncd\x7f" +
                                 std::string(40, 'x'),
                             "abcd" + std::string(36, 'x')},
                    NameCase{"c1_controls",
                             "a\xc2\x80"
                             "b\xc2\x9f"
                             "c\xc2\xa0"
                             "d",
                             "abc\xc2\xa0"
                             "d"},
                    NameCase{"spaces_and_tabs", " Ann\tB ", " AnnB "},
                    NameCase{"multibyte_counts_once", std::string(45, 'x').insert(0, "\xc3\xa9"),
                             "\xc3\xa9" + std::string(39, 'x')},
                    NameCase{"only_controls", "\x01\x02\x1f", ""}),
    [](const auto& info) { return info.param.what; });

// Each kind maps to the enumerator's own spelling.
TEST(ErrorKindName, NamesEveryKindAsWritten) {
  EXPECT_EQ(kind_name(ErrorKind::UnexpectedEof), "UnexpectedEof");
  EXPECT_EQ(kind_name(ErrorKind::PermissionDenied), "PermissionDenied");
  EXPECT_EQ(kind_name(ErrorKind::TimedOut), "TimedOut");
  EXPECT_EQ(kind_name(ErrorKind::Other), "Other");
}

// The streak over made-up instants: one line per run of failures, the block only after a second.
TEST(InputStreak, BlocksOnlyAfterASecondOfFailuresAndLogsOncePerRun) {
  const Result<void> failed = io_error(ErrorKind::Other, "simulating input failed: (no)");
  const Result<void> worked{};
  // A default time point; only the gaps between the instants below matter.
  const session::Clock::time_point t0{};
  session::InputStreak streak;
  std::atomic<bool> blocked{false};
  testenv::LogCapture log;

  session::track_input(streak, blocked, failed, t0);
  // 999ms after the first failure is still under the one-second mark, so input is not blocked yet.
  session::track_input(streak, blocked, failed, t0 + 999ms);
  EXPECT_FALSE(blocked.load());
  // A success without a block ends the run but keeps the mark: the next run is not logged again.
  session::track_input(streak, blocked, worked, t0 + 1100ms);
  EXPECT_FALSE(streak.since.has_value());
  session::track_input(streak, blocked, failed, t0 + 2s);
  // This run started at 2s, and by 3s a full second has passed, so input is now blocked.
  session::track_input(streak, blocked, failed, t0 + 3s);
  EXPECT_TRUE(blocked.load());
  // A success that ends a block clears the flag and logs that input works again.
  session::track_input(streak, blocked, worked, t0 + 4s);
  EXPECT_FALSE(blocked.load());
  // After a block has ended, a new failure is logged again, giving the third expected line.
  session::track_input(streak, blocked, failed, t0 + 5s);

  std::vector<std::string> lines;
  // Level and message are joined into one string per captured line, so the order and count of
  // lines are compared in one go.
  for (const auto& line : log.lines()) lines.push_back(line.level + line.message);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"INFO mouse/keyboard input failed: simulating input failed: (no)",
                                      "INFO mouse/keyboard input works again",
                                      "INFO mouse/keyboard input failed: simulating input failed: (no)"}));
}

}  // namespace

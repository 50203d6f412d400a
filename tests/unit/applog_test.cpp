#include "logging/applog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/logfile.h"
#include "text/textfmt.h"
#include "testenv.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

using testenv::from_utf8;
using testenv::utf8;
using TempDir = testenv::TempFolder;

void write_file(const fs::path& path, std::uintmax_t size, char fill = 'x') {
  std::ofstream(path, std::ios::binary) << std::string(std::min<std::uintmax_t>(size, 64), fill);
  fs::resize_file(path, size);
}

std::string read_file(const fs::path& path) { return testenv::read_bytes(path).value_or(""); }

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using WallClock = std::chrono::system_clock;
WallClock::time_point at_ms(std::int64_t ms) { return WallClock::time_point(std::chrono::milliseconds(ms)); }

// Matches one whole line: time stamp, level, thread field, message.
const std::regex LINE(
    R"(\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} UTC)\] (INFO |WARN |DEBUG|CRASH) \[([^\]]*)\] ([\s\S]*)\n)");

}  // namespace

TEST(AppLogTimestamp, ProlepticGregorianInUtcWithTruncatedMilliseconds) {
  struct Row {
    WallClock::time_point time;
    const char* text;
  } rows[] = {
      {at_ms(0), "1970-01-01 00:00:00.000 UTC"},
      {at_ms(86'399'999), "1970-01-01 23:59:59.999 UTC"},
      {at_ms(951'782'400'123), "2000-02-29 00:00:00.123 UTC"},
      {at_ms(1'709'251'199'999), "2024-02-29 23:59:59.999 UTC"},
      {at_ms(4'107'542'399'999), "2100-02-28 23:59:59.999 UTC"},
      {at_ms(4'107'542'400'000), "2100-03-01 00:00:00.000 UTC"},
      // The last millisecond the clock can hold.
      {at_ms(9'223'372'036'854), "2262-04-11 23:47:16.854 UTC"},
      {WallClock::time_point(std::chrono::microseconds(1'999'999)), "1970-01-01 00:00:01.999 UTC"},
      // A clock set before 1970 gives the first millisecond of 1970.
      {at_ms(-1), "1970-01-01 00:00:00.000 UTC"},
      {at_ms(-86'400'000LL * 400), "1970-01-01 00:00:00.000 UTC"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(applog::timestamp_at(row.time), row.text) << row.time.time_since_epoch().count();
  }
  EXPECT_TRUE(
      std::regex_match(applog::timestamp(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} UTC)")));
}

TEST(AppLogNumbers, WholeValuesAsIntegersOthersWithOneDecimal) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double value;
    const char* text;
  } rows[] = {
      {12.0, "12"},
      {-0.0, "0"},
      {0.0, "0"},
      {-7.0, "-7"},
      {12.34, "12.3"},
      {-12.34, "-12.3"},
      {0.96, "1.0"},
      {1e15 + 0.5, "1000000000000000.5"},
      // Whole values beyond the signed 64-bit range give its limits.
      {1e300, "9223372036854775807"},
      {9223372036854775808.0, "9223372036854775807"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {-1e300, "-9223372036854775808"},
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const Row& row : rows) EXPECT_EQ(applog::format_number(row.value), row.text) << row.text;
}

TEST(AppLogFile, PredecessorReplacesTheExtensionWithOldLog) {
  struct Row {
    const char* path;
    const char* predecessor;
  } rows[] = {
      {"C:\\data\\host.log", "C:\\data\\host.old.log"},
      {"/tmp/x/service-setup.log", "/tmp/x/service-setup.old.log"},
      {"C:\\my.data\\host", "C:\\my.data\\host.old.log"},
      {"/tmp/a.b/trace.1.log", "/tmp/a.b/trace.1.old.log"},
      {"/tmp/.log", "/tmp/.log.old.log"},
  };
  for (const Row& row : rows) EXPECT_EQ(applog::predecessor_path(row.path), row.predecessor);
}

TEST(AppLogFile, StartMovesAsideOnlyAFileOverTheThreshold) {
  struct Row {
    const char* folder;  // below the temporary folder; missing at the start
    std::optional<std::uintmax_t> size;
    bool earlier_predecessor;
    bool rotates;
  } rows[] = {
      {"fresh/with/parents", std::nullopt, false, false},
      {"at-threshold", 5'000'000, true, false},
      {"over-threshold", 5'000'001, true, true},
      {"over-no-predecessor", 5'000'001, false, true},
      {"Z\xC3\xBCrich \xE6\x97\xA5\xE6\x9C\xAC", 5'000'001, true, true},
  };
  TempDir temp;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    fs::path folder = temp.path() / from_utf8(row.folder);
    fs::path log = folder / "host.log";
    fs::path old = folder / "host.old.log";
    if (row.size) {
      fs::create_directories(folder);
      write_file(log, *row.size, 'n');
    }
    if (row.earlier_predecessor) write_file(old, 5, 'o');

    applog::prepare_log_file(utf8(log));

    EXPECT_TRUE(fs::is_directory(folder));
    if (row.rotates) {
      EXPECT_FALSE(fs::exists(log));
      EXPECT_EQ(fs::file_size(old), *row.size);
    } else {
      EXPECT_EQ(fs::exists(log), row.size.has_value());
      if (row.size) {
        EXPECT_EQ(fs::file_size(log), *row.size);
      }
      if (row.earlier_predecessor) {
        EXPECT_EQ(read_file(old), "ooooo");
      }
    }
  }
}

// A log file in a folder the signed-in user may not write, reached from a thread that acts as
// that user: the file refuses every write made with the user's identity.
struct ImpersonatingSink final : logfile::Sink {
  bool impersonating = false;
  bool can_set_aside = true;
  bool can_put_back = true;
  bool set_aside = false;
  std::vector<std::string> kept;

  Aside set_aside_impersonation() noexcept override {
    if (!impersonating) return Aside::NotImpersonating;
    if (!can_set_aside) return Aside::Failed;
    impersonating = false;
    set_aside = true;
    return Aside::SetAside;
  }
  bool put_back_impersonation() noexcept override {
    if (!set_aside) ADD_FAILURE() << "put back what was never set aside";
    if (!can_put_back) return false;
    impersonating = true;
    set_aside = false;
    return true;
  }
  std::uintmax_t size = 0;  // of the file, as the process sees it
  std::vector<std::string> moved;

  std::uintmax_t open_append_close(const std::string& path, std::string_view text) noexcept override {
    if (!impersonating) kept.push_back(path + ": " + std::string(text));
    if (!impersonating) size += text.size();
    return size;
  }
  void move_aside(const std::string& path, const std::string& predecessor) noexcept override {
    if (impersonating) return;
    moved.push_back(path + " -> " + predecessor);
    size = 0;
  }
};

TEST(AppLogFile, ALineIsWrittenWithTheProcesssRightsAndTheThreadKeepsItsIdentity) {
  struct Row {
    const char* what;
    bool impersonating;
    bool can_set_aside;
    bool can_put_back;
    bool kept;
    bool appended;  // the thread is back as it was
  } rows[] = {
      {"a thread acting as the process", false, true, true, true, true},
      {"a thread acting as the signed-in user", true, true, true, true, true},
      // Its line is lost for the file, but the thread goes on as the user, as its work expects.
      {"an impersonation that cannot be set aside", true, false, true, false, true},
      {"an impersonation that cannot be put back", true, true, false, true, false},
  };
  for (const Row& row : rows) {
    ImpersonatingSink sink;
    sink.impersonating = row.impersonating;
    sink.can_set_aside = row.can_set_aside;
    sink.can_put_back = row.can_put_back;
    EXPECT_EQ(logfile::append_as_process(sink, "service.log", "line\n"), row.appended) << row.what;
    const std::vector<std::string> kept = {"service.log: line\n"};
    EXPECT_EQ(sink.kept, row.kept ? kept : std::vector<std::string>{}) << row.what;
    if (row.appended) {
      EXPECT_EQ(sink.impersonating, row.impersonating) << row.what;
    }
  }
}

TEST(AppLogFile, ALineThatTakesTheFilePastTheSizeMovesItAsideWithTheProcesssRights) {
  const logfile::Rotation rotation{"host.old.log", 100};
  struct Row {
    const char* what;
    std::uintmax_t size_before;
    bool impersonating;
    bool moved;
  } rows[] = {
      {"a file that reaches the size", 95, false, false},
      {"a file one byte past it", 96, false, true},
      {"a file past it, from a thread acting as the signed-in user", 96, true, true},
  };
  for (const Row& row : rows) {
    ImpersonatingSink sink;
    sink.size = row.size_before;
    sink.impersonating = row.impersonating;
    EXPECT_TRUE(logfile::append_as_process(sink, "host.log", "line\n", rotation)) << row.what;
    EXPECT_EQ(sink.moved, row.moved ? std::vector<std::string>{"host.log -> host.old.log"}
                                    : std::vector<std::string>{})
        << row.what;
    EXPECT_EQ(sink.impersonating, row.impersonating) << row.what;
  }
  // Without a rotation nothing is ever moved.
  ImpersonatingSink sink;
  sink.size = 1'000'000;
  EXPECT_TRUE(logfile::append_as_process(sink, "host.log", "line\n"));
  EXPECT_TRUE(sink.moved.empty());
}

TEST(AppLogFile, ALogThatGrowsPastTheSizeWhileWrittenStartsAfresh) {
  TempDir temp;
  const fs::path log = temp.path() / "host.log";
  const fs::path old = temp.path() / "host.old.log";
  write_file(old, 5, 'o');
  // Lines of 8 bytes: the 13th takes the file past 100 bytes.
  const logfile::Rotation rotation{utf8(old), 100};
  auto line = [](int n) { return textfmt::format("line {}{}\n", n < 10 ? "0" : "", n); };
  for (int n = 1; n <= 30; ++n) {
    logfile::append(utf8(log), line(n), rotation);
    EXPECT_LE(fs::exists(log) ? fs::file_size(log) : 0, 100u) << n;
  }
  std::string second, last;
  for (int n = 14; n <= 26; ++n) second += line(n);
  for (int n = 27; n <= 30; ++n) last += line(n);
  EXPECT_EQ(read_file(old), second);
  EXPECT_EQ(read_file(log), last);
}

// The log path is set once per process, so this is the one test that starts the log.
TEST(AppLogFile, LinesReachTheFileOnlyAfterTheStartAndTheFirstPathStays) {
  if (applog::log_path()) GTEST_SKIP() << "the log of this process was started by another test";
  TempDir temp;
  fs::path log = temp.path() / "host.log";
  write_file(log, 5'000'001, 'n');
  write_file(temp.path() / "host.old.log", 3, 'o');

  CaptureStderr();
  applog::log_info("before the start");
  applog::start_log(utf8(log));
  applog::log_warn("after the start");
  applog::start_log(utf8(temp.path() / "second.log"));
  std::string err = GetCapturedStderr();

  EXPECT_EQ(applog::log_path(), utf8(log));
  EXPECT_THAT(err, HasSubstr("before the start\n"));
  EXPECT_EQ(fs::file_size(temp.path() / "host.old.log"), 5'000'001u);

  auto lines = split_lines(read_file(log));
  const std::string banner = "======== started: version 0.18.2, protocol 17, debug logging ON ========";
  ASSERT_EQ(lines.size(), 5u);
  std::smatch parts;
  std::string expected[][2] = {{"INFO ", banner},
                               {"INFO ", "system: windows x86_64"},
                               {"WARN ", "after the start"},
                               {"INFO ", banner},
                               {"INFO ", "system: windows x86_64"}};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i] + "\n";
    ASSERT_TRUE(std::regex_match(line, parts, LINE)) << line;
    EXPECT_EQ(parts[2].str(), expected[i][0]);
    EXPECT_EQ(parts[4].str(), expected[i][1]);
  }
  // The second start only prepared its own file; it never became the log.
  EXPECT_FALSE(fs::exists(temp.path() / "second.log"));

  // A line that takes the log past the size while the program runs moves it aside at once.
  CaptureStderr();
  applog::log_debug(std::string(applog::ROTATE_ABOVE, 'b'));
  applog::log_info("after the move");
  (void)GetCapturedStderr();
  EXPECT_GT(fs::file_size(temp.path() / "host.old.log"), applog::ROTATE_ABOVE);
  lines = split_lines(read_file(log));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], testing::EndsWith(" after the move"));
}

TEST(AppLogLine, LayoutCarriesTimeLevelThreadAndTheMessageVerbatim) {
  struct Row {
    std::function<void(std::string_view)> write;
    std::string_view level;
    std::string thread;  // empty: a thread without a name
    std::string message;
  } rows[] = {
      {applog::log_info, "INFO ", "sender", "viewer #1: {} stays as written"},
      {applog::log_warn, "WARN ", "capture", "capture: lost"},
      {applog::log_debug, "DEBUG", "", "video: 30 frames"},
      {[](std::string_view m) { applog::write_line(applog::CRASH, m); }, "CRASH", "audio", "first\nsecond"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    std::string before = applog::timestamp();
    CaptureStderr();
    auto write = [&] { row.write(row.message); };
    if (row.thread.empty()) {
      std::thread(write).join();
    } else {
      auto thread = threads::spawn(row.thread, write);
      ASSERT_TRUE(thread.has_value());
      thread->join();
    }
    std::string err = GetCapturedStderr();
    std::string after = applog::timestamp();

    std::smatch parts;
    ASSERT_TRUE(std::regex_match(err, parts, LINE)) << err;
    EXPECT_LE(before, parts[1].str());
    EXPECT_GE(after, parts[1].str());
    EXPECT_EQ(parts[2].str(), row.level);
    EXPECT_EQ(parts[3].str(), row.thread.empty() ? "-" : row.thread);
    EXPECT_EQ(parts[4].str(), row.message);
  }
}

TEST(AppLogLine, NamelessThreadGivesTwoBlanksAfterInfo) {
  CaptureStderr();
  std::thread([] { applog::log_info("quiet"); }).join();
  EXPECT_THAT(GetCapturedStderr(), HasSubstr("] INFO  [-] quiet\n"));
}

TEST(AppLogLine, CrashLineHasNoThreadField) {
  CaptureStderr();
  applog::write_crash_line(
      "native crash: exception 0xC0000005 (access violation) in x.dll+0x10, thread 'main'");
  std::string err = GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      err, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} UTC\] CRASH native crash: exception )"
                      R"(0xC0000005 \(access violation\) in x\.dll\+0x10, thread 'main'\n)")))
      << err;
}

namespace {
std::mutex g_crash_texts_mutex;
std::vector<std::string> g_crash_texts;
void remember_crash(const std::string& crash_text) {
  std::lock_guard hold(g_crash_texts_mutex);
  g_crash_texts.push_back(crash_text);
}
}  // namespace

TEST(AppLogCrash, AFailureIsOneEntryWithBacktraceAndTheCallbackGetsTheCrashTextAlone) {
  applog::install_crash_handlers(&remember_crash);
  struct Row {
    std::string thread;
    std::string field;  // the line's thread field
    std::string shown;  // the name in the crash text
  } rows[] = {
      {"encode-3", "encode-3", "encode-3"},
      {"", "-", "unnamed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    g_crash_texts.clear();
    CaptureStderr();
    auto thread = threads::spawn(row.thread, [] { fatal("frame size changed"); });
    ASSERT_TRUE(thread.has_value());
    thread->join();
    std::string err = GetCapturedStderr();

    ASSERT_EQ(g_crash_texts.size(), 1u);
    const std::string& crash_text = g_crash_texts[0];
    EXPECT_THAT(crash_text,
                testing::StartsWith("CRASH in thread '" + row.shown + "': frame size changed at "));
    EXPECT_EQ(crash_text.find('\n'), std::string::npos);

    std::smatch parts;
    ASSERT_TRUE(std::regex_match(err, parts, LINE)) << err;
    EXPECT_EQ(parts[2].str(), "CRASH");
    EXPECT_EQ(parts[3].str(), row.field);
    std::string message = parts[4];
    ASSERT_THAT(message, testing::StartsWith(crash_text + "\n"));
    EXPECT_GT(message.size(), crash_text.size() + 1) << "no backtrace";
    // One entry: no second time-stamped line starts inside the backtrace.
    EXPECT_FALSE(std::regex_search(message, std::regex(R"(\n\[\d{4}-)")));
  }
}

TEST(AppLogCrash, AnEscapingExceptionIsNamedByItsOwnTypeAndMessage) {
  applog::install_crash_handlers(&remember_crash);
  struct Row {
    const char* case_name;
    std::function<void()> fail;
    std::string description;
  } rows[] = {
      {"thrown by us", [] { throw std::bad_alloc(); },
       "uncaught exception of type std::bad_alloc: std::bad_alloc"},
      {"thrown by the runtime", [] { (void)std::vector<int>().at(3); },
       "uncaught exception of type std::out_of_range: vector::_M_range_check: __n (which is 3) >= "
       "this->size() (which is 0)"},
      {"a template's type", [] { (void)std::expected<int, int>(std::unexpect, 7).value(); },
       "uncaught exception of type std::bad_expected_access<int>: bad access to std::expected without "
       "expected value"},
      {"a system error",
       [] { throw std::system_error(std::make_error_code(std::errc::invalid_argument), "opening"); },
       "uncaught exception of type std::system_error: opening: Invalid argument"},
      {"not a standard exception", [] { throw 42; }, "uncaught exception of type int"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.case_name);
    g_crash_texts.clear();
    CaptureStderr();
    auto thread = threads::spawn("decoder", row.fail);
    ASSERT_TRUE(thread.has_value());
    thread->join();
    std::string err = GetCapturedStderr();

    std::string crash_text = "CRASH in thread 'decoder': " + row.description;
    EXPECT_THAT(g_crash_texts, testing::ElementsAre(crash_text));
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(err, parts, LINE)) << err;
    EXPECT_EQ(parts[2].str(), "CRASH");
    EXPECT_EQ(parts[3].str(), "decoder");
    EXPECT_THAT(parts[4].str(), testing::StartsWith(crash_text + "\n"));
  }
}

TEST(AppLogCrash, NativeCrashLineNamesCodeModuleAndThread) {
  struct Row {
    std::uint32_t code;
    std::string module;
    const char* thread;
    const char* text;
  } rows[] = {
      {0xC0000005, threads::module_text("C:\\Program Files\\Quorvane\\x.dll", 0x10), "main",
       "native crash: exception 0xC0000005 (access violation) in x.dll+0x10, thread 'main'"},
      {0xC00000FD, "unknown module", "encode-2",
       "native crash: exception 0xC00000FD (stack overflow) in unknown module, thread 'encode-2'"},
      {0xC0000409, threads::module_text("QuorvaneHost.exe", 0xABCDEF), "unnamed",
       "native crash: exception 0xC0000409 (stack buffer overrun / fast fail) in QuorvaneHost.exe+0xabcdef, "
       "thread 'unnamed'"},
      {0xE06D7363, threads::module_text("C:\\w\\KERNELBASE.dll", 0), "sender",
       "native crash: exception 0xE06D7363 (C++ exception) in KERNELBASE.dll+0x0, thread 'sender'"},
      {0x12345678, "unknown module", "main",
       "native crash: exception 0x12345678 (unknown) in unknown module, thread 'main'"},
      {0, "unknown module", "unnamed",
       "native crash: exception 0x00000000 (unknown) in unknown module, thread 'unnamed'"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(applog::native_crash_text(row.code, row.module, row.thread), row.text);
}

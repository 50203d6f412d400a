#include "logging/applog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "logging/applog_win.h"
#include "platform/logfile.h"
#include "platform/threads_win.h"
#include "platform/wide_win.h"
#include "testenv.h"
#include "thread_token_win.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using testenv::thread_impersonates;

namespace {

std::string hex(std::uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string read_file(const fs::path& path) { return testenv::read_bytes(path).value_or(""); }
using testenv::utf8;
using TempDir = testenv::TempFolder;

void ignore_crash(const std::string&) {}

// A code address inside this test program.
const void* code_address() { return reinterpret_cast<const void*>(&code_address); }

}  // namespace

TEST(NativeCrash, ModuleTextNamesTheModuleAndTheOffsetFromItsBase) {
  auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
  auto inside = reinterpret_cast<std::uintptr_t>(code_address());
  EXPECT_EQ(threads::module_text_at(code_address()), "win_tests.exe+0x" + hex(inside - base));

  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto function = reinterpret_cast<const void*>(GetProcAddress(kernel32, "GetTickCount"));
  std::string in_kernel32 = threads::module_text_at(function);
  for (char& c : in_kernel32) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_THAT(in_kernel32, testing::StartsWith("kernel32.dll+0x"));

  EXPECT_EQ(threads::module_text_at(reinterpret_cast<const void*>(0x10)), "unknown module");
  EXPECT_EQ(threads::module_text_at(nullptr), "unknown module");
}

TEST(NativeCrash, FilterWritesOneCrashLineAndLetsTheSystemContinue) {
  EXCEPTION_RECORD record{};
  record.ExceptionCode = 0xC0000005;
  record.ExceptionAddress = const_cast<void*>(code_address());
  EXCEPTION_POINTERS pointers{&record, nullptr};
  auto offset = reinterpret_cast<std::uintptr_t>(code_address()) -
                reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));

  struct Row {
    EXCEPTION_POINTERS* info;
    std::string tail;
  } rows[] = {
      {&pointers, "CRASH native crash: exception 0xC0000005 (access violation) in win_tests.exe+0x" +
                      hex(offset) + ", thread 'unnamed'\n"},
      {nullptr, "CRASH native crash: exception 0x00000000 (unknown) in unknown module, thread 'unnamed'\n"},
  };
  for (const Row& row : rows) {
    CaptureStderr();
    LONG verdict = 0;
    // The test runner's main thread has no name of ours; a fresh thread makes sure of it.
    std::thread([&] { verdict = applog::native_crash_filter(row.info); }).join();
    std::string err = GetCapturedStderr();
    EXPECT_EQ(verdict, EXCEPTION_CONTINUE_SEARCH);
    EXPECT_THAT(err, testing::EndsWith(" UTC] " + row.tail));
    EXPECT_EQ(err.find('\n'), err.size() - 1);
  }
}

// The filter that install_crash_handlers registered, seen from a stand-in that takes its place.
LPTOP_LEVEL_EXCEPTION_FILTER g_installed = nullptr;
constexpr int CONTINUED_SEARCH = 77;

// Runs the installed filter on the real fault, then ends the process itself: the system's own
// handling would start a debugger (under Wine, even with SEM_NOGPFAULTERRORBOX).
LONG WINAPI end_after_installed_filter(EXCEPTION_POINTERS* info) {
  LONG verdict = g_installed ? g_installed(info) : EXCEPTION_EXECUTE_HANDLER;
  TerminateProcess(GetCurrentProcess(), verdict == EXCEPTION_CONTINUE_SEARCH ? CONTINUED_SEARCH : 1);
  return verdict;
}

TEST(NativeCrash, RealAccessViolationIsReportedThroughTheInstalledFilter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        threads::set_current_name("capture");
        applog::install_crash_handlers(&ignore_crash);
        g_installed = SetUnhandledExceptionFilter(&end_after_installed_filter);
        if (g_installed != &applog::native_crash_filter) TerminateProcess(GetCurrentProcess(), 2);
        *static_cast<volatile int*>(nullptr) = 1;
      },
      testing::ExitedWithCode(CONTINUED_SEARCH),
      "CRASH native crash: exception 0xC0000005 \\(access violation\\) in win_tests\\.exe\\+0x\\w+, "
      "thread 'capture'");
}

namespace {

// The start of the function that holds each frame of this program in a backtrace ("  3:
// win_tests.exe+0x1a2b"). A return address can lie just past its function when the call was the
// function's last instruction (as a throw is), so the byte before it is looked up.
std::vector<std::uintptr_t> function_starts(const std::string& backtrace) {
  auto base = reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr));
  std::vector<std::uintptr_t> starts;
  const std::regex frame(R"(win_tests\.exe\+0x([0-9a-f]+))");
  for (std::sregex_iterator it(backtrace.begin(), backtrace.end(), frame), end; it != end; ++it) {
    DWORD64 image_base = 0;
    DWORD64 address = base + std::stoull((*it)[1].str(), nullptr, 16) - 1;
    if (PRUNTIME_FUNCTION entry = RtlLookupFunctionEntry(address, &image_base, nullptr)) {
      starts.push_back(static_cast<std::uintptr_t>(image_base + entry->BeginAddress));
    }
  }
  return starts;
}

std::uintptr_t start_of(void (*function)()) { return reinterpret_cast<std::uintptr_t>(function); }

// The CRASH entries of a log text: each from its CRASH line up to the next time-stamped line.
std::vector<std::string> crash_entries(const std::string& log) {
  std::vector<std::string> entries;
  const std::regex entry(R"(\] CRASH ([\s\S]*?)(?=\n\[\d{4}-|\n?$))");
  for (std::sregex_iterator it(log.begin(), log.end(), entry), end; it != end; ++it)
    entries.push_back((*it)[1].str());
  return entries;
}

[[gnu::noinline]] void throw_system_error() {
  throw std::system_error(std::make_error_code(std::errc::invalid_argument), "opening");
}
[[gnu::noinline]] void read_past_end() { (void)std::vector<int>().at(3); }
[[gnu::noinline]] void take_missing_value() { (void)std::expected<int, int>(std::unexpect, 7).value(); }
// std::exception is not at the start of this object, so the caught reference is not the thrown address.
struct Tagged {
  virtual ~Tagged() = default;
  int tag = 5;
};
struct Refused : Tagged, std::runtime_error {
  Refused() : std::runtime_error("refused") {}
};
[[gnu::noinline]] void throw_refused() { throw Refused(); }
[[gnu::noinline]] void throw_and_catch() {
  try {
    throw std::runtime_error("handled");
  } catch (const std::exception&) {
  }
}

// Reports thread failures the way a normal start does, for the length of a test.
class ThreadFailure : public testing::Test {
 protected:
  void SetUp() override { threads::set_failure_hook(&applog::failure_hook); }
  void TearDown() override { threads::set_failure_hook(nullptr); }

  // The CRASH entries written while fn failed on a thread named "decoder".
  static std::vector<std::string> fail_in_thread(std::function<void()> fn) {
    CaptureStderr();
    auto thread = threads::spawn("decoder", std::move(fn));
    if (thread) thread->join();
    return crash_entries(GetCapturedStderr());
  }
};

}  // namespace

TEST_F(ThreadFailure, AStandardExceptionShowsItsTypeMessageAndTheThrowingFunction) {
  struct Row {
    const char* case_name;
    void (*thrower)();
    std::string description;
  } rows[] = {
      {"thrown by us", &throw_system_error,
       "uncaught exception of type std::system_error: opening: Invalid argument"},
      {"thrown inside the runtime", &read_past_end,
       "uncaught exception of type std::out_of_range: vector::_M_range_check: __n (which is 3) >= "
       "this->size() (which is 0)"},
      {"thrown by a library template", &take_missing_value,
       "uncaught exception of type std::bad_expected_access<int>: bad access to std::expected without "
       "expected value"},
      {"std::exception behind another base", &throw_refused,
       "uncaught exception of type (anonymous namespace)::Refused: refused"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.case_name);
    auto entries = fail_in_thread(row.thrower);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_THAT(entries[0],
                testing::StartsWith("[decoder] CRASH in thread 'decoder': " + row.description + "\n"));
    EXPECT_THAT(function_starts(entries[0]), testing::Contains(start_of(row.thrower))) << entries[0];
  }
}

TEST_F(ThreadFailure, AnExceptionFromAnotherThreadIsNotBlamedOnThisThreadsLastThrow) {
  std::exception_ptr handed_over;
  std::thread([&] {
    try {
      throw_system_error();
    } catch (...) {
      handed_over = std::current_exception();
    }
  }).join();
  auto entries = fail_in_thread([&] {
    throw_and_catch();
    std::rethrow_exception(handed_over);
  });
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(entries[0], HasSubstr("uncaught exception of type std::system_error: opening: "));
  // The stack as the thread's top saw it: neither this thread's earlier throw, nor the other's.
  EXPECT_THAT(function_starts(entries[0]),
              testing::AllOf(testing::Not(testing::Contains(start_of(&throw_and_catch))),
                             testing::Not(testing::Contains(start_of(&throw_system_error)))))
      << entries[0];
}

namespace {
void print_crash(const std::string& crash_text) { logfile::write_stderr("on_crash: " + crash_text + "\n"); }

[[gnu::noinline]] [[noreturn]] void throw_logic_error() { throw std::logic_error("escaped"); }
[[gnu::noinline]] void escape_noexcept() noexcept { throw_logic_error(); }
[[gnu::noinline]] [[noreturn]] void throw_second() { throw std::runtime_error("second"); }
struct ThrowsWhenDestroyed {
  ~ThrowsWhenDestroyed() noexcept(false) { throw_second(); }
};
[[gnu::noinline]] void throw_while_unwinding() {
  try {
    ThrowsWhenDestroyed last_word;
    throw std::runtime_error("first");
  } catch (...) {
  }
}

// The whole stderr of a terminated child: exactly one CRASH entry, from the thread "capture", with the
// given crash text; the crash callback got that text; the backtrace holds thrower where one is named.
MATCHER_P2(OneTerminateReport, crash_text, thrower, "") {
  auto entries = crash_entries(arg);
  *result_listener << arg;
  return entries.size() == 1 && entries[0].starts_with("[capture] " + crash_text + "\n") &&
         arg.find("on_crash: " + crash_text + "\n") != std::string::npos &&
         (!thrower || std::ranges::count(function_starts(entries[0]), start_of(thrower)) > 0);
}
}  // namespace

TEST(Terminate, IsReportedOnceAsAFailureOfItsThreadAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* case_name;
    void (*fail)();
    std::string crash_text;
    void (*thrower)();  // the frame the backtrace must hold, if any
  } rows[] = {
      {"an exception escaping a noexcept function", &escape_noexcept,
       "CRASH in thread 'capture': terminate called: uncaught exception of type std::logic_error: escaped",
       &throw_logic_error},
      {"a destructor throwing while unwinding", &throw_while_unwinding,
       "CRASH in thread 'capture': terminate called: uncaught exception of type std::runtime_error: second",
       &throw_second},
      {"a direct call", [] { std::terminate(); },
       "CRASH in thread 'capture': terminate called without an active exception", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.case_name);
    EXPECT_EXIT(
        {
          applog::install_crash_handlers(&print_crash);
          auto thread = threads::spawn("capture", row.fail);
          if (thread) thread->join();
          // Still here: terminate did not end the process.
          TerminateProcess(GetCurrentProcess(), 0);
        },
        testing::ExitedWithCode(3), OneTerminateReport(row.crash_text, row.thrower));
  }
}

// The line is written with the process's identity and the thread goes on impersonating. Only a
// real Windows shows a folder that refuses the impersonated user (wine checks no file rights); here
// the token calls around the write are shown to leave the thread as they found it.
TEST(LogFile, AThreadThatImpersonatesWritesItsLineAndStaysImpersonating) {
  TempDir temp;
  std::string path = utf8(temp.path() / "service.log");
  EXPECT_TRUE(logfile::append(path, "as the process\n"));
  EXPECT_FALSE(thread_impersonates());

  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  ASSERT_TRUE(thread_impersonates());
  EXPECT_TRUE(logfile::append(path, "while impersonating\n"));
  EXPECT_TRUE(thread_impersonates());
  RevertToSelf();
  EXPECT_EQ(read_file(temp.path() / "service.log"), "as the process\nwhile impersonating\n");
}

// A line that takes the file past its size moves it aside with the process's identity too, while
// a reader that shares deletion holds it open, and the thread goes on impersonating.
TEST(LogFile, AFileIsMovedAsideWhileReadAndFromAThreadThatImpersonates) {
  TempDir temp;
  const fs::path log = temp.path() / "service.log";
  const fs::path old = temp.path() / "service.old.log";
  const logfile::Rotation rotation{utf8(old), 10};
  EXPECT_TRUE(logfile::append(utf8(log), "first\n", rotation));
  HANDLE reader = CreateFileW(log.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);

  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  EXPECT_TRUE(logfile::append(utf8(log), "second\n", rotation));
  EXPECT_TRUE(thread_impersonates());
  RevertToSelf();
  CloseHandle(reader);
  EXPECT_EQ(read_file(old), "first\nsecond\n");
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(logfile::append(utf8(log), "third\n", rotation));
  EXPECT_EQ(read_file(log), "third\n");
}

// Another program holds the log open without sharing its deletion: the move aside fails, at the
// start as during a run, and the predecessor is still there beside the log.
TEST(LogFile, AMoveAsideThatFailsLeavesBothFiles) {
  struct Row {
    const char* what;
    std::function<void(const fs::path& log, const fs::path& old)> move;
  } rows[] = {
      {"a line past the size",
       [](const fs::path& log, const fs::path& old) {
         logfile::append(utf8(log), "second\n", logfile::Rotation{utf8(old), 10});
       }},
      {"the start of the log",
       [](const fs::path& log, const fs::path&) {
         std::ofstream(log, std::ios::binary | std::ios::app) << std::string(5'000'000, 'n');
         applog::prepare_log_file(utf8(log));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir temp;
    const fs::path log = temp.path() / "host.log";
    const fs::path old = temp.path() / "host.old.log";
    std::ofstream(old, std::ios::binary) << "earlier\n";
    std::ofstream(log, std::ios::binary) << "first\n";
    HANDLE holder = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    row.move(log, old);
    CloseHandle(holder);
    EXPECT_EQ(read_file(old), "earlier\n");
    EXPECT_TRUE(read_file(log).starts_with("first\n"));
  }
}

TEST(LogFile, AppendSharesTheFileAndReopensForEveryLine) {
  TempDir temp;
  fs::path log = temp.path() / L"h\u00f6st.log";
  std::string path = utf8(log);

  // Another reader that also may delete: our open must share reading and deletion with it.
  HANDLE reader =
      CreateFileW(log.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  logfile::append(path, "one\n");
  logfile::append(path, "two\n");
  CloseHandle(reader);
  EXPECT_EQ(read_file(log), "one\ntwo\n");

  struct Row {
    const char* action;
    std::function<void()> between;
    const char* moved_content;  // the renamed file's content, or none
  } rows[] = {
      {"rename", [&] { fs::rename(log, temp.path() / "moved.log"); }, "one\ntwo\n"},
      {"delete", [&] { fs::remove(log); }, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    row.between();
    logfile::append(path, "three\n");
    EXPECT_EQ(read_file(log), "three\n");
    if (row.moved_content) {
      EXPECT_EQ(read_file(temp.path() / "moved.log"), row.moved_content);
    }
    // The next row starts from "one\ntwo\n" again.
    fs::remove(log);
    logfile::append(path, "one\ntwo\n");
  }

  // A folder that does not exist: the line is lost for the file, nothing else happens.
  logfile::append(utf8(temp.path() / "missing" / "host.log"), "lost\n");
  EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

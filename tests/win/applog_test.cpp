#include "applog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "applog_win.h"
#include "platform/logfile.h"
#include "platform/wide_win.h"
#include "testenv.h"

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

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
  EXPECT_EQ(applog::module_text_at(code_address()), "win_tests.exe+0x" + hex(inside - base));

  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto function = reinterpret_cast<const void*>(GetProcAddress(kernel32, "GetTickCount"));
  std::string in_kernel32 = applog::module_text_at(function);
  for (char& c : in_kernel32) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_THAT(in_kernel32, testing::StartsWith("kernel32.dll+0x"));

  EXPECT_EQ(applog::module_text_at(reinterpret_cast<const void*>(0x10)), "unknown module");
  EXPECT_EQ(applog::module_text_at(nullptr), "unknown module");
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

// The service on the Win32 side: its control handler's answers, Ctrl+Alt+Del from the worker's
// request over the named event to the service's raising of it, the installer's copy of the running
// program, and the machine folder's reset with the system's own calls.
#include <windows.h>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "platform/filesys.h"
#include "platform/handle_win.h"
#include "platform/wide_win.h"
#include "service/ctrl_alt_del.h"
#include "service/file_identity.h"
#include "service/machine_folder.h"
#include "service/program_win.h"
#include "service/service_run_win.h"
#include "testenv.h"

namespace {

TEST(ServiceControl, StopAndShutdownSetTheFlagInterrogateIsAnsweredTheRestIsNotImplemented) {
  struct Row {
    DWORD control;
    DWORD answer;
    bool stops;
  } rows[] = {
      {SERVICE_CONTROL_STOP, NO_ERROR, true},
      {SERVICE_CONTROL_SHUTDOWN, NO_ERROR, true},
      {SERVICE_CONTROL_INTERROGATE, NO_ERROR, false},
      {SERVICE_CONTROL_PRESHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED, false},
      {SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED, false},
      {SERVICE_CONTROL_SESSIONCHANGE, ERROR_CALL_NOT_IMPLEMENTED, false},
      {200, ERROR_CALL_NOT_IMPLEMENTED, false},  // a user-defined control
      {0xFFFFFFFF, ERROR_CALL_NOT_IMPLEMENTED, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.control);
    service::ServiceStopFlag flag = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(service::handle_control(row.control, 0, nullptr, &flag), row.answer);
    EXPECT_EQ(flag->load(), row.stops);
  }
}

TEST(CtrlAltDel, WithoutTheServiceTheRequestFails) {
  if (UniqueHandle there(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\QuorvaneSAS")); there.valid()) {
    GTEST_SKIP() << "a service of this prefix is running";
  }
  EXPECT_FALSE(service::request_ctrl_alt_del());
}

// The service's own event: two requests before its wait leave one signal.
TEST(CtrlAltDel, RequestsWithinOneWaitBecomeOne) {
  UniqueHandle event = service::make_ctrl_alt_del_event();
  ASSERT_TRUE(event.valid());
  EXPECT_TRUE(service::request_ctrl_alt_del());
  EXPECT_TRUE(service::request_ctrl_alt_del());
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(CtrlAltDel, UnderWineTheServiceSaysSendSasIsNotAvailableInsteadOfCallingIt) {
  if (!testenv::under_wine()) GTEST_SKIP() << "on Windows SendSAS is really called";
  testenv::LogCapture log;
  service::raise_ctrl_alt_del();
  EXPECT_EQ(log.messages(), std::vector<std::string>{"service: Ctrl+Alt+Del: SendSAS not available"});
}

// ---- the installer's copy of the running program ----

namespace fs = std::filesystem;

UniqueHandle open_for_copy(const fs::path& path) {
  return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Real pauses are not needed: each pause is where the test lets the old program go.
class ScriptedWaits : public service::Waits {
 public:
  std::chrono::steady_clock::time_point now() override { return at; }
  void sleep(std::chrono::milliseconds pause) override {
    at += pause;
    if (++pauses == release_after) held.close();
  }
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
  int pauses = 0;
  int release_after = 0;
  UniqueHandle held;
};

TEST(ServiceUpgrade, TheRunningProgramIsTheImageAndIsCopiedFromItsHandle) {
  auto program = service::RunningProgram::open();
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program->image(), program->opened());
  auto path = service::program_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(service::file_identity(*path), program->opened());

  testenv::TempFolder folder;
  const std::string target = testenv::utf8(folder.path() / "QuorvaneHost.exe");
  auto plan = service::plan_copy(program->opened(), program->image(), service::file_identity(target));
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, service::ProgramCopy::Copy);
  ScriptedWaits waits;
  auto copied = service::copy_into_place(program->file(), target, waits);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(testenv::read_bytes(filesys::to_path(target)), testenv::read_bytes(filesys::to_path(*path)));
  // Only the target is left: the new file beside it took its place.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(ServiceUpgrade, TheCopyIsOfTheOpenedFileWhateverThePathLeadsToNow) {
  testenv::TempFolder folder;
  const fs::path source = folder.path() / "QuorvaneHost.exe";
  testenv::write_bytes(source, "the program that was started");
  UniqueHandle opened = open_for_copy(source);
  ASSERT_TRUE(opened.valid());
  // Renamed away and another file put in its place, as a user who controls the folder could.
  ASSERT_TRUE(MoveFileW(source.c_str(), (folder.path() / "moved.exe").c_str()));
  testenv::write_bytes(source, "a replacement");

  const std::string target = testenv::utf8(folder.path() / "installed.exe");
  ScriptedWaits waits;
  ASSERT_TRUE(service::copy_into_place(opened.get(), target, waits));
  EXPECT_EQ(testenv::read_bytes(filesys::to_path(target)), "the program that was started");
}

TEST(ServiceUpgrade, TheCopyWaitsWhileTheOldProgramIsHeldAndGivesUpWithTheSystemsText) {
  testenv::TempFolder folder;
  const fs::path source = folder.path() / "new.exe";
  testenv::write_bytes(source, "new program");
  const fs::path target = folder.path() / "QuorvaneHost.exe";
  testenv::write_bytes(target, "old program");
  UniqueHandle opened = open_for_copy(source);
  ASSERT_TRUE(opened.valid());

  // Held without sharing, as the ending service holds it, and let go at the third pause.
  ScriptedWaits waits;
  waits.release_after = 3;
  waits.held = UniqueHandle(
      CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(waits.held.valid());
  auto copied = service::copy_into_place(opened.get(), testenv::utf8(target), waits);
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(waits.pauses, 3);
  EXPECT_EQ(testenv::read_bytes(target), "new program");

  // Held for good: after ten seconds of retries, the failure, and no new file left beside it.
  ScriptedWaits forever;
  forever.held = UniqueHandle(
      CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  copied = service::copy_into_place(opened.get(), testenv::utf8(target), forever);
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().starts_with("Couldn't copy QuorvaneHost.exe to " + testenv::utf8(target) + ": "))
      << copied.error();
  EXPECT_EQ(forever.pauses, 40);
  forever.held.close();
  EXPECT_EQ(testenv::read_bytes(target), "new program");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 2);
}

// ---- the machine folder with the system's calls ----

TEST(MachineFolderCalls, TheResetRunsOnARealFolderAndSetsAsideWhatItCannotTrust) {
  testenv::TempFolder folder;
  const fs::path machine = folder.path() / "Quorvane";
  fs::create_directories(machine / "ipc" / "old");
  testenv::write_bytes(machine / "host.json", "{\"planted\": true}");
  testenv::write_bytes(machine / "ipc" / "session-1.json", "{\"port\":1,\"key\":\"planted\"}");
  testenv::write_bytes(machine / "ipc" / "old" / "notes.txt", "notes");

  // As the installer sees them, whose own files count as anyone's; under wine every file is the
  // user's own, so all of these are untrusted here.
  auto secured = service::secure_machine_folder(*service::system_folders(false), testenv::utf8(machine));
  ASSERT_TRUE(secured) << secured.error();
  EXPECT_FALSE(fs::exists(machine / "host.json"));
  EXPECT_EQ(testenv::read_bytes(machine / "host.untrusted.json"), "{\"planted\": true}");
  EXPECT_FALSE(fs::exists(machine / "ipc" / "session-1.json"));
  EXPECT_EQ(testenv::read_bytes(machine / "ipc" / "old" / "notes.txt"), "notes");
  if (!testenv::under_wine()) {
    auto entry = service::system_folders(false)->inspect(testenv::utf8(machine / "ipc"));
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->trusted);
  }
}

TEST(MachineFolderCalls, AtRunTimeAMissingFolderIsMadeAndAFileInItsPlaceIsRefused) {
  testenv::TempFolder folder;
  auto folders = service::system_folders(true);
  const std::string made = testenv::utf8(folder.path() / "Quorvane" / "ipc");
  ASSERT_TRUE(
      service::ready_folder(*folders, testenv::utf8(folder.path() / "Quorvane"), service::Untrusted::Refuse));
  ASSERT_TRUE(service::ready_folder(*folders, made, service::Untrusted::Refuse));
  auto entry = folders->inspect(made);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, service::EntryKind::Folder);
  EXPECT_TRUE(entry->trusted);
  const std::string protection = testenv::protection(filesys::to_path(made));
  if (!testenv::under_wine()) {
    EXPECT_EQ(protection, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;CI;0x100020;;;AU)");
  }

  const fs::path file = folder.path() / "plain";
  testenv::write_bytes(file, "not a folder");
  auto refused = service::ready_folder(*folders, testenv::utf8(file), service::Untrusted::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), testenv::utf8(file) + " is not a folder");
  ASSERT_TRUE(service::ready_folder(*folders, testenv::utf8(file), service::Untrusted::MoveAside));
  EXPECT_EQ(testenv::read_bytes(folder.path() / "plain.untrusted"), "not a folder");
  EXPECT_TRUE(fs::is_directory(file));
}

}  // namespace

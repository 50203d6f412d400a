// The service on the Win32 side: its control handler's answers, Ctrl+Alt+Del from the worker's
// request over the named event to the service's raising of it, the installer's copy of the running
// program, and the machine folder's reset with the system's own calls.
#include <windows.h>
// sddl.h needs windows.h first.
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "ipc/ticket_file.h"
#include "log_capture.h"
#include "platform/env.h"
#include "platform/file_trust.h"
#include "platform/filesys.h"
#include "platform/handle_win.h"
#include "platform/wide_win.h"
#include "security_text_win.h"
#include "service/ctrl_alt_del.h"
#include "service/ending_job_win.h"
#include "service/file_identity.h"
#include "service/machine_folder.h"
#include "service/program_file_win.h"
#include "service/running_program_win.h"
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

using testenv::dacl_of_object;
using testenv::dacl_of_sddl;

bool service_event_exists() {
  return UniqueHandle(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\QuorvaneSAS")).valid();
}

TEST(CtrlAltDel, TheEventLetsOnlySystemAndTheServicesOwnAccountUseIt) {
  if (service_event_exists()) GTEST_SKIP() << "a service of this prefix is running";
  UniqueHandle event = service::make_ctrl_alt_del_event();
  ASSERT_TRUE(event.valid());
  const std::string own = file_trust::own_account();
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(dacl_of_object(event.get()), dacl_of_sddl(service::sas_event_sddl(own)));
  // The worker runs as the service's own account and may set it.
  EXPECT_TRUE(service::request_ctrl_alt_del());
}

// Made before the service, with rights for everyone, by a user who would then set it over and over
// or swallow the worker's requests: the service leaves it alone and goes on without Ctrl+Alt+Del.
TEST(CtrlAltDel, AnEventThatExistsAlreadyIsRefused) {
  if (service_event_exists()) GTEST_SKIP() << "a service of this prefix is running";
  testenv::LocalMemory open_to_all = testenv::descriptor_of_sddl("D:(A;;0x1f0003;;;WD)");
  ASSERT_TRUE(open_to_all);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, open_to_all.get(), FALSE};
  UniqueHandle planted(CreateEventW(&attributes, FALSE, FALSE, L"Global\\QuorvaneSAS"));
  ASSERT_TRUE(planted.valid());

  testenv::LogCapture log;
  UniqueHandle event = service::make_ctrl_alt_del_event();
  EXPECT_FALSE(event.valid()) << "the service took an event that someone else made";
  const auto& lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "WARN ");
  EXPECT_EQ(
      lines[0].message,
      "service: Ctrl+Alt+Del is not available: Global\\QuorvaneSAS exists already, made by another program");
  // Nothing of the planted event was changed.
  EXPECT_EQ(dacl_of_object(planted.get()), dacl_of_sddl("D:(A;;0x1f0003;;;WD)"));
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

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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
  service::ProgramReplacement replacement(program->file(), target, waits);
  ASSERT_TRUE(replacement.write_new());
  // Nothing installed yet: nothing to set aside.
  auto aside = replacement.set_aside();
  ASSERT_TRUE(aside) << aside.error();
  EXPECT_EQ(*aside, std::nullopt);
  ASSERT_TRUE(replacement.move_new_into_place());
  EXPECT_EQ(testenv::read_bytes(filesys::to_path(target)), testenv::read_bytes(filesys::to_path(*path)));
  // Only the target is left: the new file beside it took its place.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"QuorvaneHost.exe"});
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
  service::ProgramReplacement replacement(opened.get(), target, waits);
  ASSERT_TRUE(replacement.write_new());
  ASSERT_TRUE(replacement.set_aside());
  ASSERT_TRUE(replacement.move_new_into_place());
  EXPECT_EQ(testenv::read_bytes(filesys::to_path(target)), "the program that was started");
}

TEST(ServiceUpgrade, SettingAsideWaitsWhileTheOldProgramIsHeldAndGivesUpWithTheSystemsText) {
  testenv::TempFolder folder;
  const fs::path source = folder.path() / "new.exe";
  testenv::write_bytes(source, "new program");
  const fs::path target = folder.path() / "QuorvaneHost.exe";
  testenv::write_bytes(target, "old program");
  UniqueHandle opened = open_for_copy(source);
  ASSERT_TRUE(opened.valid());
  auto hold = [&] {
    return UniqueHandle(
        CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  };

  // Held for good without sharing: after ten seconds of retries, the failure, and the installed
  // program where it was once the new file is taken away.
  ScriptedWaits forever;
  forever.held = hold();
  ASSERT_TRUE(forever.held.valid());
  service::ProgramReplacement refused(opened.get(), testenv::utf8(target), forever);
  ASSERT_TRUE(refused.write_new());
  auto aside = refused.set_aside();
  ASSERT_FALSE(aside);
  EXPECT_TRUE(aside.error().starts_with("Couldn't copy QuorvaneHost.exe to " + testenv::utf8(target) + ": "))
      << aside.error();
  EXPECT_EQ(forever.pauses, 40);
  refused.remove_new();
  forever.held.close();
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"QuorvaneHost.exe", "new.exe"}));
  EXPECT_EQ(testenv::read_bytes(target), "old program");

  // Held, as the ending service holds it, and let go at the third pause.
  ScriptedWaits waits;
  waits.release_after = 3;
  waits.held = hold();
  ASSERT_TRUE(waits.held.valid());
  service::ProgramReplacement replacement(opened.get(), testenv::utf8(target), waits);
  ASSERT_TRUE(replacement.write_new());
  aside = replacement.set_aside();
  ASSERT_TRUE(aside) << aside.error();
  ASSERT_TRUE(*aside);
  EXPECT_EQ(waits.pauses, 3);
  ASSERT_TRUE(replacement.move_new_into_place());
  EXPECT_EQ(testenv::read_bytes(target), "new program");
  EXPECT_EQ(testenv::read_bytes(filesys::to_path(**aside)), "old program");
  EXPECT_EQ(service::set_aside_programs(testenv::utf8(folder.path())), std::vector<std::string>{**aside});
}

// The system's hold on a running program: its file mapped as an image, the file's own handle closed.
class RunningImage {
 public:
  explicit RunningImage(const fs::path& program) {
    UniqueHandle file(CreateFileW(program.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return;
    section_ =
        UniqueHandle(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr));
    if (section_.valid()) view_ = MapViewOfFile(section_.get(), FILE_MAP_READ, 0, 0, 0);
  }
  RunningImage(const RunningImage&) = delete;
  RunningImage& operator=(const RunningImage&) = delete;
  ~RunningImage() {
    if (view_) UnmapViewOfFile(view_);
  }
  bool mapped() const { return view_ != nullptr; }

 private:
  UniqueHandle section_;
  void* view_ = nullptr;
};

// A program that runs (the user's window started from the installed file) cannot be overwritten,
// which is why a plain replacement failed; set aside, the new one takes its name, and the way back
// puts the running one in its place again.
TEST(ServiceUpgrade, ARunningProgramIsSetAsideAndReplacedAndCanBePutBack) {
  auto path = service::program_path();
  ASSERT_TRUE(path);
  testenv::TempFolder folder;
  const fs::path target = folder.path() / "QuorvaneHost.exe";
  ASSERT_TRUE(CopyFileW(filesys::to_path(*path).c_str(), target.c_str(), TRUE));
  const auto old_program = testenv::read_bytes(target);
  const auto old_identity = service::file_identity(testenv::utf8(target));
  RunningImage running(target);
  ASSERT_TRUE(running.mapped()) << GetLastError();

  const fs::path source = folder.path() / "new.exe";
  testenv::write_bytes(source, "new program");
  UniqueHandle opened = open_for_copy(source);
  ASSERT_TRUE(opened.valid());
  const fs::path copy = folder.path() / "plain.new";
  testenv::write_bytes(copy, "new program");
  EXPECT_FALSE(MoveFileExW(copy.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
      << "a running program was overwritten";

  ScriptedWaits waits;
  service::ProgramReplacement replacement(opened.get(), testenv::utf8(target), waits);
  ASSERT_TRUE(replacement.write_new());
  auto aside = replacement.set_aside();
  ASSERT_TRUE(aside) << aside.error();
  ASSERT_TRUE(*aside);
  EXPECT_EQ(waits.pauses, 0);
  EXPECT_TRUE(filesys::to_path(**aside).filename().string().starts_with("QuorvaneHost.exe.old-")) << **aside;
  ASSERT_TRUE(replacement.move_new_into_place());
  EXPECT_EQ(testenv::read_bytes(target), "new program");
  EXPECT_EQ(service::file_identity(**aside), old_identity);

  replacement.remove_new();
  ASSERT_TRUE(replacement.restore(**aside));
  EXPECT_EQ(service::file_identity(testenv::utf8(target)), old_identity);
  EXPECT_EQ(testenv::read_bytes(target), old_program);
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"QuorvaneHost.exe", "new.exe", "plain.new"}));
}

// ---- the machine folder with the system's calls ----

TEST(MachineFolderCalls, TheResetRunsOnARealFolderAndSetsAsideWhatItCannotTrust) {
  testenv::TempFolder folder;
  const fs::path machine = folder.path() / "Quorvane";
  fs::create_directories(machine / "ipc" / "old");
  testenv::write_bytes(machine / "host.json", "{\"planted\": true}");
  testenv::write_bytes(machine / "ipc" / "session-1.json", "{\"port\":1,\"key\":\"planted\"}");
  testenv::write_bytes(machine / "ipc" / "old" / "notes.txt", "notes");

  // As the installer sees them, whose own files count as anyone's: the folder is this test's user's
  // (and under wine every file is), so it is set aside whole and a new one made.
  auto secured = service::secure_machine_folder(*service::system_folders(false), testenv::utf8(machine));
  ASSERT_TRUE(secured) << secured.error();
  ASSERT_TRUE(*secured);
  const fs::path aside = filesys::to_path(**secured);
  EXPECT_TRUE(aside.filename().string().starts_with("Quorvane.untrusted-")) << aside;
  EXPECT_EQ(testenv::read_bytes(aside / "host.json"), "{\"planted\": true}");
  EXPECT_EQ(testenv::read_bytes(aside / "ipc" / "old" / "notes.txt"), "notes");
  EXPECT_TRUE(fs::is_directory(machine));
  EXPECT_TRUE(fs::is_empty(machine));
  if (!testenv::under_wine()) {
    auto entry = service::system_folders(false)->inspect(testenv::utf8(machine));
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->trusted);
  }
}

TEST(MachineFolderCalls, AFileWithAnotherNameIsSeenAndItsNameRemovedNotTakenOver) {
  testenv::TempFolder folder, elsewhere;
  const fs::path machine = folder.path() / "Quorvane";
  fs::create_directories(machine);
  const fs::path target = elsewhere.path() / "system.ini";
  testenv::write_bytes(target, "keep me");
  ASSERT_TRUE(CreateHardLinkW((machine / "service.log").c_str(), target.c_str(), nullptr));
  testenv::write_bytes(machine / "host.log", "a log");
  const std::string before = testenv::protection(target);

  // The process's own files count here, so that the folder is kept and looked through, as one of
  // SYSTEM's would be by the installer.
  auto folders = service::system_folders(true);
  auto entry = folders->inspect(testenv::utf8(machine / "service.log"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->names, 2u);
  auto secured = service::secure_machine_folder(*folders, testenv::utf8(machine));
  ASSERT_TRUE(secured) << secured.error();
  EXPECT_FALSE(fs::exists(machine / "service.log"));
  EXPECT_EQ(testenv::read_bytes(machine / "host.log"), "a log");
  EXPECT_EQ(testenv::read_bytes(target), "keep me");
  EXPECT_EQ(testenv::protection(target), before);
}

TEST(MachineFolderCalls, AFolderOrTicketWhoseRightsLetOthersChangeItIsRefused) {
  testenv::TempFolder folder;
  auto folders = service::system_folders(true);
  const std::string machine = testenv::utf8(folder.path() / "Quorvane");
  ASSERT_TRUE(service::ready_folder(*folders, machine, service::Untrusted::Refuse));
  testenv::set_unusual_protection(filesys::to_path(machine));
  auto entry = folders->inspect(machine);
  ASSERT_TRUE(entry);
  if (entry->trusted) {
    ASSERT_TRUE(testenv::under_wine());
    GTEST_SKIP() << "this wine keeps no rights that let others write: " << testenv::protection(filesys::to_path(machine));
  }
  EXPECT_TRUE(entry->others_may_change);
  auto refused = service::ready_folder(*folders, machine, service::Untrusted::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), machine + " lets other users change it");

  const fs::path ticket = folder.path() / "session-1.json";
  testenv::write_bytes(ticket, "{\"port\":1,\"key\":\"planted\"}");
  ASSERT_TRUE(ipc::ticket_file::read_trusted(testenv::utf8(ticket)));
  testenv::set_unusual_protection(ticket);
  auto read = ipc::ticket_file::read_trusted(testenv::utf8(ticket));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text, "other users can change the ticket");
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
  EXPECT_TRUE(fs::is_directory(file));
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    if (entry.path().filename().string().starts_with("plain.untrusted-")) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testenv::read_bytes(aside.front()), "not a folder");
}

// The child of the case below: tells that it runs, then waits to be ended.
TEST(EndingJob, DISABLED_AChildThatWaits) {
  if (auto marker = env::get("QUORVANE_TEST_CHILD_MARKER")) testenv::write_bytes(*marker, "running");
  Sleep(INFINITE);
}

// The worker's job: the process is in it from its start, runs, and ends when the job's one handle
// closes, as the system closes it when the service ends, however it ends.
TEST(EndingJob, TheProcessRunsInItsJobAndEndsWhenTheJobCloses) {
  wchar_t self[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  HANDLE own = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own));
  UniqueHandle own_token(own);
  HANDLE duplicate = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(own_token.get(), TOKEN_ALL_ACCESS, nullptr, SecurityIdentification,
                               TokenPrimary, &duplicate));
  UniqueHandle token(duplicate);
  for (service::JobEntry entry : {service::JobEntry::AtCreation, service::JobEntry::Suspended}) {
    SCOPED_TRACE(entry == service::JobEntry::AtCreation ? "at creation" : "suspended");
    testenv::TempFolder folder;
    const std::filesystem::path marker = folder.path() / "child.txt";
    testenv::ScopedVar pass("QUORVANE_TEST_CHILD_MARKER", testenv::utf8(marker));
    std::wstring command =
        L"\"" + std::wstring(self) +
        L"\" --gtest_also_run_disabled_tests --gtest_filter=EndingJob.DISABLED_AChildThatWaits";
    auto started = service::start_in_ending_job(token.get(), command, L"winsta0\\default", entry);
    ASSERT_TRUE(started) << started.error();
    BOOL in_job = FALSE;
    ASSERT_TRUE(IsProcessInJob(started->process.get(), started->job.get(), &in_job));
    EXPECT_TRUE(in_job);
    EXPECT_TRUE(testenv::eventually([&] { return testenv::read_bytes(marker).value_or("") == "running"; },
                                    std::chrono::seconds(30)))
        << "the child never ran";
    EXPECT_EQ(WaitForSingleObject(started->process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    started->job.close();
    EXPECT_EQ(WaitForSingleObject(started->process.get(), 10000), WAIT_OBJECT_0)
        << "the child outlived its job";
  }
}

}  // namespace

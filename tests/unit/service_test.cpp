// The service's portable rules: its folders and command lines, the policy value the installer
// raises, the supervision of its worker (sessions, restarts, the delays after failed starts), the
// machine folder's safety against a fake of the file system, and the installer's copy of itself with
// its way back to the earlier program and service.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "log_capture.h"
#include "platform/file_trust.h"
#include "platform/filesys.h"
#include "service/ctrl_alt_del.h"
#include "service/env_folders.h"
#include "service/install_plan.h"
#include "service/installation.h"
#include "service/machine_folder.h"
#include "service/supervisor.h"
#include "service/upgrade.h"
#include "settings/config.h"
#include "testenv.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ServiceLayout, FoldersComeFromTheEnvironmentOrFallBackToDriveC) {
  struct Row {
    const char* variable;
    std::optional<const char*> value;
    std::string (*folder)();
    const char* expected;
  } rows[] = {
      {"ProgramData", "C:\\ProgramData", &service::machine_data_dir, "C:\\ProgramData\\Quorvane"},
      {"ProgramData", "D:\\Shared\\", &service::machine_data_dir, "D:\\Shared\\Quorvane"},
      {"ProgramData", std::nullopt, &service::machine_data_dir, "C:\\ProgramData\\Quorvane"},
      {"ProgramFiles", "D:\\Apps", &service::install_dir, "D:\\Apps\\Quorvane"},
      {"ProgramFiles", std::nullopt, &service::install_dir, "C:\\Program Files\\Quorvane"},
      {"ProgramFiles", std::nullopt, &service::installed_program, "C:\\Program Files\\Quorvane\\QuorvaneHost.exe"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.variable) + "=" + row.value.value_or("(unset)"));
    // Put back as it was afterwards.
    testenv::ScopedVar variable(row.variable, row.value.value_or(""));
    if (!row.value) testenv::unset_var(row.variable);
    EXPECT_EQ(row.folder(), row.expected);
  }
}

TEST(ServiceLayout, CommandLinesQuoteTheProgramPath) {
  EXPECT_EQ(service::command_line("C:\\Program Files\\Quorvane\\QuorvaneHost.exe", "--service"),
            "\"C:\\Program Files\\Quorvane\\QuorvaneHost.exe\" --service");
  EXPECT_EQ(service::command_line("C:\\q.exe", "--worker"), "\"C:\\q.exe\" --worker");
}

// Only SYSTEM and the account the service (and so its worker) runs as may use the Ctrl+Alt+Del
// event: LocalSystem on Windows, the one user under wine.
TEST(ServiceLayout, TheCtrlAltDelEventIsForSystemAndTheServicesOwnAccountAlone) {
  EXPECT_EQ(service::sas_event_sddl("S-1-5-18"), "D:P(A;;0x1f0003;;;SY)");
  EXPECT_EQ(service::sas_event_sddl(""), "D:P(A;;0x1f0003;;;SY)");
  EXPECT_EQ(service::sas_event_sddl("S-1-5-21-1-2-3-1000"),
            "D:P(A;;0x1f0003;;;SY)(A;;0x1f0003;;;S-1-5-21-1-2-3-1000)");
}

TEST(ServiceLayout, OnlyProgramsThatAnUpgradeSetAsideAreItsLeftovers) {
  struct Row {
    const char* name;
    bool set_aside;
  } rows[] = {{"QuorvaneHost.exe.old-0123456789abcdef", true},
              {"QuorvaneHost.exe.old-1", true},
              {"QuorvaneHost.exe.old-", false},
              {"QuorvaneHost.exe", false},
              {"QuorvaneHost.exe.0123abcd.new", false},
              {"notes.old-1", false},
              {"xQuorvaneHost.exe.old-1", false}};
  for (const Row& row : rows) EXPECT_EQ(service::is_set_aside_program(row.name), row.set_aside) << row.name;
}

TEST(ServiceLayout, SasPolicyGainsTheServicesBitAndKeepsTheRest) {
  struct Row {
    std::optional<std::uint32_t> read;
    std::optional<std::uint32_t> written;
  } rows[] = {{std::nullopt, 1}, {0, 1}, {2, 3}, {1, std::nullopt}, {3, std::nullopt}, {4, std::nullopt},
              {0xFFFFFFFF, std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.read ? std::to_string(*row.read) : "missing");
    EXPECT_EQ(service::raised_sas_policy(row.read), row.written);
  }
}

// A scripted worker: the console session and the worker's exit code are set by the test; every call
// is recorded.
class FakeWorker : public service::WorkerControl {
 public:
  std::uint32_t session = 1;
  std::uint32_t code = service::STILL_RUNNING;
  bool start_fails = false;
  std::vector<std::string> calls;

  std::uint32_t console_session() override { return session; }
  std::uint32_t exit_code() override { return code; }
  void terminate() override {
    calls.push_back("terminate");
    code = 0;
  }
  void release() override { calls.push_back("release"); }
  std::expected<void, std::string> start(std::uint32_t in) override {
    calls.push_back("start " + std::to_string(in));
    if (start_fails) return std::unexpected(std::string("CreateProcessAsUser failed (no) (os error 5)"));
    code = service::STILL_RUNNING;
    return {};
  }
};

class SupervisorTest : public testing::Test {
 protected:
  // One pass at t0 plus the given time; the log lines it wrote, without their "service: " prefix.
  std::vector<std::string> pass(Clock::duration at) {
    worker.calls.clear();
    testenv::LogCapture log;
    supervisor.pass(worker, t0 + at);
    std::vector<std::string> lines;
    for (auto& message : log.messages()) {
      EXPECT_TRUE(message.starts_with("service: ")) << message;
      lines.push_back(message.substr(9));
    }
    return lines;
  }

  Clock::time_point t0 = Clock::now();
  FakeWorker worker;
  service::Supervisor supervisor{t0};
};

using Lines = std::vector<std::string>;
using Calls = std::vector<std::string>;

TEST_F(SupervisorTest, StartsOneWorkerInTheConsoleSessionAndLeavesItAlone) {
  EXPECT_EQ(pass(0s), Lines{"worker started in screen session 1"});
  EXPECT_EQ(worker.calls, Calls{"start 1"});
  EXPECT_EQ(pass(1s), Lines{});
  EXPECT_EQ(worker.calls, Calls{});
}

TEST_F(SupervisorTest, AWorkerThatEndedIsReplacedInTheSamePass) {
  pass(0s);
  worker.code = 0xC0000005;
  EXPECT_EQ(pass(1s), (Lines{"worker stopped (exit code 3221225477)", "worker started in screen session 1"}));
  EXPECT_EQ(worker.calls, (Calls{"release", "start 1"}));
}

TEST_F(SupervisorTest, ASessionChangeEndsTheOldWorkerAndStartsOneInTheNewSession) {
  pass(0s);
  worker.session = 2;
  EXPECT_EQ(pass(1s), (Lines{"screen session changed (1 -> 2): restarting the worker",
                             "worker started in screen session 2"}));
  EXPECT_EQ(worker.calls, (Calls{"terminate", "release", "start 2"}));
}

TEST_F(SupervisorTest, NoWorkerWhileNoSessionIsAttached) {
  worker.session = service::NO_SESSION;
  EXPECT_EQ(pass(0s), Lines{});
  EXPECT_EQ(worker.calls, Calls{});
  worker.session = 1;
  EXPECT_EQ(pass(1s), Lines{"worker started in screen session 1"});
  // Detached while it runs: the worker ends, and the next one waits for a session.
  worker.session = service::NO_SESSION;
  EXPECT_EQ(pass(2s), Lines{"screen session changed (1 -> 4294967295): restarting the worker"});
  EXPECT_EQ(worker.calls, (Calls{"terminate", "release"}));
  EXPECT_EQ(pass(3s), Lines{});
  worker.session = 1;
  EXPECT_EQ(pass(4s), Lines{"worker started in screen session 1"});
}

TEST_F(SupervisorTest, FailedStartsWaitLongerEachTimeUpToThirtySeconds) {
  worker.start_fails = true;
  std::vector<int> attempts;
  // Passes a second apart, as the service's waits make them.
  for (int second = 0; second <= 100; ++second) {
    auto lines = pass(std::chrono::seconds(second));
    if (worker.calls.empty()) continue;
    attempts.push_back(second);
    EXPECT_EQ(lines, Lines{"couldn't start the worker: CreateProcessAsUser failed (no) (os error 5)"});
  }
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 3, 7, 15, 31, 61, 91}));

  // The first success resets the delay: the next failure waits one second again.
  worker.start_fails = false;
  pass(121s);
  worker.code = 1;
  worker.start_fails = true;
  pass(122s);
  EXPECT_EQ(worker.calls, (Calls{"release", "start 1"}));
  pass(122s + 999ms);
  EXPECT_EQ(worker.calls, Calls{});
  pass(123s);
  EXPECT_EQ(worker.calls, Calls{"start 1"});
}

TEST_F(SupervisorTest, StopEndsTheWorkerIfThereIsOne) {
  supervisor.stop(worker);
  EXPECT_EQ(worker.calls, Calls{});
  pass(0s);
  worker.calls.clear();
  supervisor.stop(worker);
  EXPECT_EQ(worker.calls, (Calls{"terminate", "release"}));
}

// ---- the machine data folder ----

using service::EntryKind;

// A file system of named entries, each with its kind, whether it is trusted (owner and rights), its
// number of names and a file's bytes. Every change is recorded; a change to a path in refused fails
// as the system's refusal would.
class FakeFolders : public service::FolderSystem {
 public:
  struct Node {
    EntryKind kind;
    bool trusted;
    std::uint32_t names = 1;
    std::string bytes = {};
    // Not trusted for its rights: its owner is SYSTEM or the administrators.
    bool open_rights = false;
    // Whom the distrust is about: the owner, or the account its rights let change it.
    std::string account = {};
  };
  std::map<std::string, Node> nodes;
  std::set<std::string> refused;
  std::vector<std::string> calls;

  Result<service::Entry> inspect(const std::string& path) override {
    auto found = nodes.find(path);
    if (found == nodes.end()) return service::Entry{};
    const Node& node = found->second;
    return service::Entry{node.kind, node.trusted, node.open_rights, node.names, node.account};
  }
  Result<void> create_folder(const std::string& path) override {
    return change("create " + path, path, [&] { nodes[path] = {EntryKind::Folder, true}; });
  }
  Result<std::vector<std::string>> list(const std::string& folder) override {
    std::vector<std::string> names;
    for (const auto& [path, node] : nodes) {
      std::string name = filesys::to_text(filesys::to_path(path).filename());
      if (path != folder && filesys::join(folder, name) == path) names.push_back(name);
    }
    return names;
  }
  Result<void> take_over(const std::string& path, EntryKind kind) override {
    EXPECT_EQ(nodes.at(path).kind, kind) << path;
    return change("take over " + path, path, [&] { nodes[path].trusted = true; });
  }
  Result<void> remove(const std::string& path) override {
    return change("remove " + path, path, [&] { nodes.erase(path); });
  }
  Result<void> rename(const std::string& from, const std::string& to) override {
    return change("rename " + from + " to " + to, from, [&] {
      // A folder takes what is in it along.
      std::string inside = filesys::join(from, "x");
      inside.pop_back();
      std::map<std::string, Node> moved;
      for (auto it = nodes.begin(); it != nodes.end();) {
        if (it->first == from || it->first.starts_with(inside)) {
          moved[to + it->first.substr(from.size())] = it->second;
          it = nodes.erase(it);
        } else {
          ++it;
        }
      }
      nodes.merge(moved);
    });
  }
  Result<std::optional<std::string>> read_trusted(const std::string& path) override {
    auto found = nodes.find(path);
    if (found == nodes.end() || found->second.kind != EntryKind::File || !found->second.trusted ||
        found->second.names != 1)
      return std::nullopt;
    return found->second.bytes;
  }
  Result<void> write_new(const std::string& path, const std::string& bytes) override {
    EXPECT_FALSE(nodes.contains(path)) << path;
    return change("write " + path, path, [&] { nodes[path] = {EntryKind::File, true, 1, bytes}; });
  }

 private:
  Result<void> change(std::string call, const std::string& path, const std::function<void()>& apply) {
    calls.push_back(std::move(call));
    if (refused.contains(path))
      return io_error(ErrorKind::PermissionDenied, "Access is denied. (os error 5)");
    apply();
    return {};
  }
};

class MachineFolderRules : public testing::Test {
 protected:
  // The path of the names inside the machine folder.
  template <class... Names>
  std::string at(Names... names) const {
    std::string path = top;
    ((path = filesys::join(path, names)), ...);
    return path;
  }

  const std::string top = filesys::join("ProgramData", "Quorvane");
  FakeFolders folders;
};

// The calls with each new aside name shown as "{name}.untrusted-*".
std::vector<std::string> masked(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& call : calls)
    out.push_back(std::regex_replace(call, std::regex("\\.untrusted-[0-9a-f]{16}"), ".untrusted-*"));
  return out;
}

// The administrators own it, but its rights let other users change it.
const FakeFolders::Node OPEN_RIGHTS{.kind = EntryKind::Folder, .trusted = false, .open_rights = true};

TEST_F(MachineFolderRules, AtRunTimeOnlyAFolderOfSystemOrTheAdministratorsIsUsed) {
  using service::Untrusted;
  const std::string aside = top + ".untrusted-*";
  struct Row {
    const char* what;
    std::optional<FakeFolders::Node> there;
    Untrusted untrusted;
    std::vector<std::string> calls;
    std::string error;  // empty: ready
  } rows[] = {
      {"missing", std::nullopt, Untrusted::Refuse, {"create " + top}, ""},
      {"ours", FakeFolders::Node{EntryKind::Folder, true}, Untrusted::Refuse, {}, ""},
      {"another user's",
       FakeFolders::Node{EntryKind::Folder, false},
       Untrusted::Refuse,
       {},
       top + " belongs to another user"},
      {"the administrators', with rights for others", OPEN_RIGHTS, Untrusted::Refuse, {},
       top + " lets other users change it"},
      {"a link", FakeFolders::Node{EntryKind::Link, false}, Untrusted::Refuse, {}, top + " is a link to another place"},
      {"a file", FakeFolders::Node{EntryKind::File, true}, Untrusted::Refuse, {}, top + " is not a folder"},
      {"another user's, set aside",
       FakeFolders::Node{EntryKind::Folder, false},
       Untrusted::MoveAside,
       {"rename " + top + " to " + aside, "create " + top},
       ""},
      {"with rights for others, set aside",
       OPEN_RIGHTS,
       Untrusted::MoveAside,
       {"rename " + top + " to " + aside, "create " + top},
       ""},
      {"a link, set aside",
       FakeFolders::Node{EntryKind::Link, false},
       Untrusted::MoveAside,
       {"rename " + top + " to " + aside, "create " + top},
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    folders = FakeFolders{};
    if (row.there) folders.nodes[top] = *row.there;
    auto ready = service::ready_folder(folders, top, row.untrusted);
    EXPECT_EQ(ready ? "" : ready.error(), row.error);
    EXPECT_EQ(masked(folders.calls), row.calls);
    // Whatever was refused is left exactly as it was.
    if (!row.error.empty()) {
      EXPECT_EQ(folders.nodes.at(top).kind, row.there->kind);
    }
  }

  folders = FakeFolders{};
  folders.refused.insert(top);
  auto failed = service::ready_folder(folders, top, Untrusted::Refuse);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't protect " + top + " from other users: Access is denied. (os error 5)");
}

TEST_F(MachineFolderRules, AFolderThatCannotBeTrustedIsSetAsideUnderANewNameEachTime) {
  // Nobody can take the names beforehand, and an earlier one is never reused.
  std::set<std::string> names;
  for (int round = 0; round < 3; ++round) {
    folders.calls.clear();
    folders.nodes[top] = {EntryKind::Folder, false};
    ASSERT_TRUE(service::ready_folder(folders, top, service::Untrusted::MoveAside));
    ASSERT_EQ(folders.calls.size(), 2u);
    names.insert(folders.calls[0]);
  }
  EXPECT_EQ(names.size(), 3u);
}

// The service sets the machine folder aside without asking anyone, and the worker then makes a new
// identity: the log says what went where, and why.
TEST_F(MachineFolderRules, WhatTheServiceSetsAsideIsToldWithItsReasonAndItsNewName) {
  const std::string ann = "S-1-5-21-1004336348-1177238915-682003330-1001";
  const std::string users = "S-1-5-32-545";
  struct Row {
    const char* what;
    FakeFolders::Node there;
    std::string reason;
  } rows[] = {
      {"another user's",
       {.kind = EntryKind::Folder, .trusted = false, .account = ann},
       "belongs to " + file_trust::account_text(ann)},
      {"the administrators', with rights for others",
       {.kind = EntryKind::Folder, .trusted = false, .open_rights = true, .account = users},
       "lets " + file_trust::account_text(users) + " change it"},
      {"a link", {.kind = EntryKind::Link, .trusted = false}, "is a link to another place"},
      {"a file", {.kind = EntryKind::File, .trusted = true}, "is not a folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    folders = FakeFolders{};
    folders.nodes[top] = row.there;
    testenv::LogCapture log;
    auto ready = service::ready_folder(folders, top, service::Untrusted::MoveAside);
    ASSERT_TRUE(ready) << ready.error();
    ASSERT_TRUE(*ready);
    ASSERT_FALSE(folders.calls.empty());
    const std::string renamed = folders.calls.front();
    EXPECT_EQ(**ready, (service::SetAside{top, row.reason, renamed.substr(renamed.rfind(" to ") + 4)}));
    EXPECT_EQ(folders.nodes.at((*ready)->moved_to).kind, row.there.kind);
    service::log_set_aside(**ready);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "WARN ");
    EXPECT_EQ(lines[0].message, "service: " + top + " " + row.reason + ", so it was moved to " +
                                    (*ready)->moved_to +
                                    " and a new one made; this computer gets a new ID and settings");
  }

  // Nothing set aside, nothing to tell.
  for (bool missing : {true, false}) {
    folders = FakeFolders{};
    if (!missing) folders.nodes[top] = {EntryKind::Folder, true};
    auto ready = service::ready_folder(folders, top, service::Untrusted::MoveAside);
    ASSERT_TRUE(ready);
    EXPECT_FALSE(*ready);
  }
}

TEST_F(MachineFolderRules, TheInstallerMovesAnUntrustedFolderAsideAndMakesAFreshOne) {
  // Made before the install by a user, or by an administrator with rights that let others write,
  // delete or change its rights: a handle its user opened then keeps every right it had, whoever
  // owns the folder afterwards, so it is not taken over in place. What is in it stays with it.
  const std::vector<std::string> moved = {"rename " + top + " to " + top + ".untrusted-*", "create " + top,
                                          "take over " + top};
  struct Row {
    const char* what;
    EntryKind kind;
    bool trusted;
    bool open_rights;
    std::vector<std::string> calls;
  } rows[] = {
      {"another user's", EntryKind::Folder, false, false, moved},
      {"the administrators', with rights for others", EntryKind::Folder, false, true, moved},
      {"a file", EntryKind::File, true, false, moved},
      {"a link", EntryKind::Link, false, false, {"remove " + top, "create " + top, "take over " + top}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    folders = FakeFolders{};
    folders.nodes[top] = {.kind = row.kind, .trusted = row.trusted, .open_rights = row.open_rights};
    if (row.kind == EntryKind::Folder) {
      folders.nodes[at("host.json")] = {EntryKind::File, false, 1, "{}"};
      folders.nodes[at("ipc")] = {EntryKind::Folder, false};
    }
    auto secured = service::secure_machine_folder(folders, top);
    ASSERT_TRUE(secured) << secured.error();
    EXPECT_EQ(masked(folders.calls), row.calls);
    // Only the new folder is there now, and the old one is where the installer says.
    EXPECT_EQ(folders.nodes.count(at("host.json")) + folders.nodes.count(at("ipc")), 0u);
    EXPECT_TRUE(folders.nodes.at(top).trusted);
    if (row.kind == EntryKind::Link) {
      EXPECT_EQ(*secured, std::nullopt);
    } else {
      ASSERT_TRUE(*secured);
      EXPECT_EQ(folders.calls[0], "rename " + top + " to " + **secured);
    }
  }

  // A move that the system refuses fails the install, and nothing is made in the folder's place.
  folders = FakeFolders{};
  folders.nodes[top] = OPEN_RIGHTS;
  folders.refused.insert(top);
  auto failed = service::secure_machine_folder(folders, top);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't protect " + top + " from other users: Access is denied. (os error 5)");
  EXPECT_EQ(masked(folders.calls), (std::vector<std::string>{"rename " + top + " to " + top + ".untrusted-*"}));
}

TEST_F(MachineFolderRules, TheInstallerTakesOverEverythingAndKeepsNothingAnotherUserCouldUse) {
  // A folder of an earlier install, in which a user left what they could: a settings file with an
  // identity and password they know, a ticket and a link in an "ipc" folder they made, a link that
  // leads elsewhere, and files with a second name elsewhere (whose new rights would land on a file
  // of their choice). The worker's own ticket and a file of SYSTEM's are there too.
  folders.nodes = {
      {top, {EntryKind::Folder, true}},
      {at("elsewhere"), {EntryKind::Link, false}},
      {at("host.json"), {EntryKind::File, false}},
      {at("host.log"), {EntryKind::File, true}},
      {at("service.log"), {EntryKind::File, true, 2}},
      {at("ipc"), {EntryKind::Folder, false}},
      {at("ipc", "session-1.json"), {EntryKind::File, false}},
      {at("ipc", "session-2.json"), {EntryKind::File, true}},
      {at("ipc", "session-3.json"), {EntryKind::File, true, 2}},
      {at("ipc", "to-system32"), {EntryKind::Link, false}},
      {at("ipc", "old"), {EntryKind::Folder, false}},
      {at("ipc", "old", "notes.txt"), {EntryKind::File, false}},
      {at("ipc", "old", "system.ini"), {EntryKind::File, false, 3}},
  };
  auto secured = service::secure_machine_folder(folders, top);
  ASSERT_TRUE(secured) << secured.error();
  EXPECT_EQ(*secured, std::nullopt);
  EXPECT_EQ(folders.calls, (std::vector<std::string>{
                               "take over " + top,
                               "remove " + at("elsewhere"),
                               "rename " + at("host.json") + " to " + at("host.untrusted.json"),
                               "take over " + at("host.log"),
                               "take over " + at("ipc"),
                               "take over " + at("ipc", "old"),
                               "take over " + at("ipc", "old", "notes.txt"),
                               "remove " + at("ipc", "old", "system.ini"),
                               "remove " + at("ipc", "session-1.json"),
                               "remove " + at("ipc", "session-3.json"),
                               "remove " + at("ipc", "to-system32"),
                               "remove " + at("service.log"),
                           }));
  // What stays is trusted, and no settings file of another user is there to be used.
  for (const auto& [path, node] : folders.nodes) {
    if (path != at("ipc", "session-2.json") && path != at("host.untrusted.json")) {
      EXPECT_TRUE(node.trusted) << path;
    }
    EXPECT_NE(node.kind, EntryKind::Link) << path;
    EXPECT_EQ(node.names, 1u) << path;
  }
  EXPECT_FALSE(folders.nodes.contains(at("host.json")));
}

TEST_F(MachineFolderRules, TheInstallerFailsWithTheEntryItCouldNotSecure) {
  // A settings file that the administrators own is the service's own: kept, and given its rights.
  folders.nodes = {{top, {EntryKind::Folder, true}}, {at("host.json"), {EntryKind::File, true}}};
  ASSERT_TRUE(service::secure_machine_folder(folders, top));
  EXPECT_EQ(folders.calls, (std::vector<std::string>{"take over " + top, "take over " + at("host.json")}));

  // Nothing inside a folder that could not be taken over is touched.
  folders = FakeFolders{};
  folders.nodes = {{top, {EntryKind::Folder, true}},
                   {at("ipc"), {EntryKind::Folder, false}},
                   {at("ipc", "session-1.json"), {EntryKind::File, false}}};
  folders.refused.insert(at("ipc"));
  auto secured = service::secure_machine_folder(folders, top);
  ASSERT_FALSE(secured);
  EXPECT_EQ(secured.error(),
            "Couldn't protect " + at("ipc") + " from other users: Access is denied. (os error 5)");
  EXPECT_EQ(folders.calls, (std::vector<std::string>{"take over " + top, "take over " + at("ipc")}));
}

TEST_F(MachineFolderRules, TheSettingsAreCarriedOverAsParsedValuesNeverAsTheFile) {
  const std::string aside = top + ".untrusted-0123456789abcdef";
  const std::string old_settings =
      R"({"device_id": "111111111", "device_secret": "old", "password_key": "aa", "planted": [1, 2]})";
  const std::string user_settings = R"(  {"device_id": "222222222", "device_secret": "user", "mic_on": true}  )";
  auto written = [](const std::string& text) { return *config::to_text(*config::parse(text)); };
  struct Row {
    const char* what;
    std::optional<FakeFolders::Node> old_file;  // host.json in the folder set aside
    std::optional<std::string> user;            // the installing user's own host.json
    bool in_place;                              // the new folder has a host.json already
    std::optional<std::string> expected;        // the new host.json; none: nothing written
    bool said;                                  // "copied this computer's ID and settings ..."
  } rows[] = {
      {"the old folder's, which only SYSTEM and the administrators could write",
       FakeFolders::Node{EntryKind::File, true, 1, old_settings}, user_settings, false, written(old_settings), true},
      {"the old folder's is another user's: the user's own instead",
       FakeFolders::Node{EntryKind::File, false, 1, old_settings}, user_settings, false, written(user_settings), true},
      {"the old folder's has another name elsewhere",
       FakeFolders::Node{EntryKind::File, true, 2, old_settings}, user_settings, false, written(user_settings), true},
      {"the old folder's is unusable", FakeFolders::Node{EntryKind::File, true, 1, "{"}, user_settings, false,
       written(user_settings), true},
      {"the user's own, no old folder", std::nullopt, user_settings, false, written(user_settings), true},
      {"nothing to carry", std::nullopt, std::nullopt, false, std::nullopt, false},
      {"only an unusable file: said, as when a copy fails", std::nullopt, "not json", false, std::nullopt, true},
      {"the machine folder has its own", FakeFolders::Node{EntryKind::File, true, 1, old_settings}, user_settings,
       true, std::nullopt, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    folders = FakeFolders{};
    folders.nodes[top] = {EntryKind::Folder, true};
    if (row.in_place) folders.nodes[at("host.json")] = {EntryKind::File, true, 1, "the service's own"};
    std::optional<std::string> set_aside;
    if (row.old_file) {
      folders.nodes[aside] = {EntryKind::Folder, false};
      folders.nodes[filesys::join(aside, "host.json")] = *row.old_file;
      set_aside = aside;
    }
    EXPECT_EQ(service::carry_settings(folders, top, set_aside, row.user), row.said);
    if (row.in_place) {
      EXPECT_EQ(folders.nodes.at(at("host.json")).bytes, "the service's own");
    } else if (row.expected) {
      EXPECT_EQ(folders.calls, std::vector<std::string>{"write " + at("host.json")});
      EXPECT_EQ(folders.nodes.at(at("host.json")).bytes, *row.expected);
    } else {
      EXPECT_TRUE(folders.calls.empty());
    }
  }
  // What is written holds the settings alone: an unknown key of the old file does not come along.
  EXPECT_EQ(written(old_settings).find("planted"), std::string::npos);
}

// ---- the installer's copy of itself ----

TEST(ServiceUpgrade, OnlyTheRunningProgramIsCopiedAndOnlyWhenItIsNotTheInstalledOne) {
  const service::FileIdentity running{7, 100}, replacement{7, 101}, other_volume{8, 100};
  const std::string replaced = "QuorvaneHost.exe was replaced while it ran; start the installation again.";
  struct Row {
    const char* what;
    std::optional<service::FileIdentity> image;
    std::optional<service::FileIdentity> installed;
    std::string expected;
  } rows[] = {
      {"first install", running, std::nullopt, "copy"},
      {"upgrade", running, replacement, "copy"},
      {"same index on another volume", running, other_volume, "copy"},
      {"run from the installed file", running, running, "already installed"},
      {"the path led to another file", replacement, std::nullopt, replaced},
      {"the image cannot be told", std::nullopt, running, replaced},
  };
  for (const Row& row : rows) {
    auto plan = service::plan_copy(running, row.image, row.installed);
    std::string got = !plan                                 ? plan.error()
                      : *plan == service::ProgramCopy::Copy ? "copy"
                                                            : "already installed";
    EXPECT_EQ(got, row.expected) << row.what;
  }
}

// A clock that moves only when the code pauses.
class FakeWaits : public service::Waits {
 public:
  Clock::time_point now() override { return at; }
  void sleep(std::chrono::milliseconds pause) override {
    pauses.push_back(pause);
    at += pause;
  }
  Clock::time_point at = Clock::now();
  std::vector<std::chrono::milliseconds> pauses;
};

TEST(ServiceUpgrade, ACopyIsRetriedWhileTheOldProgramIsHeldForTenSeconds) {
  struct Row {
    const char* what;
    int busy_tries;  // busy this many times, then done; -1: busy for ever
    bool other_failure;
    std::size_t attempts;
    std::string error;
  } rows[] = {
      {"free at once", 0, false, 1, ""},
      {"freed after three tries", 3, false, 4, ""},
      {"held for good", -1, false, 41, "in use (os error 32)"},
      {"another failure is not retried", 0, true, 1, "not found (os error 3)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeWaits waits;
    std::size_t attempts = 0;
    std::string error = service::retry_while_busy(
        [&]() -> service::Attempt {
          ++attempts;
          if (row.other_failure) return {false, "not found (os error 3)"};
          if (row.busy_tries < 0 || static_cast<int>(attempts) <= row.busy_tries)
            return {true, "in use (os error 32)"};
          return {};
        },
        waits);
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(attempts, row.attempts);
    EXPECT_EQ(waits.pauses.size(), row.attempts - 1);
    for (auto pause : waits.pauses) EXPECT_EQ(pause, service::BUSY_RETRY_EVERY);
  }
}

// ---- the installer's order and its way back ----

// The install folder and the service manager of one machine. Files keep their identity through a
// rename, as a running program keeps its file: a file that a process runs from can be renamed but
// not deleted or overwritten. The step named in refuse fails once (or every time, with
// refuse_always), with the text the system's step would give.
class FakeMachine : public service::InstallSteps {
 public:
  static constexpr const char* PROGRAM = "QuorvaneHost.exe";
  struct File {
    std::string content;
    int id;
  };
  std::map<std::string, File> files;
  std::multiset<int> running;  // the files that processes run from, once for each process
  bool registered = false;
  std::optional<int> service_runs;  // the file the service's process runs from
  std::string refuse;
  bool refuse_always = false;
  std::vector<std::string> at_restart;

  // A program in the folder, or one that a process runs from too.
  void add(const std::string& name, const std::string& content, bool runs = false) {
    files[name] = {content, ++last_id_};
    if (runs) running.insert(last_id_);
  }
  void run_service() {
    registered = true;
    service_runs = files.at(PROGRAM).id;
    running.insert(*service_runs);
  }
  // The content of the program the service runs, or "(none)".
  std::string service_program() const {
    for (const auto& [name, file] : files)
      if (service_runs == file.id) return file.content;
    return "(none)";
  }
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> all;
    for (const auto& [name, file] : files) all[name] = file.content;
    return all;
  }

  std::vector<std::string> set_aside_programs() override {
    std::vector<std::string> found;
    for (const auto& [name, file] : files)
      if (service::is_set_aside_program(name)) found.push_back(name);
    return found;
  }
  bool remove_file(const std::string& path) override {
    if (!files.contains(path) || running.contains(files.at(path).id)) return false;
    files.erase(path);
    return true;
  }
  void remove_at_restart(const std::string& path) override { at_restart.push_back(path); }
  bool remove_service() override {
    bool was = registered;
    if (service_runs) running.erase(running.find(*service_runs));
    service_runs.reset();
    registered = false;
    return was;
  }
  std::expected<void, std::string> write_new_program() override {
    if (refused("copy")) return copy_failed();
    add(NEW, "new");
    return {};
  }
  std::expected<std::optional<std::string>, std::string> set_aside_installed() override {
    if (refused("rename")) return std::unexpected(copy_failed().error());
    if (!files.contains(PROGRAM)) return std::nullopt;
    std::string aside = "QuorvaneHost.exe.old-" + std::to_string(++asides_);
    rename(PROGRAM, aside);
    return aside;
  }
  std::expected<void, std::string> move_new_into_place() override {
    if (refused("move") || files.contains(PROGRAM)) return copy_failed();
    rename(NEW, PROGRAM);
    return {};
  }
  void remove_new_program() override {
    for (const auto& [name, file] : files) {
      if (file.content != "new") continue;
      std::string found = name;
      if (!remove_file(found)) rename(found, "QuorvaneHost.exe.old-" + std::to_string(++asides_));
      return;
    }
  }
  std::expected<void, std::string> restore_installed(const std::string& aside) override {
    if (files.contains(PROGRAM))
      return std::unexpected(
          std::string("Cannot create a file when that file already exists. (os error 183)"));
    rename(aside, PROGRAM);
    return {};
  }
  void prepare_machine() override { ++prepared; }
  std::expected<void, std::string> register_service() override {
    if (refused("create"))
      return std::unexpected(std::string("Couldn't create the service: IO error in winapi call"));
    registered = true;
    return {};
  }
  std::expected<void, std::string> start_service() override {
    if (refused("start") || !files.contains(PROGRAM))
      return std::unexpected(
          std::string("The service was installed but didn't start: IO error in winapi call"));
    if (!service_runs) run_service();
    return {};
  }

  int prepared = 0;

 private:
  static constexpr const char* NEW = "QuorvaneHost.exe.5f3a.new";
  bool refused(const std::string& step) {
    if (refuse != step) return false;
    if (!refuse_always) refuse.clear();
    return true;
  }
  static std::expected<void, std::string> copy_failed() {
    return std::unexpected(
        std::string("Couldn't copy QuorvaneHost.exe to C:\\Program Files\\Quorvane\\QuorvaneHost.exe: Access "
                    "is denied. (os error 5)"));
  }
  void rename(const std::string& from, const std::string& to) {
    files[to] = files.at(from);
    files.erase(from);
  }
  int last_id_ = 0;
  int asides_ = 0;
};

const std::string TARGET = "C:\\Program Files\\Quorvane\\QuorvaneHost.exe";
using Contents = std::map<std::string, std::string>;

struct Install {
  std::expected<void, std::string> result;
  std::vector<std::string> log;
};

Install install(FakeMachine& machine, service::ProgramCopy copy = service::ProgramCopy::Copy) {
  testenv::LogCapture capture;
  auto result = service::install_program_and_service(machine, copy, TARGET);
  return {result, capture.messages()};
}

// An upgrade while the user's window runs from the installed program: the running program is set
// aside and the new one takes its place; the set-aside file goes at the next restart.
TEST(ServiceInstallPlan, AnUpgradeSetsTheRunningProgramAsideAndStartsTheNewService) {
  FakeMachine machine;
  machine.add(FakeMachine::PROGRAM, "old", true);
  machine.run_service();
  auto done = install(machine);
  ASSERT_TRUE(done.result) << done.result.error();
  EXPECT_EQ(machine.contents(), (Contents{{"QuorvaneHost.exe", "new"}, {"QuorvaneHost.exe.old-1", "old"}}));
  EXPECT_EQ(machine.service_program(), "new");
  EXPECT_EQ(machine.at_restart, std::vector<std::string>{"QuorvaneHost.exe.old-1"});
  EXPECT_EQ(done.log, (std::vector<std::string>{"service: installed program at " + TARGET,
                                                "service: installed and started"}));
  EXPECT_EQ(machine.prepared, 1);

  // Once the window is gone, the next install removes what is left; an install from the installed
  // program removes nothing else.
  machine.running.clear();
  machine.run_service();
  ASSERT_TRUE(install(machine, service::ProgramCopy::AlreadyInstalled).result);
  EXPECT_EQ(machine.contents(), (Contents{{"QuorvaneHost.exe", "new"}}));
  EXPECT_EQ(machine.service_program(), "new");
}

TEST(ServiceInstallPlan, WithNothingRunningFromItTheOldProgramIsRemovedAtOnce) {
  FakeMachine machine;
  machine.add(FakeMachine::PROGRAM, "old");
  machine.add("QuorvaneHost.exe.old-7", "older");
  machine.add("QuorvaneHost.exe.old-8", "older, still running", true);
  machine.run_service();
  ASSERT_TRUE(install(machine).result);
  EXPECT_EQ(machine.contents(),
            (Contents{{"QuorvaneHost.exe", "new"}, {"QuorvaneHost.exe.old-8", "older, still running"}}));
  EXPECT_TRUE(machine.at_restart.empty());
}

// Whichever step fails after the old service was removed, the computer has its old program and its
// running service again, and the error says what failed.
TEST(ServiceInstallPlan, AFailedStepAfterTheRemovalPutsTheOldProgramAndServiceBack) {
  const std::string copy_text =
      "Couldn't copy QuorvaneHost.exe to C:\\Program Files\\Quorvane\\QuorvaneHost.exe: Access is denied. "
      "(os error 5)";
  const std::string program_back = "service: put the earlier program back";
  const std::string service_back = "service: started the earlier service again";
  const std::string installed = "service: installed program at " + TARGET;
  struct Row {
    const char* refuse;
    std::string error;
    std::vector<std::string> log;
  } rows[] = {
      {"copy", copy_text, {service_back}},
      {"rename", copy_text, {service_back}},
      {"move", copy_text, {program_back, service_back}},
      {"create",
       "Couldn't create the service: IO error in winapi call",
       {installed, program_back, service_back}},
      {"start",
       "The service was installed but didn't start: IO error in winapi call",
       {installed, program_back, service_back}},
  };
  for (const Row& row : rows) {
    for (bool window : {true, false}) {
      SCOPED_TRACE(std::string(row.refuse) + (window ? ", the window runs from the program" : ""));
      FakeMachine machine;
      machine.add(FakeMachine::PROGRAM, "old", window);
      machine.run_service();
      machine.refuse = row.refuse;
      auto done = install(machine);
      ASSERT_FALSE(done.result);
      EXPECT_EQ(done.result.error(), row.error);
      EXPECT_EQ(machine.contents(), (Contents{{"QuorvaneHost.exe", "old"}}));
      EXPECT_EQ(machine.service_program(), "old");
      EXPECT_EQ(done.log, row.log);
    }
  }
}

TEST(ServiceInstallPlan, AServiceThatCannotComeBackIsReportedAndTheOldProgramStays) {
  FakeMachine machine;
  machine.add(FakeMachine::PROGRAM, "old");
  machine.run_service();
  machine.refuse = "start";
  machine.refuse_always = true;
  auto done = install(machine);
  ASSERT_FALSE(done.result);
  EXPECT_EQ(done.result.error(), "The service was installed but didn't start: IO error in winapi call");
  EXPECT_EQ(machine.contents(), (Contents{{"QuorvaneHost.exe", "old"}}));
  EXPECT_TRUE(machine.registered);
  EXPECT_EQ(machine.service_program(), "(none)");
  EXPECT_EQ(done.log.back(),
            "service: couldn't start the earlier service again: The service was installed but didn't start: "
            "IO error "
            "in winapi call");
}

// With no service before it, a failed install leaves what it did for another try; a step of the
// program's replacement still leaves no half-replaced program.
TEST(ServiceInstallPlan, WithoutAnEarlierServiceWhatWasDoneRemains) {
  FakeMachine first;
  first.refuse = "start";
  auto done = install(first);
  ASSERT_FALSE(done.result);
  EXPECT_EQ(first.contents(), (Contents{{"QuorvaneHost.exe", "new"}}));
  EXPECT_TRUE(first.registered);
  EXPECT_EQ(first.service_program(), "(none)");

  FakeMachine removed_before;
  removed_before.add(FakeMachine::PROGRAM, "old");
  removed_before.refuse = "move";
  ASSERT_FALSE(install(removed_before).result);
  EXPECT_EQ(removed_before.contents(), (Contents{{"QuorvaneHost.exe", "old"}}));
  EXPECT_FALSE(removed_before.registered);

  // From the installed program nothing was removed, so nothing comes back.
  FakeMachine in_place;
  in_place.add(FakeMachine::PROGRAM, "old");
  in_place.refuse = "start";
  done = install(in_place, service::ProgramCopy::AlreadyInstalled);
  ASSERT_FALSE(done.result);
  EXPECT_EQ(in_place.contents(), (Contents{{"QuorvaneHost.exe", "old"}}));
  EXPECT_EQ(done.log, std::vector<std::string>{"service: installed program at " + TARGET});
}

}  // namespace

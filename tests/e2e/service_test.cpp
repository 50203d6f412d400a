// The Windows service for real, in the test's wine prefix: installed and removed by
// QuorvaneHost.exe itself, run by wine's service manager, keeping a worker in the console session,
// and raising Ctrl+Alt+Del when a viewer in control asks the worker for it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host_settings.h"
#include "ipc/ticket.h"
#include "ipc_window.h"
#include "rendezvous.h"
#include "settings/config.h"
#include "testenv.h"
#include "viewer.h"
#include "wine_run.h"
#include "x_display.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* PASSWORD = "service password 1";
constexpr const char* POLICY_KEY = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const char* INSTALLED = "C:\\Program Files\\Quorvane\\QuorvaneHost.exe";
constexpr const char* RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string read_file(const fs::path& path) { return testenv::read_bytes(path).value_or(""); }

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The Linux processes of this test's wine prefix whose command line holds every word.
std::vector<pid_t> prefix_processes(const std::vector<std::string>& words) {
  const char* prefix = std::getenv("WINEPREFIX");
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = read_file(entry.path() / "cmdline");
    std::string environment = read_file(entry.path() / "environ");
    // Other runs on this machine have prefixes and workers of their own.
    if (!prefix || environment.find(std::string("WINEPREFIX=") + prefix + '\0') == std::string::npos) continue;
    bool all = true;
    for (const auto& word : words) all = all && command.find(word) != std::string::npos;
    if (all) found.push_back(std::stoi(name));
  }
  return found;
}

std::vector<pid_t> workers() { return prefix_processes({"QuorvaneHost.exe", "--worker"}); }
std::vector<pid_t> services() { return prefix_processes({"QuorvaneHost.exe", "--service"}); }

class ServiceTest : public testing::Test {
 protected:
  // Each case starts from a prefix without the service and its folders, whatever ran before it
  // (the worker's IPC cases leave the machine folder behind).
  void SetUp() override {
    install_dir_ = e2e::windows_folder("ProgramFiles") / "Quorvane";
    machine_ = e2e::windows_folder("ProgramData") / "Quorvane";
    roaming_ = e2e::windows_folder("APPDATA") / "Quorvane";
    public_ = e2e::windows_folder("PUBLIC") / "Quorvane";
    clear_prefix();
  }

  // Nothing stays behind in the prefix either.
  void TearDown() override { clear_prefix(); }

  // The service removed, its worker ended, the policy value taken away and the folders gone.
  void clear_prefix() {
    testenv::TempFolder scratch;
    e2e::run_under_wine(e2e::win_build_dir() / "QuorvaneHost.exe", {"--uninstall-service"},
                        {{"QUORVANE_DATA_DIR", e2e::wine_path(scratch.path())}}, 120s);
    for (pid_t worker : workers()) ::kill(worker, SIGKILL);
    reg({"delete", POLICY_KEY, "/v", "SoftwareSASGeneration", "/f"});
    // Wine's start-up would run it.
    reg({"delete", RUN_KEY, "/v", "Quorvane Host", "/f"});
    for (const fs::path& folder : {install_dir_, machine_, roaming_, public_}) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
    for (const fs::path& folder : set_aside()) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  }

  // The machine folders that the installer set aside, "Quorvane.untrusted-{random}".
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(machine_.parent_path(), ignored)) {
      if (entry.path().filename().string().starts_with("Quorvane.untrusted-")) found.push_back(entry.path());
    }
    return found;
  }

  e2e::ProcessResult setup(const std::string& option) {
    return e2e::run_under_wine(e2e::win_build_dir() / "QuorvaneHost.exe", {option},
                               {{"QUORVANE_DATA_DIR", e2e::wine_path(setup_data_.path())}}, 120s);
  }

  e2e::ProcessResult reg(const std::vector<std::string>& args) { return e2e::run_under_wine("reg", args, {}, 60s); }
  // The policy value's line of "reg query" ("SoftwareSASGeneration    REG_DWORD    0x3").
  std::string policy_value() {
    return e2e::ask_wine("reg", {"query", POLICY_KEY, "/v", "SoftwareSASGeneration"},
                         [](const std::string& line) { return line.find("SoftwareSASGeneration") != std::string::npos; })
        .value_or("");
  }

  // The service manager's answer, one "name value" line each.
  std::string probe(const std::string& command) {
    return e2e::run_under_wine(e2e::win_build_dir() / "e2e_service_probe.exe", {command}, {}, 60s).output;
  }

  std::string setup_log() const { return read_file(setup_data_.path() / "service-setup.log"); }
  // The machine data folder as the running service sees it. Wine's service manager gives its
  // services "ProgramData" = "C:\users\Public", and the service follows the variable; on Windows
  // it is the installer's folder.
  fs::path service_folder() const {
    return fs::exists(machine_ / "service.log") ? machine_ : public_;
  }
  std::string service_log() const { return read_file(service_folder() / "service.log"); }
  bool wait_service_log(const std::string& text, int count, std::chrono::milliseconds limit) const {
    return testenv::eventually([&] { return count_of(service_log(), text) >= count; }, limit);
  }

  // The user's own settings, as the interactive host leaves them, with an unattended password.
  std::string give_user_settings() {
    testenv::ScopedVar keep("QUORVANE_DATA_DIR", "");
    auto id = host_settings::write(roaming_, {.password = PASSWORD});
    EXPECT_TRUE(id) << (id ? "" : id.error().text);
    return id.value_or("");
  }

  testenv::TempFolder setup_data_;
  // Folders of the prefix that the set-up and the service make, removed after each test.
  fs::path install_dir_, machine_, roaming_, public_;
};

const char* STARTED = "service: worker started in screen session 1";

TEST_F(ServiceTest, InstallRunsTheCopiedProgramAsAServiceAndUninstallRemovesIt) {
  give_user_settings();
  std::string user_settings = read_file(roaming_ / "host.json");
  reg({"add", POLICY_KEY, "/v", "SoftwareSASGeneration", "/t", "REG_DWORD", "/d", "2", "/f"});

  auto install = setup("--install-service");
  ASSERT_EQ(install.exit_code, 0) << install.output << setup_log();
  for (const char* line : {"INFO  [main] service: installed program at C:\\Program Files\\Quorvane\\QuorvaneHost.exe",
                           "INFO  [main] service: copied this computer's ID and settings for the service",
                           "INFO  [main] service: installed and started"}) {
    EXPECT_NE(setup_log().find(line), std::string::npos) << line << "\n" << setup_log();
  }
  EXPECT_EQ(read_file(install_dir_ / "QuorvaneHost.exe"),
            read_file(e2e::win_build_dir() / "QuorvaneHost.exe"));
  EXPECT_EQ(read_file(machine_ / "host.json"), user_settings);
  EXPECT_NE(policy_value().find("0x3"), std::string::npos);

  // Own process (16), automatic (2), running (4), LocalSystem, the path quoted for its blank.
  std::string config = probe("query");
  EXPECT_NE(config.find("path \"" + std::string(INSTALLED) + "\" --service\r\n"), std::string::npos) << config;
  EXPECT_NE(config.find("start 2\r\n"), std::string::npos) << config;
  EXPECT_NE(config.find("type 16\r\n"), std::string::npos) << config;
  EXPECT_NE(config.find("display Quorvane Service\r\n"), std::string::npos) << config;
  EXPECT_TRUE(testenv::eventually([&] { return probe("query").starts_with("state 4\r\n"); }, 30s)) << probe("query");
  EXPECT_TRUE(wait_service_log("service: running", 1, 30s)) << service_log();

  // Again from the build: the running service is replaced and the policy value is not raised twice.
  // The machine's settings are never overwritten; under wine every file and folder belongs to the
  // user running wine (it keeps no owners), so the earlier folder counts as planted: it is set aside
  // with what it holds, not lost, and the user's own settings are carried into a new one.
  ASSERT_TRUE(set_aside().empty());
  testenv::write_bytes(machine_ / "host.json", user_settings + " ");
  fs::remove(setup_data_.path() / "service-setup.log");
  auto again = setup("--install-service");
  EXPECT_EQ(again.exit_code, 0) << again.output << setup_log();
  EXPECT_NE(setup_log().find("service: installed and started"), std::string::npos) << setup_log();
  ASSERT_EQ(set_aside().size(), 1u);
  EXPECT_EQ(read_file(set_aside().front() / "host.json"), user_settings + " ");
  EXPECT_EQ(read_file(machine_ / "host.json"), user_settings);
  EXPECT_NE(policy_value().find("0x3"), std::string::npos);

  // From the installed file itself, while its service runs: no removal, no copy, and success.
  fs::remove(setup_data_.path() / "service-setup.log");
  auto in_place = e2e::run_under_wine(install_dir_ / "QuorvaneHost.exe", {"--install-service"},
                                      {{"QUORVANE_DATA_DIR", e2e::wine_path(setup_data_.path())}}, 120s);
  EXPECT_EQ(in_place.exit_code, 0) << in_place.output << setup_log();
  EXPECT_EQ(setup_log().find("stopped and removed"), std::string::npos) << setup_log();
  EXPECT_NE(setup_log().find("service: installed and started"), std::string::npos) << setup_log();

  auto removed = setup("--uninstall-service");
  EXPECT_EQ(removed.exit_code, 0) << removed.output << setup_log();
  EXPECT_NE(setup_log().find("INFO  [main] service: stopped and removed"), std::string::npos) << setup_log();
  EXPECT_EQ(probe("query"), "missing\r\n");
  EXPECT_TRUE(wait_service_log("service: stopped", 1, 10s)) << service_log();
  // Removal leaves the program and the machine's settings.
  EXPECT_TRUE(fs::exists(install_dir_ / "QuorvaneHost.exe"));
  EXPECT_TRUE(fs::exists(machine_ / "host.json"));

  auto missing = setup("--uninstall-service");
  EXPECT_EQ(missing.exit_code, 1) << missing.output;
  EXPECT_NE(setup_log().find("WARN  [main] service setup: The service isn't installed (IO error in winapi call)."),
            std::string::npos)
      << setup_log() << "--- its output ---\n"
      << missing.output;
}

TEST_F(ServiceTest, ThePolicyValueGainsTheServicesBitOnly) {
  struct Row {
    const char* before;  // nullptr: missing
    const char* after;
  } rows[] = {{nullptr, "0x1"}, {"1", "0x1"}, {"3", "0x3"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.before ? row.before : "missing");
    reg({"delete", POLICY_KEY, "/v", "SoftwareSASGeneration", "/f"});
    if (row.before) reg({"add", POLICY_KEY, "/v", "SoftwareSASGeneration", "/t", "REG_DWORD", "/d", row.before, "/f"});
    auto install = setup("--install-service");
    EXPECT_EQ(install.exit_code, 0) << install.output << setup_log();
    EXPECT_NE(policy_value().find(row.after), std::string::npos);
  }
}

TEST_F(ServiceTest, AnUntrustedMachineFolderIsResetAndTheUsersSettingsCopied) {
  give_user_settings();
  // Made by this test's user, not by SYSTEM or the administrators: anyone could have put these there,
  // the folders included.
  fs::create_directories(machine_ / "ipc");
  testenv::write_bytes(machine_ / "host.json", "{\"planted\": true}");
  testenv::write_bytes(machine_ / "ipc" / "session-1.json", "{\"port\":1,\"key\":\"planted\"}");
  auto install = setup("--install-service");
  ASSERT_EQ(install.exit_code, 0) << install.output << setup_log();
  // The whole folder is set aside: taking it over would not take back what its user opened before.
  ASSERT_EQ(set_aside().size(), 1u);
  EXPECT_EQ(read_file(set_aside().front() / "host.json"), "{\"planted\": true}");
  EXPECT_EQ(read_file(set_aside().front() / "ipc" / "session-1.json"), "{\"port\":1,\"key\":\"planted\"}");
  // The new one has the user's settings, as values, and nothing else of the old one.
  EXPECT_EQ(read_file(machine_ / "host.json"), read_file(roaming_ / "host.json"));
  EXPECT_NE(setup_log().find("copied this computer's ID and settings for the service"), std::string::npos);
  EXPECT_FALSE(fs::exists(machine_ / "ipc" / "session-1.json"));
}

TEST_F(ServiceTest, AMachineFolderThatCannotBeMadeSafeFailsTheInstallAndKeepsTheOldService) {
  ASSERT_EQ(setup("--install-service").exit_code, 0) << setup_log();
  ASSERT_TRUE(testenv::eventually([&] { return probe("query").starts_with("state 4\r\n"); }, 30s));
  // A folder the installer cannot move aside: held open without sharing by another process of the
  // user's, here this test's own wine program.
  fs::create_directories(machine_ / "ipc");
  testenv::write_bytes(machine_ / "ipc" / "session-9.json", "planted");
  e2e::WineProcess holder(e2e::win_build_dir() / "e2e_desk.exe", {"hold", e2e::wine_path(machine_)}, {});
  ASSERT_TRUE(testenv::eventually([&] { return holder.output().find("holding") != std::string::npos; }, 30s));

  fs::remove(setup_data_.path() / "service-setup.log");
  auto install = setup("--install-service");
  EXPECT_EQ(install.exit_code, 1) << setup_log();
  EXPECT_NE(setup_log().find("WARN  [main] service setup: Couldn't protect C:\\ProgramData\\Quorvane from other users: "),
            std::string::npos)
      << setup_log();
  EXPECT_TRUE(set_aside().empty());
  EXPECT_EQ(read_file(machine_ / "ipc" / "session-9.json"), "planted");
  // Nothing was stopped or replaced.
  EXPECT_EQ(setup_log().find("stopped and removed"), std::string::npos) << setup_log();
  EXPECT_TRUE(probe("query").starts_with("state 4\r\n")) << probe("query");
}

TEST_F(ServiceTest, TheServiceKeepsOneWorkerAndEndsItWhenItStops) {
  give_user_settings();
  ASSERT_EQ(setup("--install-service").exit_code, 0) << setup_log();
  ASSERT_TRUE(wait_service_log(STARTED, 1, 30s)) << service_log();
  ASSERT_TRUE(testenv::eventually([] { return workers().size() == 1; }, 30s)) << "no worker process";

  // A worker that dies is replaced at the next pass, about a second later.
  ::kill(workers().front(), SIGKILL);
  auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_service_log("service: worker stopped (exit code ", 1, 10s)) << service_log();
  ASSERT_TRUE(wait_service_log(STARTED, 2, 10s)) << service_log();
  auto replaced = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  std::cout << "worker replaced after " << replaced.count() << " ms\n";
  EXPECT_TRUE(testenv::eventually([] { return workers().size() == 1; }, 10s));

  EXPECT_EQ(probe("stop"), "sent\r\n");
  EXPECT_TRUE(wait_service_log("service: stopped", 1, 10s)) << service_log();
  EXPECT_TRUE(testenv::eventually([] { return workers().empty(); }, 10s)) << "the worker outlived its service";
}

TEST_F(ServiceTest, TheServicesWindowReachesItsWorkerThroughTheTicket) {
  give_user_settings();
  ASSERT_EQ(setup("--install-service").exit_code, 0) << setup_log();
  ASSERT_TRUE(wait_service_log(STARTED, 1, 30s)) << service_log();
  ASSERT_TRUE(testenv::eventually([&] { return fs::exists(service_folder() / "ipc" / "session-1.json"); }, 30s))
      << read_file(service_folder() / "host.log");
  // Under wine the service's "ProgramData" is not the user's: the user's "ipc" folder leads to the
  // worker's, as the one folder would on Windows.
  if (service_folder() != machine_) {
    fs::create_directories(machine_);
    fs::create_directory_symlink(service_folder() / "ipc", machine_ / "ipc");
  }
  testenv::TempFolder window_data;
  e2e::WineProcess window(e2e::win_build_dir() / "QuorvaneHost.exe", {},
                          {{"QUORVANE_DATA_DIR", e2e::wine_path(window_data.path())}, {"QUORVANE_RENDERER", "opengl"}});
  const fs::path window_log = window_data.path() / "host-window.log";
  // The listener passed the window's check: the installed program, as the window's own user.
  EXPECT_TRUE(e2e::wait_for_text(window_log, "ipc: connected to the Quorvane service", 60s))
      << read_file(window_log) << window.output();
  EXPECT_TRUE(testenv::eventually(
      [&] { return read_file(service_folder() / "host.log").find("ipc: Quorvane Host window connected") !=
                   std::string::npos; },
      10s))
      << read_file(service_folder() / "host.log");
  EXPECT_EQ(read_file(window_log).find("is not the Quorvane service's worker"), std::string::npos)
      << read_file(window_log);
}

// A window left open while the service is installed from another copy: its host hands the ID over
// to the service's worker, and the window starts again as the service's own.
TEST_F(ServiceTest, AnOpenWindowHandsOverToAServiceInstalledFromAnotherCopy) {
  give_user_settings();
  testenv::TempFolder window_data;
  const fs::path host_log = window_data.path() / "host.log";
  // The session's windows: no option on their command line (the service's and the worker's have one).
  auto windows = [] {
    std::vector<pid_t> found;
    for (pid_t process : prefix_processes({"QuorvaneHost.exe"})) {
      if (read_file(fs::path("/proc") / std::to_string(process) / "cmdline").find("--") == std::string::npos)
        found.push_back(process);
    }
    return found;
  };
  {
    e2e::WineProcess window(
        e2e::win_build_dir() / "QuorvaneHost.exe", {},
        {{"QUORVANE_DATA_DIR", e2e::wine_path(window_data.path())}, {"QUORVANE_RENDERER", "opengl"}});
    ASSERT_TRUE(e2e::wait_for_text(host_log, "INFO  [main] unattended access: ", 60s)) << window.output();
    const std::vector<pid_t> before = windows();
    ASSERT_EQ(before.size(), 1u);

    ASSERT_EQ(setup("--install-service").exit_code, 0) << setup_log();
    EXPECT_TRUE(e2e::wait_for_text(
        host_log, "the Quorvane service is running: handing over to it and restarting the window", 30s))
        << window.output();
    EXPECT_TRUE(e2e::wait_for_text(
        window_data.path() / "host-window.log",
        "INFO  [main] the Quorvane service is running: this window shows the service", 60s))
        << read_file(host_log) << window.output();
    // One window is left, and it is the new one.
    EXPECT_TRUE(testenv::eventually(
        [&] {
          auto now = windows();
          return now.size() == 1 && now != before;
        },
        30s))
        << windows().size() << " windows";
  }
  for (pid_t left : windows()) ::kill(left, SIGKILL);
}

// The service's user's whole way, on one install: the worker that the installed service starts
// shows its one-time code to the window over the IPC, a viewer logs in with that code, sees the
// screen and types on it; the next worker takes the unattended password, a viewer logs in with it
// and its Ctrl+Alt+Del reaches the service; removal ends it all.
TEST_F(ServiceTest, ViewersOfTheInstalledServiceSeeAndDriveTheScreenAndReachItWithCtrlAltDel) {
  give_user_settings();
  rendezvous::Server server;
  ASSERT_TRUE(server.start(rendezvous::DEFAULT_PORT)) << "the rendezvous port is taken";
  ASSERT_EQ(setup("--install-service").exit_code, 0) << setup_log();
  ASSERT_TRUE(wait_service_log(STARTED, 1, 30s)) << service_log();
  const fs::path worker_log = service_folder() / "host.log";
  const fs::path ticket_file = service_folder() / "ipc" / "session-1.json";
  ASSERT_TRUE(testenv::eventually([&] { return ipc::read_ticket(read_file(ticket_file)).has_value(); }, 60s))
      << read_file(worker_log);
  const ipc::Ticket ticket = *ipc::read_ticket(read_file(ticket_file));

  e2e::IpcWindow window(ticket.port);
  window.send(ticket.key + "\n");
  auto view = window.next_view();
  ASSERT_TRUE(view) << read_file(worker_log);
  EXPECT_TRUE(view->service);
  ASSERT_EQ(view->access_code.size(), 6u) << view->access_code;
  const std::string device_id = view->device_id;
  // Only this worker's id from here on: any other host on the machine reaches this port too.
  server.accept_only({device_id});
  auto online = server.wait_registered(device_id, 60s);
  ASSERT_TRUE(online) << online.error().text << "\n" << read_file(worker_log);

  {
    viewer::Options options;
    options.device_id = device_id;
    options.login = viewer::Login::code(view->access_code);
    auto connected = viewer::Viewer::connect(options);
    ASSERT_TRUE(connected) << connected.error().text << "\n" << read_file(worker_log);
    auto& supporter = **connected;
    auto admitted = supporter.wait_admitted(30s);
    ASSERT_TRUE(admitted) << admitted.error().text << "\n" << read_file(worker_log);
    auto notices = [&] {
      std::string all;
      for (const auto& notice : supporter.received<Message::RemoteNotice>())
        all += notice.text.value_or("") + "\n";
      return all;
    };
    ASSERT_TRUE(supporter.wait_picture(0, 30s)) << notices() << read_file(worker_log);

    // Pictures a second with a screen that changes all the time: a figure to read, not a limit.
    {
      e2e::ChangingScreen screen;
      auto first = supporter.wait_picture(supporter.latest_picture()->number + 10, 30s);
      ASSERT_TRUE(first) << read_file(worker_log);
      constexpr std::uint64_t COUNTED = 150;
      auto last = supporter.wait_picture(first->number + COUNTED - 1, 60s);
      ASSERT_TRUE(last) << read_file(worker_log);
      const double seconds = std::chrono::duration<double>(last->decoded_at - first->decoded_at).count();
      std::printf("service worker: %.1f pictures/s (%llu pictures in %.1f s)\n",
                  (last->number - first->number) / seconds,
                  static_cast<unsigned long long>(last->number - first->number), seconds);
    }

    // A key the viewer presses reaches the desktop where the user's programs run.
    ASSERT_TRUE(supporter.wait_for<Message::ControlState>(10s, [](const auto& s) { return s.you_control; }));
    e2e::WineProcess watcher(e2e::win_build_dir() / "e2e_desk.exe", {"key-watch", "120"}, {});  // F9
    ASSERT_TRUE(
        testenv::eventually([&] { return watcher.output().find("watching") != std::string::npos; }, 30s))
        << watcher.output();
    supporter.key("F9", true);
    supporter.key("F9", false);
    EXPECT_TRUE(
        testenv::eventually([&] { return watcher.output().find("pressed") != std::string::npos; }, 10s))
        << watcher.output() << read_file(worker_log);
    supporter.close();
  }
  window.close();

  // The password goes into the settings that the service's worker reads, wherever the service
  // keeps them (the ID stays); the next worker starts with it.
  {
    testenv::ScopedVar keep("QUORVANE_DATA_DIR", "");
    auto id = host_settings::write(service_folder(), {.password = PASSWORD});
    ASSERT_TRUE(id) << id.error().text;
    ASSERT_EQ(*id, device_id);
  }
  ASSERT_TRUE(testenv::eventually([] { return workers().size() == 1; }, 30s)) << "no worker process";
  ::kill(workers().front(), SIGKILL);
  ASSERT_TRUE(wait_service_log("service: worker stopped (exit code ", 1, 10s)) << service_log();
  // Only the next worker writes to the log and registers from here on: what the killed one did must
  // not answer the waits below.
  const std::size_t before = read_file(worker_log).size();
  const std::size_t registrations = server.registration_count(device_id);
  ASSERT_TRUE(wait_service_log(STARTED, 2, 10s)) << service_log();
  ASSERT_TRUE(testenv::eventually(
      [&] { return read_file(worker_log).find("unattended access: password set", before) != std::string::npos; },
      60s))
      << read_file(worker_log);
  online = server.wait_registered(device_id, 60s, registrations);
  ASSERT_TRUE(online) << online.error().text << "\n" << read_file(worker_log);

  {
    viewer::Options options;
    options.device_id = device_id;
    options.login = viewer::Login::password(device_id, PASSWORD);
    auto connected = viewer::Viewer::connect(options);
    // Refused as not online: the service's and the worker's logs say whether a worker went meanwhile.
    ASSERT_TRUE(connected) << connected.error().text << "\n"
                           << service_log() << "\n"
                           << read_file(worker_log);
    auto& supporter = **connected;
    ASSERT_TRUE(supporter.wait_admitted(30s)) << read_file(worker_log);
    auto info = supporter.wait_for<Message::HostInfo>(10s);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->service) << "the worker does not say it is the service's";
    ASSERT_TRUE(supporter.wait_for<Message::ControlState>(10s, [](const auto& s) { return s.you_control; }));

    supporter.send(Message{Message::CtrlAltDel{}});
    EXPECT_TRUE(e2e::wait_for_text(worker_log, "Ctrl+Alt+Del requested by viewer #1", 10s))
        << read_file(worker_log);
    // Wine's SendSAS would end the service; the service says so instead of calling it.
    EXPECT_TRUE(wait_service_log("service: Ctrl+Alt+Del: SendSAS not available", 1, 10s)) << service_log();
    // The interactive host's answer, that the service is needed, does not come.
    for (const auto& notice : supporter.received<Message::RemoteNotice>()) {
      std::string text = notice.text.value_or("");
      EXPECT_EQ(text.find("Ctrl+Alt+Del"), std::string::npos) << text;
    }
    supporter.close();
  }

  auto removed = setup("--uninstall-service");
  EXPECT_EQ(removed.exit_code, 0) << removed.output << setup_log();
  EXPECT_EQ(probe("query"), "missing\r\n");
  EXPECT_TRUE(testenv::eventually([] { return workers().empty(); }, 10s)) << "the worker outlived its service";
}

// The Run value's line of "reg query" ("Quorvane Host    REG_SZ    \"C:\\...\" --autostart").
std::string run_value_line() {
  return e2e::ask_wine(
             "reg", {"query", RUN_KEY, "/v", "Quorvane Host"},
             [](const std::string& line) { return line.find("Quorvane Host") != std::string::npos; })
      .value_or("");
}

std::vector<fs::path> set_aside_programs(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().filename().string().starts_with("QuorvaneHost.exe.old-")) found.push_back(entry.path());
  }
  return found;
}

// A newer build installed while the user's window runs from the installed program, as the Run key
// starts it: the running program is set aside, the new one takes its place and its service runs a
// worker; start with Windows, turned on from the download, names the installed program.
TEST_F(ServiceTest, AnUpgradeReplacesTheProgramThatTheUsersWindowRunsFrom) {
  give_user_settings();
  const std::string download = e2e::wine_path(e2e::win_build_dir() / "QuorvaneHost.exe");
  reg({"add", RUN_KEY, "/v", "Quorvane Host", "/t", "REG_SZ", "/d", "\"" + download + "\" --autostart",
       "/f"});
  ASSERT_NE(run_value_line().find("\"" + download + "\" --autostart"), std::string::npos) << run_value_line();
  ASSERT_EQ(setup("--install-service").exit_code, 0) << setup_log();
  EXPECT_NE(run_value_line().find("\"" + std::string(INSTALLED) + "\" --autostart"), std::string::npos)
      << run_value_line();
  ASSERT_TRUE(wait_service_log(STARTED, 1, 30s)) << service_log();

  testenv::TempFolder window_data;
  const fs::path window_log = window_data.path() / "host-window.log";
  e2e::WineProcess window(
      install_dir_ / "QuorvaneHost.exe", {"--autostart"},
      {{"QUORVANE_DATA_DIR", e2e::wine_path(window_data.path())}, {"QUORVANE_RENDERER", "opengl"}});
  ASSERT_TRUE(testenv::eventually([&] { return !read_file(window_log).empty(); }, 60s)) << window.output();

  // Any other copy of the program is a newer build to the installer.
  testenv::TempFolder newer;
  const std::string newer_program = read_file(e2e::win_build_dir() / "QuorvaneHost.exe") + "newer build";
  testenv::write_bytes(newer.path() / "QuorvaneHost.exe", newer_program);
  fs::remove(setup_data_.path() / "service-setup.log");
  auto upgrade = e2e::run_under_wine(newer.path() / "QuorvaneHost.exe", {"--install-service"},
                                     {{"QUORVANE_DATA_DIR", e2e::wine_path(setup_data_.path())}}, 120s);
  std::cout << "the upgrade's log:\n" << setup_log();
  EXPECT_EQ(upgrade.exit_code, 0) << upgrade.output << setup_log();
  for (const char* line :
       {"INFO  [main] service: stopped and removed",
        "INFO  [main] service: installed program at C:\\Program Files\\Quorvane\\QuorvaneHost.exe",
        "INFO  [main] service: installed and started"}) {
    EXPECT_NE(setup_log().find(line), std::string::npos) << line << "\n" << setup_log();
  }
  EXPECT_TRUE(read_file(install_dir_ / "QuorvaneHost.exe") == newer_program)
      << "the new program is not in place";
  EXPECT_TRUE(window.running()) << window.output();
  EXPECT_TRUE(testenv::eventually([&] { return probe("query").starts_with("state 4\r\n"); }, 30s))
      << probe("query");
  EXPECT_TRUE(wait_service_log(STARTED, 2, 30s)) << service_log();
  EXPECT_TRUE(testenv::eventually([] { return workers().size() == 1; }, 30s)) << "no worker process";
  // The window still runs from the old program: its file stays, for the next restart or install.
  const std::vector<fs::path> left = set_aside_programs(install_dir_);
  EXPECT_EQ(left.size(), 1u);

  // With the window gone, the next install removes what was left.
  window.kill();
  fs::remove(setup_data_.path() / "service-setup.log");
  EXPECT_EQ(setup("--install-service").exit_code, 0) << setup_log();
  for (const fs::path& program : left) EXPECT_FALSE(fs::exists(program)) << program;
}

// However the service's process ends, its worker ends with it: the service started again finds
// no worker of the one before and runs one, never two under one ID.
TEST_F(ServiceTest, TheWorkerEndsWithItsServiceEvenWhenTheServiceIsEndedOutright) {
  give_user_settings();
  ASSERT_EQ(setup("--install-service").exit_code, 0) << setup_log();
  ASSERT_TRUE(wait_service_log(STARTED, 1, 30s)) << service_log();
  ASSERT_TRUE(testenv::eventually([] { return workers().size() == 1; }, 30s)) << "no worker process";
  const std::vector<pid_t> first_worker = workers();
  const std::vector<pid_t> service = services();
  ASSERT_EQ(service.size(), 1u);

  // As a crash or an administrator's "end process" would: no stop control, nothing of the service
  // runs after it.
  ::kill(service.front(), SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(testenv::eventually([] { return workers().empty(); }, 10s))
      << "the worker outlived its service";
  const auto gone =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  std::cout << "worker gone " << gone.count() << " ms after its service\n";

  // Started again by the service manager, as at the computer's next start. (Wine's service manager
  // notices that the process is gone only when asked to start it.)
  ASSERT_EQ(probe("start"), "started\r\n");
  ASSERT_TRUE(wait_service_log("service: running", 2, 30s)) << service_log();
  ASSERT_TRUE(wait_service_log(STARTED, 2, 30s)) << service_log();
  EXPECT_TRUE(testenv::eventually([] { return workers().size() == 1; }, 10s))
      << workers().size() << " workers";
  EXPECT_NE(workers(), first_worker);
}

// The user's whole way with a password: set before the service (the install carries it to the
// service's worker), removed in the service's window, and the service uninstalled. The window then
// runs on the user's own settings again, which must not bring the removed password back, and the
// computer keeps the ID it was reached with.
TEST_F(ServiceTest, APasswordRemovedInTheServicesWindowStaysRemovedAfterUninstalling) {
  const std::string device_id = give_user_settings();
  ASSERT_FALSE(device_id.empty());
  ASSERT_EQ(setup("--install-service").exit_code, 0) << setup_log();
  ASSERT_TRUE(wait_service_log(STARTED, 1, 30s)) << service_log();
  const fs::path worker_log = service_folder() / "host.log";
  // Under wine the service's "ProgramData" is not the set-up's, which wine sets itself: the worker is
  // given the installer's copy, and the uninstaller's folder below leads to the worker's, as the one
  // folder would on Windows.
  const bool two_folders = service_folder() != machine_;
  std::size_t before = 0;
  if (two_folders) {
    ASSERT_TRUE(testenv::eventually([] { return workers().size() == 1; }, 30s)) << "no worker process";
    // The first worker's ticket is written before it goes, or its line would pass for the next one's.
    ASSERT_TRUE(testenv::eventually(
        [&] { return read_file(worker_log).find("ipc: ticket written") != std::string::npos; }, 60s))
        << read_file(worker_log);
    fs::copy_file(machine_ / "host.json", service_folder() / "host.json",
                  fs::copy_options::overwrite_existing);
    before = read_file(worker_log).size();
    ::kill(workers().front(), SIGKILL);
    ASSERT_TRUE(wait_service_log(STARTED, 2, 30s)) << service_log();
  }
  ASSERT_TRUE(testenv::eventually(
      [&] { return read_file(worker_log).find("ipc: ticket written", before) != std::string::npos; }, 60s))
      << read_file(worker_log);
  const ipc::Ticket ticket = *ipc::read_ticket(read_file(service_folder() / "ipc" / "session-1.json"));

  // As the service's window: the key, then the command, then the views.
  e2e::IpcWindow window(ticket.port);
  window.send(ticket.key + "\n");
  auto view = window.next_view();
  ASSERT_TRUE(view) << read_file(worker_log);
  ASSERT_EQ(view->device_id, device_id) << read_file(worker_log);
  ASSERT_TRUE(view->password_set);
  window.send(viewjson::write_ui_command(UiCommand{UiCommand::RemovePassword{}}) + "\n");
  bool removed = false;
  while (!removed && (view = window.next_view())) removed = !view->password_set;
  ASSERT_TRUE(removed) << read_file(worker_log);
  window.close();
  if (two_folders) {
    fs::remove_all(machine_);
    fs::create_directory_symlink(service_folder(), machine_);
  }

  auto uninstall = setup("--uninstall-service");
  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.output << setup_log();
  std::cout << "--- service-setup.log ---\n" << setup_log() << "---\n";
  EXPECT_NE(setup_log().find(
                "INFO  [main] service: carried the service's ID and settings back to this user's settings"),
            std::string::npos)
      << setup_log();
  EXPECT_EQ(probe("query"), "missing\r\n");
  auto settings = config::parse(read_file(roaming_ / "host.json"));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->password_key, std::nullopt) << read_file(roaming_ / "host.json");
  EXPECT_EQ(settings->device_id, device_id);
}

}  // namespace

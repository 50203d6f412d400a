// The service's portable rules: its folders and command lines, the policy value the installer
// raises, and the supervision of its worker (sessions, restarts, the delays after failed starts).
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "log_capture.h"
#include "service/layout.h"
#include "service/service_status.h"
#include "service/supervisor.h"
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

}  // namespace

#pragma once
// The whole product on one machine for the end-to-end tests: the test rendezvous server on the
// host's built-in address (QUORVANE_SERVER, so these tests hold a lock on that port), and
// QuorvaneHost.exe under wine with its own data folder and an unattended-access password, as a
// user's settings would hold it.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host_settings.h"
#include "rendezvous.h"
#include "testenv.h"
#include "viewer.h"
#include "wine_run.h"

namespace e2e {

inline constexpr const char* PASSWORD = "correct horse battery";

class RunningHost {
 public:
  // Starts the server and the host and waits until the host is online (fails the test otherwise).
  // cpus, when given, limits the host to those processors (taskset's list); env adds to the
  // host's environment (QUORVANE_RENDERER is "opengl" unless env names it); args are the host's
  // options ("--worker").
  explicit RunningHost(host_settings::Choices choices = {.password = PASSWORD},
                       std::optional<std::string> cpus = std::nullopt, EnvChanges env = {},
                       std::vector<std::string> args = {});
  RunningHost(const RunningHost&) = delete;
  RunningHost& operator=(const RunningHost&) = delete;
  ~RunningHost();

  const std::string& device_id() const { return device_id_; }
  rendezvous::Server& server() { return server_; }
  const std::filesystem::path& data() const { return data_.path(); }
  std::filesystem::path log_path() const { return data_.path() / "host.log"; }
  std::string log() const;
  // Waits until the host's log holds text; a failure gives the log's last lines.
  testing::AssertionResult wait_for_log(const std::string& text, std::chrono::milliseconds timeout) const;
  bool running() { return host_ && host_->running(); }
  // What the host and wine wrote to the standard output and error streams so far.
  std::string output() { return host_ ? host_->output() : std::string(); }

  viewer::Options options(viewer::Login login, std::string name = "Test viewer") const;
  // Connects with the password and waits for admission; fails the test when refused.
  std::unique_ptr<viewer::Viewer> admit(std::string name = "Test viewer");

 private:
  testenv::TempFolder data_;
  std::string device_id_;
  rendezvous::Server server_;
  std::unique_ptr<WineProcess> host_;
};

}  // namespace e2e

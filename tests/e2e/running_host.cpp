#include "running_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>


namespace e2e {
using namespace std::chrono_literals;

RunningHost::RunningHost(host_settings::Choices choices, std::optional<std::string> cpus, EnvChanges env,
                         std::vector<std::string> args) {
  auto id = host_settings::write(data_.path(), choices);
  if (!id) {
    ADD_FAILURE() << "couldn't give the host a password: " << id.error().text;
    return;
  }
  device_id_ = *id;
  // Only this test's host: any other host on the machine reaches the same built-in address.
  server_.accept_only({device_id_});
  if (auto port = server_.start(rendezvous::DEFAULT_PORT); !port) {
    ADD_FAILURE() << "the rendezvous server couldn't listen on its port: " << port.error().text;
    return;
  }
  env.emplace_back("QUORVANE_DATA_DIR", wine_path(data_.path()));
  // The window draws with OpenGL unless a test is about the renderer: wine's Direct3D 12 swap chain
  // can end the whole process here (see the window tests).
  const bool renderer_given = std::ranges::any_of(env, [](const auto& change) { return change.first == "QUORVANE_RENDERER"; });
  if (!renderer_given) env.emplace_back("QUORVANE_RENDERER", "opengl");
  host_ = std::make_unique<WineProcess>(win_build_dir() / "QuorvaneHost.exe", args, env, cpus);
  // Seen once on a busy machine: wine started nothing of the program for a whole minute (no log line,
  // no output). A start that shows no sign of life in 30 s is made once more.
  if (!wait_for_log("started", 30s) && host_->output().empty()) {
    std::printf("the host showed no sign of life in 30 s; starting it again\n");
    host_->kill();
    host_ = std::make_unique<WineProcess>(win_build_dir() / "QuorvaneHost.exe", args, env, cpus);
  }
  if (!wait_for_log("online as " + device_id_, 60s)) {
    ADD_FAILURE() << "the host did not come online:\n" << log() << "\n" << host_->output();
    host_->kill();  // a failed start leaves nothing running
  }
}

RunningHost::~RunningHost() {
  if (host_) host_->kill();
  server_.stop();
}

std::string RunningHost::log() const { return testenv::read_bytes(log_path()).value_or(""); }

testing::AssertionResult RunningHost::wait_for_log(const std::string& text, std::chrono::milliseconds timeout) const {
  testing::AssertionResult found = wait_for_text(log_path(), text, timeout);
  // What wine itself said (a display driver that didn't load, say) never reaches the host's log.
  if (!found && host_) {
    if (std::string said = host_->output(); !said.empty()) found << "\nwine's output:\n" << said;
  }
  return found;
}

viewer::Options RunningHost::options(viewer::Login login, std::string name) const {
  viewer::Options options;
  options.device_id = device_id_;
  options.login = std::move(login);
  options.name = std::move(name);
  return options;
}

std::unique_ptr<viewer::Viewer> RunningHost::admit(std::string name) {
  auto connected = viewer::Viewer::connect(options(viewer::Login::password(device_id_, PASSWORD), std::move(name)));
  if (!connected) {
    ADD_FAILURE() << "the viewer couldn't reach the host: " << connected.error().text << "\n" << log();
    return nullptr;
  }
  if (auto admitted = (*connected)->wait_admitted(30s); !admitted) {
    ADD_FAILURE() << "the host didn't admit the viewer: " << admitted.error().text << "\n" << log();
    return nullptr;
  }
  return std::move(*connected);
}

}  // namespace e2e

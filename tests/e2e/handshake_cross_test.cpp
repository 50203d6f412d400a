// The secure channel across builds: this native process is the viewer (side A) and the Windows
// build's handshake_host.exe, run under wine, is the host (side B). QUORVANE_WIN_BUILD names the
// Windows build folder; wine's own settings (WINEPREFIX, ...) come from the environment.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>

#include "message.h"
#include "platform/env.h"
#include "platform/socket.h"
#include "secure.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view DEVICE_ID = "123456789";

struct ChildRun {
  int exit_code = -1;
  std::string output;
};

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

// Runs the command to its end (at most 120 s) and collects its standard output.
ChildRun run_bounded(const std::string& command) {
  ChildRun run;
  FILE* pipe = ::popen(("timeout 120 " + command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The host's executable, or a reason why there is none.
std::optional<std::string> host_program(std::string& why) {
  auto folder = env::get("QUORVANE_WIN_BUILD");
  if (!folder || folder->empty()) {
    why = "QUORVANE_WIN_BUILD is not set: it must name the Windows build folder that holds handshake_host.exe";
    return std::nullopt;
  }
  auto path = std::filesystem::path(*folder) / "handshake_host.exe";
  if (!std::filesystem::exists(path)) {
    why = "no " + path.string() + ": build the Windows tree first";
    return std::nullopt;
  }
  return path.string();
}

struct Case {
  const char* name;
  const char* host_code;
  const char* viewer_code;
  int host_exit;
  const char* host_line;  // the start of its RESULT line
};

class CrossPlatformHandshake : public testing::TestWithParam<Case> {};

TEST_P(CrossPlatformHandshake, NativeViewerAgainstWindowsHost) {
  const Case& c = GetParam();
  std::string why;
  auto program = host_program(why);
  if (!program) {
    if (env::get("CI")) FAIL() << why;
    GTEST_SKIP() << why;
  }

  auto listener = net::TcpListener::bind_loopback();
  ASSERT_TRUE(listener) << listener.error().text;
  const std::string command = "wine " + shell_quote(*program) + " " + std::to_string(listener->port()) + " " +
                              c.host_code + " " + std::string(DEVICE_ID);
  auto host = std::async(std::launch::async, [&] { return run_bounded(command); });

  auto accepted = std::async(std::launch::async, [&] { return listener->accept(); });
  while (accepted.wait_for(100ms) != std::future_status::ready) {
    if (host.wait_for(0s) == std::future_status::ready) {
      // The host ended without connecting: free the accept so the test can report it.
      (void)net::TcpSocket::connect("127.0.0.1", listener->port(), 5s);
    }
  }
  auto socket = accepted.get();
  ASSERT_TRUE(socket) << socket.error().text;

  auto halves = secure::handshake(*socket, false, c.viewer_code, DEVICE_ID);
  ASSERT_TRUE(halves) << halves.error().text << "\nhost: " << host.get().output;
  auto& [sender, receiver] = *halves;
  ASSERT_TRUE(secure::send(sender, Message{Message::Hello{17, "native viewer"}}));
  auto reply = secure::recv(receiver);
  if (c.host_exit == 0) {
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_TRUE(std::get<Message::HelloReply>(reply->value).ok);
    ASSERT_TRUE(secure::send(sender, Message{Message::Chat{"Ann", "hello from linux"}}));
    auto echo = secure::recv(receiver);
    ASSERT_TRUE(echo) << echo.error().text;
    EXPECT_EQ(std::get<Message::Chat>(echo->value).text, "echo: hello from linux");
  } else {
    EXPECT_FALSE(reply) << "the host must not answer a viewer with the wrong code";
  }

  ChildRun run = host.get();
  EXPECT_EQ(run.exit_code, c.host_exit) << run.output;
  EXPECT_EQ(run.output.rfind(c.host_line, 0), 0u) << run.output;
}

const Case cases[] = {
    {"same_code", "246810", "246810", 0, "RESULT ok version=17 name=native viewer"},
    {"wrong_code", "246810", "135790", 3,
     "RESULT recv-failed kind=PermissionDenied text=decryption failed (wrong access code?)"},
};

INSTANTIATE_TEST_SUITE_P(Codes, CrossPlatformHandshake, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

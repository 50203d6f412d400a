// The secure channel across builds: this native process is the viewer (side A) and the Windows
// build's handshake_host.exe, run under wine, is the host (side B). QUORVANE_WIN_BUILD names the
// Windows build folder; wine's own settings (WINEPREFIX, ...) come from the environment.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "wire/message.h"
#include "platform/socket.h"
#include "secure/secure.h"
#include "wine_run.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view DEVICE_ID = "123456789";

struct Case {
  const char* name;
  const char* host_code;
  const char* viewer_code;
  int host_exit;
  const char* host_line;  // the start of its RESULT line
};

// Names the row in test output instead of dumping its bytes.
void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

class CrossPlatformHandshake : public testing::TestWithParam<Case> {};

TEST_P(CrossPlatformHandshake, NativeViewerAgainstWindowsHost) {
  const Case& c = GetParam();
  auto program = e2e::win_build_dir() / "handshake_host.exe";

  auto listener = net::TcpListener::bind_loopback();
  ASSERT_TRUE(listener) << listener.error().text;
  auto host = std::async(std::launch::async, [&] {
    return e2e::run_under_wine(
        program, {std::to_string(listener->port()), c.host_code, std::string(DEVICE_ID)}, {}, 120s);
  });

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

  e2e::ProcessResult run = host.get();
  EXPECT_EQ(run.exit_code, c.host_exit) << run.output;
  EXPECT_NE(run.output.find(c.host_line), std::string::npos) << run.output;
}

const Case cases[] = {
    {"same_code", "246810", "246810", 0, "RESULT ok version=17 name=native viewer"},
    {"wrong_code", "246810", "135790", 3,
     "RESULT recv-failed kind=PermissionDenied text=decryption failed (wrong access code?)"},
};

INSTANTIATE_TEST_SUITE_P(Codes, CrossPlatformHandshake, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

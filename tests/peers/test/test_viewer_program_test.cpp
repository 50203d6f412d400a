// The test_viewer program as a person runs it, against the in-process server and fake host.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <future>

#include "fake_host.h"
#include "secure/password.h"
#include "png.h"
#include "rendezvous.h"
#include "testenv.h"
#include "video_source.h"

namespace {

using namespace std::chrono_literals;

// This is longer than in the server tests, because a separate program has to start and complete a
// whole session.
constexpr auto WAIT = 20s;
constexpr std::string_view DEVICE_ID = "987654321";

struct Run {
  // -1 stands for a program that did not exit normally, for example one killed by a signal.
  int exit_code = -1;
  std::string output;
};

Run run_viewer(const std::string& arguments, const testenv::TempFolder& folder) {
  auto log = folder.utf8() + "/output.txt";
  // The command goes through the shell with its arguments unquoted, so callers quote values that
  // contain spaces. Both stdout and stderr go to output.txt in the temporary folder.
  std::string command = std::string(TEST_VIEWER_PROGRAM) + " " + arguments + " >" + log + " 2>&1";
  int status = std::system(command.c_str());
  // system returns a wait status, which WEXITSTATUS turns into the exit code. An unreadable log
  // becomes empty output.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testenv::read_bytes(log).value_or("")};
}

class TestViewerProgram : public testing::Test {
 protected:
  void SetUp() override {
    auto bound = server.start(0);
    ASSERT_TRUE(bound) << bound.error().text;
    // Every test uses this server's address, built once from the bound port.
    server_arg = "--server 127.0.0.1:" + std::to_string(*bound);
  }
  rendezvous::Server server;
  std::string server_arg;
  testenv::TempFolder folder;
};

TEST_F(TestViewerProgram, LogsInWithThePasswordChatsAndSavesTheScreen) {
  auto host = fake_host::FakeHost::register_at(server.port(), std::string(DEVICE_ID));
  ASSERT_TRUE(host) << host.error().text;
  auto png_path = folder.utf8() + "/screen.png";
  // The program blocks until the test has played the host side, so it runs on another thread.
  auto program = std::async(std::launch::async, [&] {
    return run_viewer(server_arg + " --id " + std::string(DEVICE_ID) +
                          " --password 'open sesame' --chat 'hi there' --png " + png_path,
                      folder);
  });

  auto announced = host->next_announcement(WAIT);
  ASSERT_TRUE(announced) << announced.error().text;
  EXPECT_TRUE(announced->with_password);
  // The host joins with the hash of the device id and password. The viewer can only log in if it
  // derives the same hash from --password.
  auto session = host->join(*announced, password::hash(DEVICE_ID, "open sesame"));
  ASSERT_TRUE(session) << session.error().text;
  auto hello = fake_host::admit(*session);
  ASSERT_TRUE(hello) << hello.error().text;
  auto chat = secure::recv(session->recv);
  ASSERT_TRUE(chat) << chat.error().text;
  EXPECT_EQ(*chat, (Message{Message::Chat{"Test viewer", "hi there"}}));

  auto encoder = video_source::Encoder::make(320, 240);
  ASSERT_TRUE(encoder) << encoder.error().text;
  auto screen = video_source::test_pattern(320, 240);
  // A forced keyframe lets the viewer decode this single frame without any earlier ones.
  auto video = encoder->encode(screen, true);
  ASSERT_TRUE(video) << video.error().text;
  ASSERT_TRUE(secure::send(session->send, {*video}));

  auto run = program.get();
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("saved a 320x240 picture to " + png_path), std::string::npos) << run.output;
  auto saved = png::load(png_path);
  ASSERT_TRUE(saved) << saved.error().text;
  // A mean per-byte difference below 3.0 tolerates the lossy H.264 round trip.
  EXPECT_LT(video_source::compare(*saved, screen).mean, 3.0);
}

TEST_F(TestViewerProgram, BadArgumentsAndRefusalsHaveTheirExitCodes) {
  struct Row {
    const char* what;
    std::string arguments;
    int exit_code;
    const char* says;
  };
  const Row rows[] = {
      {"no id", server_arg + " --code 123456", 1, "--id is required"},
      {"no login", server_arg + " --id 1", 1, "--code or --password is required"},
      {"bad point", server_arg + " --id 1 --code 1 --move 0.5", 1, "--move wants X,Y"},
      {"unknown flag", "--fly", 1, "unknown argument --fly"},
      {"host not online", server_arg + " --id 111222333 --code 123456", 2,
       "The remote computer is not online."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto run = run_viewer(row.arguments, folder);
    EXPECT_EQ(run.exit_code, row.exit_code) << run.output;
    EXPECT_NE(run.output.find(row.says), std::string::npos) << run.output;
  }
}

}  // namespace

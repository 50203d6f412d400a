// Viewer sessions end to end: QuorvaneHost.exe under wine on the test X display, the test
// rendezvous server and test viewers natively, as a supporter would reach a customer's computer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "running_host.h"
#include "x_display.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::Rgb;

const std::vector<Rgb> BARS = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                               {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The colour of the decoded picture at a fraction of its size.
Rgb pixel_at(const viewer::Picture& picture, double fx, double fy) {
  const auto& image = picture.image;
  auto x = static_cast<std::size_t>(fx * image.width), y = static_cast<std::size_t>(fy * image.height);
  const std::uint8_t* p = image.rgb.data() + (y * image.width + x) * 3;
  return {p[0], p[1], p[2]};
}

bool near(Rgb a, Rgb b, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int{a[i]} - int{b[i]}) > tolerance) return false;
  return true;
}

// The bars as the viewer decodes them: each bar's middle within H.264's colour error.
::testing::AssertionResult shows_bars(const viewer::Picture& picture, const std::vector<Rgb>& bars) {
  for (std::size_t i = 0; i < bars.size(); ++i) {
    double fx = (i + 0.5) / static_cast<double>(bars.size());
    Rgb seen = pixel_at(picture, fx, 0.6);
    if (!near(seen, bars[i], 24))
      return ::testing::AssertionFailure() << "bar " << i << " is (" << int{seen[0]} << "," << int{seen[1]} << ","
                                           << int{seen[2]} << "), drawn (" << int{bars[i][0]} << ","
                                           << int{bars[i][1]} << "," << int{bars[i][2]} << ")";
  }
  return ::testing::AssertionSuccess();
}

// The first picture after now that passes check, within the time.
template <class Check>
std::optional<viewer::Picture> picture_where(const viewer::Viewer& viewer, Check check, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint64_t after = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    auto picture = viewer.wait_picture(after, 2s);
    if (!picture) continue;
    if (check(*picture)) return picture;
    after = picture->number;
  }
  return std::nullopt;
}

e2e::ProcessResult desk(const std::vector<std::string>& args) {
  return e2e::run_under_wine(e2e::win_build_dir() / "e2e_desk.exe", args, {}, 60s);
}

// The Linux path of a path the host names.
fs::path linux_path(const std::string& windows_path) {
  return e2e::ask_wine("winepath", {"-u", windows_path}, [](const std::string& path) { return path.starts_with('/'); })
      .value_or("");
}

std::string read_text(const fs::path& path) { return testenv::read_bytes(path).value_or(""); }

using testenv::eventually;

class Session : public ::testing::Test {
 protected:
  e2e::RunningHost host;
};

TEST_F(Session, APasswordLoginSeesTheScreenAndMovesThePointer) {
  e2e::XPicture screen(BARS);
  auto viewer = host.admit();
  ASSERT_TRUE(viewer);
  EXPECT_TRUE(host.wait_for_log("handshake OK: permanent password correct, versions match", 5s)) << host.log();

  auto picture = picture_where(*viewer, [](const viewer::Picture& p) { return bool(shows_bars(p, BARS)); }, 20s);
  ASSERT_TRUE(picture) << "no picture showed the bars; the last one: "
                       << (viewer->latest_picture() ? shows_bars(*viewer->latest_picture(), BARS).message()
                                                    : std::string("none"));
  EXPECT_EQ(picture->image.width, static_cast<std::uint32_t>(screen.width()));
  EXPECT_EQ(picture->image.height, static_cast<std::uint32_t>(screen.height()));

  // The X pointer goes where the viewer points (x = 1 is the last pixel).
  viewer->move_mouse(0.25f, 0.75f);
  std::optional<std::pair<int, int>> pointer;
  EXPECT_TRUE(eventually(
      [&] {
        pointer = screen.pointer();
        return pointer && std::abs(pointer->first - (screen.width() - 1) / 4) <= 1 &&
               std::abs(pointer->second - (screen.height() - 1) * 3 / 4) <= 1;
      },
      5s))
      << "the pointer is at " << (pointer ? pointer->first : -1) << "," << (pointer ? pointer->second : -1);

  EXPECT_TRUE(host.wait_for_log("first mouse/keyboard event from viewer #1", 1s)) << host.log();
}

// No picture of the tests' own on the screen here: with no window manager the X focus follows the
// pointer, and a window of another program under it would take the keyboard from wine.
TEST_F(Session, TypingReachesTheFocusedWindowOnTheHostsDesktop) {
  // The host's own window opens after the host is online (seconds later on a small, busy machine)
  // and takes the focus as it does: the window to type into comes after it.
  ASSERT_TRUE(e2e::find_window(60s)) << "the host's window did not open\n" << host.log();
  auto viewer = host.admit();
  ASSERT_TRUE(viewer);
  testenv::TempFolder scratch;
  fs::path typed = scratch.path() / "typed.txt";
  e2e::WineProcess target(e2e::win_build_dir() / "e2e_desk.exe", {"type-target", e2e::wine_path(typed)}, {});
  ASSERT_TRUE(e2e::wait_for_text(scratch.path() / "typed.txt.ready", "", 30s)) << target.output();
  // A click into the window, as a person would, keeps it in front (into its client area: a click on
  // the caption starts a move that swallows keys). Wine may still be settling the X focus of the new
  // window, so the click is repeated until a probe key arrives.
  bool focused = false;
  for (int attempt = 0; attempt < 5 && !focused; ++attempt) {
    viewer->move_mouse(0.05f, 0.08f);
    viewer->click();
    viewer->type_text(".");
    focused = eventually([&] { return !read_text(typed).empty(); }, 2s);
  }
  ASSERT_TRUE(focused) << host.log();
  std::this_thread::sleep_for(300ms);  // a late probe key must not land inside the text below
  const std::size_t probes = read_text(typed).size();
  viewer->type_text("Hello, wine!");
  viewer->key("é", true);
  viewer->key("é", false);
  EXPECT_TRUE(eventually([&] { return read_text(typed).substr(probes) == "Hello, wine!é"; }, 10s))
      << "typed: " << read_text(typed) << "\n" << host.log();
}

TEST_F(Session, FiveWrongPasswordsBlockPasswordLogins) {
  for (int i = 0; i < 5; ++i) {
    auto wrong = viewer::Viewer::connect(host.options(viewer::Login::password(host.device_id(), "wrong")));
    ASSERT_TRUE(wrong) << wrong.error().text;
    EXPECT_FALSE((*wrong)->wait_admitted(20s));
  }
  // Each told in full, or counted by the flood gate's summary of a burst.
  auto wrong_passwords = [&] {
    std::vector<std::string> told;
    for (auto& message : testenv::log_messages(host.log())) {
      if (message.find("used a wrong password") != std::string::npos) told.push_back(std::move(message));
    }
    auto [full, counted] = testenv::full_and_counted(told, "viewer from ");
    return full + counted;
  };
  EXPECT_TRUE(eventually([&] { return wrong_passwords() == 5; }, 10s)) << host.log();

  // Even the right password is refused now, before any handshake.
  auto right = viewer::Viewer::connect(host.options(viewer::Login::password(host.device_id(), e2e::PASSWORD)));
  if (right) {
    EXPECT_FALSE((*right)->wait_admitted(20s));
  }
  EXPECT_TRUE(host.wait_for_log("refused: blocked for", 10s)) << host.log();
}

TEST(SessionWithoutPassword, APasswordLoginIsRefusedWithoutAHandshake) {
  e2e::RunningHost host(host_settings::Choices{});
  auto tried = viewer::Viewer::connect(host.options(viewer::Login::password(host.device_id(), e2e::PASSWORD)));
  if (tried) {
    EXPECT_FALSE((*tried)->wait_admitted(20s));
  }
  EXPECT_TRUE(host.wait_for_log("refused: no password is set", 10s)) << host.log();
  EXPECT_EQ(host.log().find("handshake OK"), std::string::npos);
}

TEST(SessionAudio, TheHostsMicrophoneReachesTheViewerAndTheViewersVoiceReachesTheSpeaker) {
  e2e::RunningHost host({.password = e2e::PASSWORD, .mic_on = true});
  auto viewer = host.admit();
  ASSERT_TRUE(viewer);
  EXPECT_TRUE(viewer->wait_for<Message::Audio>(15s, [](const auto& a) { return a.source == 0 && !a.data.empty(); }))
      << host.log();
  EXPECT_TRUE(host.wait_for_log("audio: audio-out: running", 15s)) << host.log();
  // Packets that are not valid voice are played as nothing, and the session goes on.
  for (int i = 0; i < 20; ++i) viewer->send_audio(std::vector<std::uint8_t>(60, static_cast<std::uint8_t>(i)));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(viewer->ended());
  EXPECT_TRUE(host.running());
}

TEST_F(Session, ASixthViewerIsDeclinedAndControlAndChatPassBetweenViewers) {
  std::vector<std::unique_ptr<viewer::Viewer>> viewers;
  for (int i = 1; i <= 5; ++i) {
    viewers.push_back(host.admit("Viewer " + std::to_string(i)));
    ASSERT_TRUE(viewers.back()) << "viewer " << i;
  }
  // All five registered: the sixth announcement is declined before any handshake.
  ASSERT_TRUE(host.wait_for_log("5 viewer(s) now", 5s)) << host.log();
  auto sixth = viewer::Viewer::connect(host.options(viewer::Login::password(host.device_id(), e2e::PASSWORD)));
  if (sixth) {
    auto admitted = (*sixth)->wait_admitted(20s);
    ASSERT_FALSE(admitted);
    EXPECT_EQ(admitted.error().text, "The remote computer already has 5 viewers connected.");
  } else {
    EXPECT_EQ(sixth.error().text, "The remote computer already has 5 viewers connected.");
  }
  EXPECT_TRUE(host.wait_for_log("declining: maximum number of viewers reached", 5s)) << host.log();

  // Whoever joined first holds control (the sessions raced to the registry); another asks for it
  // and is granted it.
  viewer::Viewer* holder = nullptr;
  ASSERT_TRUE(eventually(
      [&] {
        for (auto& v : viewers)
          if (!v->received<Message::ControlState>().empty() && v->received<Message::ControlState>().back().you_control)
            holder = v.get();
        return holder != nullptr;
      },
      5s));
  viewer::Viewer& asker = holder == viewers[0].get() ? *viewers[1] : *viewers[0];
  asker.request_control();
  auto asked = holder->wait_for<Message::ControlRequested>(5s);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->name, holder == viewers[0].get() ? "Viewer 2" : "Viewer 1");
  holder->answer_control(asked->viewer, true);
  EXPECT_TRUE(asker.wait_for<Message::ControlState>(5s, [](const auto& s) { return s.you_control; }));

  // Chat reaches the other viewers with the author's name.
  viewers[2]->chat("hello from three");
  auto heard = viewers[0]->wait_for<Message::Chat>(5s, [](const auto& c) { return c.text == "hello from three"; });
  ASSERT_TRUE(heard);
  EXPECT_EQ(heard->from, "Viewer 3");
}

// Under wine the black screen is refused while the input block works: what the partly failed
// request left on belongs to the viewer that asked, and ends when that viewer goes.
TEST_F(Session, APartlyRefusedPrivacyRequestEndsWhenItsViewerLeaves) {
  auto ann = host.admit("Ann");
  ASSERT_TRUE(ann);
  ASSERT_TRUE(ann->wait_for<Message::ControlState>(5s, [](const auto& s) { return s.you_control; }));
  auto bea = host.admit("Bea");
  ASSERT_TRUE(bea);
  ann->set_privacy(true, true);
  auto told = bea->wait_for<Message::PrivacyState>(10s);
  ASSERT_TRUE(told);
  ASSERT_TRUE(told->block_input) << told->error.value_or("");
  ASSERT_TRUE(host.wait_for_log("privacy mode: local mouse and keyboard BLOCKED", 5s)) << host.log();

  ann.reset();
  EXPECT_TRUE(
      bea->wait_for<Message::PrivacyState>(10s, [](const auto& s) { return !s.black && !s.block_input && !s.error; }));
  EXPECT_TRUE(host.wait_for_log("privacy mode: local mouse and keyboard unblocked", 5s)) << host.log();
  EXPECT_TRUE(host.wait_for_log("privacy mode ended (the supporter left or gave up control)", 5s)) << host.log();
}

TEST_F(Session, FilesGoBothWaysAndAHostileNameStaysInTheReceivedFolder) {
  auto viewer = host.admit();
  ASSERT_TRUE(viewer);
  std::vector<std::uint8_t> data(300'000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);

  viewer->send_file(1, "report.bin", data);
  viewer->send_file(2, "report.bin", data);
  viewer->send_file(3, "..\\..\\evil.exe", data);
  std::vector<fs::path> landed;
  for (std::uint32_t id = 1; id <= 3; ++id) {
    auto result = viewer->wait_for<Message::FileResult>(30s, [id](const auto& r) { return r.id == id; });
    ASSERT_TRUE(result) << "file " << id << "\n" << host.log();
    ASSERT_TRUE(result->ok) << result->text;
    landed.push_back(linux_path(result->text));
  }
  // The wine prefix's Downloads folder is shared by every test of the run.
  struct Remove {
    std::vector<fs::path>& paths;
    ~Remove() {
      for (const auto& path : paths) fs::remove(path);
    }
  } remove{landed};
  fs::path folder = landed[0].parent_path();
  EXPECT_EQ(folder.filename(), "Quorvane Received");
  EXPECT_NE(landed[0], landed[1]) << "the second file of the same name got a name of its own";
  for (const fs::path& path : landed) {
    EXPECT_EQ(path.parent_path(), folder) << path;
    auto bytes = testenv::read_bytes(path);
    ASSERT_TRUE(bytes) << path;
    EXPECT_TRUE(*bytes == std::string(data.begin(), data.end())) << path;
  }

  // And a file on the host comes back whole.
  viewer->request_file(9, e2e::wine_path(landed[0]));
  auto file = viewer->wait_file(9, 30s);
  ASSERT_TRUE(file && file->complete) << host.log();
  EXPECT_EQ(file->data, data);
}

TEST_F(Session, ClipboardTextCrossesBothWaysWithoutEcho) {
  auto viewer = host.admit();
  ASSERT_TRUE(viewer);
  viewer->set_clipboard("from the viewer");
  EXPECT_TRUE(eventually([] { return desk({"clipboard-get"}).output == "from the viewer"; }, 10s));

  ASSERT_EQ(desk({"clipboard-set", "from the host"}).exit_code, 0);
  EXPECT_TRUE(viewer->wait_for<Message::Clipboard>(10s, [](const auto& c) { return c.text == "from the host"; }));
  // Well past two polling rounds: what the viewer gave is never sent back to it.
  std::this_thread::sleep_for(1s);
  for (const auto& clip : viewer->received<Message::Clipboard>()) EXPECT_NE(clip.text, "from the viewer");
}

TEST_F(Session, AViewerThatNeverProvesItselfIsCutAfterFifteenSeconds) {
  auto socket = rendezvous::reach_host("127.0.0.1", rendezvous::DEFAULT_PORT, host.device_id(), true);
  ASSERT_TRUE(socket) << socket.error().text;
  auto started = std::chrono::steady_clock::now();
  std::uint8_t byte = 0;
  auto read = socket->read_some({&byte, 1});
  // The host's handshake message may come first; the end of the connection is what counts.
  while (read && *read > 0) read = socket->read_some({&byte, 1});
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 14s);
  EXPECT_LE(waited, 25s);
  EXPECT_TRUE(host.wait_for_log("session connection error", 5s)) << host.log();
}

TEST_F(Session, TheHostComesBackOnlineAfterTheServerReturnsWhileTheSessionGoesOn) {
  auto viewer = host.admit();
  ASSERT_TRUE(viewer);
  host.server().kill();
  ASSERT_TRUE(host.wait_for_log("offline: ", 20s)) << host.log();
  ASSERT_TRUE(host.server().start(rendezvous::DEFAULT_PORT));
  // The next attempt, 5 s after the last failed one, finds the server: waited for, not timed (under
  // wine beside the other lanes it can come late).
  EXPECT_TRUE(eventually([&] { return count_of(host.log(), "online as " + host.device_id()) == 2; }, 60s))
      << host.log();

  // The session was relayed all along: it still answers a keyframe request with a picture.
  std::uint64_t seen = viewer->latest_picture() ? viewer->latest_picture()->number : 0;
  viewer->request_keyframe();
  EXPECT_TRUE(viewer->wait_picture(seen, 10s)) << host.log();
  EXPECT_FALSE(viewer->ended());
}

}  // namespace

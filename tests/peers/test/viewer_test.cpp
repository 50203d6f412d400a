/*
 * Tests a viewer session end to end, against a real rendezvous server on a free port and a fake
 * host registered under one device id. Viewer::connect only returns after the host has joined, so
 * each test starts it on another thread with std::async, while the test thread plays the host.
 * Once the viewer is admitted, the tests check two things: what the host decrypts matches what the
 * viewer was told to send, and host messages sent back show up in the viewer's records. Those
 * records cover chat, files, decoded video and how the session ended.
 */
#include "viewer.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>

#include "fake_host.h"
#include "secure/password.h"
#include "testenv.h"
#include "video_source.h"

namespace {

using namespace std::chrono_literals;
using fake_host::FakeHost;

// Upper bound for every wait on the other peer, so a broken step fails the test instead of hanging
// it.
constexpr auto WAIT = 10s;
// The fake host registers under this id and every viewer built by options() asks for it.
constexpr std::string_view DEVICE_ID = "123456789";

// A server, a registered fake host, and the set-up of one viewer's session through both.
class ViewerSession : public testing::Test {
 protected:
  // Port 0 lets the server choose a free port. If either step fails, host stays empty, and gtest
  // skips the test body after a fatal failure in SetUp.
  void SetUp() override {
    auto bound = server.start(0);
    ASSERT_TRUE(bound) << bound.error().text;
    auto registered = FakeHost::register_at(*bound, std::string(DEVICE_ID));
    ASSERT_TRUE(registered) << registered.error().text;
    host.emplace(std::move(*registered));
  }

  // Only the port, id and login are set; the name keeps its default, which the tests expect back
  // as "Test viewer" in the hello and in chat.
  viewer::Options options(viewer::Login login) {
    viewer::Options out;
    out.server_port = server.port();
    out.device_id = DEVICE_ID;
    out.login = std::move(login);
    return out;
  }

  // Both ends of one session are returned together, so a test can act on one side and check the
  // other.
  struct Opened {
    std::unique_ptr<viewer::Viewer> viewer;
    fake_host::Session session;
  };

  // The viewer connects while the host takes the announcement, joins with host_secret and runs its
  // side of the handshake; the hello is left to the test.
  std::optional<Opened> open(const viewer::Options& viewer_options, std::string_view host_secret) {
    // connect returns only after the handshake, which needs the host to join, and the host can
    // only join after this thread reads the announcement. On an early return the future is
    // destroyed, and its destructor waits for connect to finish, so the captured reference
    // outlives the call.
    auto viewer = std::async(std::launch::async, [&] { return viewer::Viewer::connect(viewer_options); });
    auto announced = host->next_announcement(WAIT);
    if (!announced) {
      ADD_FAILURE() << announced.error().text;
      return std::nullopt;
    }
    // Kept so a test can check what the host was told, such as whether the viewer logs in with a
    // password.
    last_announcement = *announced;
    // With a wrong host_secret, join and connect still succeed; the mismatch shows only at the
    // host's first read.
    auto session = host->join(*announced, host_secret);
    auto connected = viewer.get();
    if (!session || !connected) {
      // Reports whichever side failed; when both did, the host's error is shown.
      ADD_FAILURE() << (session ? connected.error().text : session.error().text);
      return std::nullopt;
    }
    return Opened{std::move(*connected), std::move(*session)};
  }

  // A session whose hello the host has accepted.
  std::optional<Opened> admitted() {
    // A one-time code known to both sides is the shortest path to an admitted session.
    auto opened = open(options(viewer::Login::code("246810")), "246810");
    if (!opened) return std::nullopt;
    // admit reads and accepts the hello. wait_admitted then makes sure the viewer has seen the
    // acceptance before the test sends anything else.
    auto hello = fake_host::admit(opened->session);
    auto ok = opened->viewer->wait_admitted(WAIT);
    if (!hello || !ok) {
      ADD_FAILURE() << (hello ? ok.error().text : hello.error().text);
      return std::nullopt;
    }
    return opened;
  }

  // On failure this records a non-fatal failure and returns a Hello that no test expects. The
  // caller's EXPECT_EQ then fails with readable output instead of the test crashing.
  static Message host_receives(fake_host::Session& session) {
    auto got = secure::recv(session.recv);
    EXPECT_TRUE(got) << got.error().text;
    return got ? *got : Message{Message::Hello{0, "nothing arrived"}};
  }

  rendezvous::Server server;
  // Optional because a FakeHost exists only after registration in SetUp succeeds.
  std::optional<FakeHost> host;
  // Filled by open() so a test can inspect what the host was told about the viewer's login.
  connection::ServerMsg::IncomingSession last_announcement{};
};

// Runs one session per login. With a code, the host holds the code itself. With a password, it
// holds password::hash of the id and the password, the same value the viewer's password login uses
// as its secret.
TEST_F(ViewerSession, LogsInWithTheCodeOrThePasswordAndTalksBothWays) {
  struct Row {
    const char* what;
    viewer::Login login;
    std::string host_secret;
  };
  const Row rows[] = {
      {"one-time code", viewer::Login::code("246810"), "246810"},
      {"password", viewer::Login::password(DEVICE_ID, "correct horse"),
       password::hash(DEVICE_ID, "correct horse")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto opened = open(options(row.login), row.host_secret);
    ASSERT_TRUE(opened);
    auto& [viewer, session] = *opened;
    // The announcement tells the host which kind of secret to expect.
    EXPECT_EQ(last_announcement.with_password, row.login.with_password);
    auto hello = fake_host::admit(session);
    ASSERT_TRUE(hello) << hello.error().text;
    EXPECT_EQ(hello->version, PROTOCOL_VERSION);
    EXPECT_EQ(hello->name, "Test viewer");
    ASSERT_TRUE(viewer->wait_admitted(WAIT));

    // After admission chat travels both ways; the viewer's chat carries its own name as the
    // sender.
    viewer->chat("hello host");
    EXPECT_EQ(host_receives(session), (Message{Message::Chat{"Test viewer", "hello host"}}));
    ASSERT_TRUE(secure::send(session.send, {Message::Chat{"host", "hello viewer"}}));
    auto line = viewer->wait_for<Message::Chat>(WAIT);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "hello viewer");
  }
}

// The viewer uses one code and the host another. Both handshakes complete, and the host's first
// read fails with PermissionDenied. Once the host shuts the socket, the viewer must report that
// end rather than waiting out WAIT.
TEST_F(ViewerSession, AWrongSecretFailsAtTheHostsFirstReadAndEndsTheViewer) {
  auto opened = open(options(viewer::Login::code("111111")), "246810");
  ASSERT_TRUE(opened);
  auto& [viewer, session] = *opened;
  auto first = secure::recv(session.recv);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, ErrorKind::PermissionDenied);
  session.socket.shutdown_both();
  auto admitted = viewer->wait_admitted(WAIT);
  ASSERT_FALSE(admitted);
  // Not TimedOut shows that wait_admitted returned because the session ended, not because WAIT ran
  // out.
  EXPECT_NE(admitted.error().kind, ErrorKind::TimedOut);
  EXPECT_TRUE(viewer->ended());
}

// The viewer sends whatever version its options hold. The host reads the hello itself and refuses
// it, and wait_admitted must return the host's reason unchanged as its error text.
TEST_F(ViewerSession, ARefusedHelloGivesTheHostsReason) {
  auto settings = options(viewer::Login::code("246810"));
  settings.version = 16;
  auto opened = open(settings, "246810");
  ASSERT_TRUE(opened);
  auto& [viewer, session] = *opened;
  auto hello = secure::recv(session.recv);
  ASSERT_TRUE(hello) << hello.error().text;
  EXPECT_EQ(std::get<Message::Hello>(hello->value).version, 16u);
  const std::string reason = "Incompatible version — please update Quorvane.";
  ASSERT_TRUE(secure::send(session.send, {Message::HelloReply{false, reason}}));
  auto admitted = viewer->wait_admitted(WAIT);
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error().text, reason);
}

// Each row runs one viewer call, then lists the messages the host must read next, in order. All
// rows share one session, so a row that sends one message too many or too few misaligns every row
// after it.
TEST_F(ViewerSession, EachActionSendsItsMessages) {
  auto opened = admitted();
  ASSERT_TRUE(opened);
  auto& [viewer, session] = *opened;
  using M = Message;
  GuideStep step{2, 5, "Open the Start menu", "notepad", std::array<std::uint16_t, 4>{0, 900, 100, 1000}};
  struct Row {
    const char* what;
    std::function<void(viewer::Viewer&)> act;
    std::vector<Message> sent;
  };
  // In the "type" row, "Hé\n" becomes Shift held around H, then é pressed as one key although it
  // spans two bytes, then Enter for the newline.
  const Row rows[] = {
      {"move", [](auto& v) { v.move_mouse(0.25f, 0.75f); }, {{M::MouseMove{0.25f, 0.75f}}}},
      {"button",
       [](auto& v) { v.mouse_button(Button::Right, true); },
       {{M::MouseButton{Button::Right, true}}}},
      {"click",
       [](auto& v) { v.click(); },
       {{M::MouseButton{Button::Left, true}}, {M::MouseButton{Button::Left, false}}}},
      {"scroll", [](auto& v) { v.scroll(-3); }, {{M::Scroll{-3}}}},
      {"key", [](auto& v) { v.key("F5", true); }, {{M::Key{"F5", true}}}},
      {"type",
       [](auto& v) { v.type_text("Hé\n"); },
       {{M::Key{"Shift", true}},
        {M::Key{"H", true}},
        {M::Key{"H", false}},
        {M::Key{"Shift", false}},
        {M::Key{"é", true}},
        {M::Key{"é", false}},
        {M::Key{"Enter", true}},
        {M::Key{"Enter", false}}}},
      {"clipboard", [](auto& v) { v.set_clipboard("copied"); }, {{M::Clipboard{"copied"}}}},
      {"ask for control", [](auto& v) { v.request_control(); }, {{M::ControlRequest{}}}},
      {"give up control", [](auto& v) { v.release_control(); }, {{M::ControlRelease{}}}},
      {"answer", [](auto& v) { v.answer_control(4, true); }, {{M::ControlAnswer{4, true}}}},
      {"withdraw", [](auto& v) { v.withdraw_request(); }, {{M::ControlWithdraw{}}}},
      {"request a file",
       [](auto& v) { v.request_file(3, "C:\\report.txt"); },
       {{M::FileRequest{3, "C:\\report.txt"}}}},
      {"audio",
       [](auto& v) {
         // The viewer always sends source 0; the host assigns the source from the connection.
         v.send_audio({1, 2, 3});
       },
       {{M::Audio{0, {1, 2, 3}}}}},
      {"privacy", [](auto& v) { v.set_privacy(true, false); }, {{M::SetPrivacy{true, false}}}},
      {"ai status",
       [](auto& v) {
         v.set_ai_status(true, "Helper", {"guide", "chat"});
       },
       {{M::AiStatus{true, "Helper", {"guide", "chat"}}}}},
      {"guide step", [&](auto& v) { v.guide(step); }, {{M::Guide{step}}}},
      {"hide guide", [](auto& v) { v.guide(std::nullopt); }, {{M::Guide{std::nullopt}}}},
      {"keyframe", [](auto& v) { v.request_keyframe(); }, {{M::KeyframeRequest{}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.act(*viewer);
    for (const auto& expected : row.sent) EXPECT_EQ(host_receives(session), expected);
  }
}

// The upload is 2 * CHUNK_SIZE + 1234 bytes, so it must arrive as exactly three pieces: two full
// ones and one of 1234 bytes. FileStart comes first with the full size, and FileEnd comes last.
TEST_F(ViewerSession, FilesTravelWholeInBothDirections) {
  auto opened = admitted();
  ASSERT_TRUE(opened);
  auto& [viewer, session] = *opened;
  std::vector<std::uint8_t> upload(2 * viewer::CHUNK_SIZE + 1234);
  // A position-dependent pattern, so lost, doubled or misplaced bytes change the comparison.
  for (std::size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<std::uint8_t>(i * 7);
  viewer->send_file(7, "notes.bin", upload, "D:\\in");

  EXPECT_EQ(host_receives(session), (Message{Message::FileStart{7, "notes.bin", upload.size(), "D:\\in"}}));
  std::vector<std::uint8_t> arrived;
  for (int piece = 0; piece < 3; ++piece) {
    auto chunk = host_receives(session);
    ASSERT_TRUE(std::holds_alternative<Message::FileChunk>(chunk.value));
    const auto& data = std::get<Message::FileChunk>(chunk.value).data;
    EXPECT_LE(data.size(), viewer::CHUNK_SIZE);
    arrived.insert(arrived.end(), data.begin(), data.end());
  }
  EXPECT_EQ(host_receives(session), (Message{Message::FileEnd{7}}));
  EXPECT_EQ(arrived, upload);

  // The host's answer to a request: start, pieces, end.
  std::vector<std::uint8_t> download = {'r', 'e', 'p', 'o', 'r', 't'};
  // The host's pieces arrive as messages in order, and the viewer appends them to the entry for id
  // 9 until FileEnd marks it complete.
  ASSERT_TRUE(secure::send(session.send, {Message::FileStart{9, "report.txt", 6, std::nullopt}}));
  ASSERT_TRUE(secure::send(session.send, {Message::FileChunk{9, {'r', 'e', 'p'}}}));
  ASSERT_TRUE(secure::send(session.send, {Message::FileChunk{9, {'o', 'r', 't'}}}));
  ASSERT_TRUE(secure::send(session.send, {Message::FileEnd{9}}));
  auto file = viewer->wait_file(9, WAIT);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "report.txt");
  EXPECT_EQ(file->size, 6u);
  EXPECT_EQ(file->data, download);
  // Pieces are appended to the file entry in the inbox and never recorded as messages.
  EXPECT_TRUE(viewer->received<Message::FileChunk>().empty()) << "pieces are not kept as messages";
}

// The first keyframe is encoded but never sent, so the next picture, a delta against it, reaches a
// decoder with no reference. The viewer counts a decode error and asks for a keyframe. The resent
// keyframe decodes as picture 1, and the next delta as picture 2.
TEST_F(ViewerSession, DecodesTheHostsVideoAndAsksForAKeyframeWhenItCannot) {
  auto opened = admitted();
  ASSERT_TRUE(opened);
  auto& [viewer, session] = *opened;
  auto encoder = video_source::Encoder::make(320, 240);
  ASSERT_TRUE(encoder) << encoder.error().text;
  auto first = video_source::test_pattern(320, 240);
  auto moved = video_source::test_pattern(320, 240, 16);

  // A picture that needs the one before it, which never came: the viewer asks for a keyframe.
  ASSERT_TRUE(encoder->encode(first, true));
  auto orphan = encoder->encode(moved);
  ASSERT_TRUE(orphan) << orphan.error().text;
  // A keyframe here would simply decode and defeat the point of the test.
  ASSERT_FALSE(orphan->keyframe);
  ASSERT_TRUE(secure::send(session.send, {*orphan}));
  EXPECT_EQ(host_receives(session), Message{Message::KeyframeRequest{}});

  auto key = encoder->encode(first, true);
  ASSERT_TRUE(key) << key.error().text;
  ASSERT_TRUE(key->keyframe);
  ASSERT_TRUE(secure::send(session.send, {*key}));
  auto picture = viewer->wait_picture(0, WAIT);
  ASSERT_TRUE(picture);
  // Picture numbers count decoded pictures; this is 1 because the orphan produced none.
  EXPECT_EQ(picture->number, 1u);
  auto difference = video_source::compare(picture->image, first);
  // A mean below 3 allows for the lossy trip through I420 and H.264 while still catching a wrong
  // or stale picture.
  EXPECT_LT(difference.mean, 3.0);

  auto next = encoder->encode(moved);
  ASSERT_TRUE(next) << next.error().text;
  ASSERT_TRUE(secure::send(session.send, {*next}));
  picture = viewer->wait_picture(1, WAIT);
  ASSERT_TRUE(picture);
  EXPECT_LT(video_source::compare(picture->image, moved).mean, 3.0);
  // Three counts every Video message that arrived, including the one that failed to decode.
  EXPECT_EQ(viewer->videos_received(), 3u);
  EXPECT_EQ(viewer->decode_errors(), 1u);
}

// close must first write the chats queued before it, then end the connection, so the host reads
// both chats and then end-of-file.
TEST_F(ViewerSession, CloseWritesWhatIsQueuedThenEndsTheSession) {
  auto opened = admitted();
  ASSERT_TRUE(opened);
  auto& [viewer, session] = *opened;
  viewer->chat("one");
  viewer->chat("two");
  viewer->close();
  EXPECT_EQ(host_receives(session), (Message{Message::Chat{"Test viewer", "one"}}));
  EXPECT_EQ(host_receives(session), (Message{Message::Chat{"Test viewer", "two"}}));
  auto after = secure::recv(session.recv);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, ErrorKind::UnexpectedEof);
  EXPECT_TRUE(viewer->ended());
}

// Plays a host that joins the announced session and closes at once. The raw socket sends
// JoinSession with the token and closes when the block ends. The viewer's handshake must then fail
// with some error other than TimedOut.
TEST_F(ViewerSession, AHostThatClosesWithoutAHandshakeFailsTheConnect) {
  auto viewer = std::async(std::launch::async, [&] {
    return viewer::Viewer::connect(options(viewer::Login::password(DEVICE_ID, "x")));
  });
  auto announced = host->next_announcement(WAIT);
  ASSERT_TRUE(announced) << announced.error().text;
  {
    // Joins and closes at once, as a host with no password set does.
    auto joined = net::TcpSocket::connect("127.0.0.1", server.port(), 5s);
    ASSERT_TRUE(joined) << joined.error().text;
    ASSERT_TRUE(connection::send_server_msg(*joined, {connection::ServerMsg::JoinSession{announced->token}}));
  }
  // The handshake finds the connection closed: its end (or, when the relay ended it first, a
  // failed write), never a time-out.
  auto connected = viewer.get();
  ASSERT_FALSE(connected);
  EXPECT_NE(connected.error().kind, ErrorKind::TimedOut) << connected.error().text;
}

}  // namespace

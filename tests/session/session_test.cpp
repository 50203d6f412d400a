// Real sessions in one process: the test rendezvous server announces each viewer to a stand-in
// host connection, the session runs on its own thread against the shared host state, and the test
// viewer (or a bare side A of the handshake) talks to it through the server's relay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <thread>
#include <tuple>

#include "audio/codec.h"
#include "fake_audio.h"
#include "fake_host.h"
#include "fake_injector.h"
#include "fake_privacy.h"
#include "fake_screen.h"
#include "files/names.h"
#include "log_capture.h"
#include "logging/flood.h"
#include "main/main.h"
#include "main/startup.h"
#include "overlay/overlay.h"
#include "privacy/privacy.h"
#include "rendezvous.h"
#include "secure/labels.h"
#include "secure/password.h"
#include "session/user_files.h"
#include "session/viewer.h"
#include "state/operations.h"
#include "testenv.h"
#include "text/textutil.h"
#include "viewer.h"
#include "wire/wire.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* DEVICE = "123456789";
constexpr auto WAIT = 10s;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = WAIT) {
  return testenv::eventually(done, deadline);
}

// The host's clipboard as a value.
struct FakeClipboard final : clipboard::TextLayer {
  explicit FakeClipboard(std::shared_ptr<Guarded<std::optional<std::string>>> text)
      : text_(std::move(text)) {}
  Result<std::string> read() override {
    auto text = *text_->lock();
    if (!text) return io_error(ErrorKind::Other, "empty");
    return *text;
  }
  Result<void> write(std::string_view text) override {
    *text_->lock() = std::string(text);
    return {};
  }
  std::shared_ptr<Guarded<std::optional<std::string>>> text_;
};

// A clipboard whose writes wait until the test lets them through: a session stuck in a handler.
struct StuckClipboard final : clipboard::TextLayer {
  struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> entered{false};
    void let_through() {
      std::lock_guard held(lock);
      open = true;
      opened.notify_all();
    }
  };
  explicit StuckClipboard(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  Result<std::string> read() override { return io_error(ErrorKind::Other, "empty"); }
  Result<void> write(std::string_view) override {
    std::unique_lock held(gate_->lock);
    gate_->entered.store(true);
    gate_->opened.wait(held, [&] { return gate_->open; });
    return {};
  }
  std::shared_ptr<Gate> gate_;
};

// Side A of the handshake alone, for what the test viewer never does: stay silent, or send bytes
// that do not decrypt, or that decrypt and mean nothing.
struct BareViewer {
  net::TcpSocket socket;
  secure::SendHalf send;
  secure::RecvHalf recv;
  spake2::Key to_host;

  // The first frame of the connection, sealed with the right key whatever it holds.
  Result<void> send_first_sealed(std::span<const std::uint8_t> plain) {
    std::vector<std::uint8_t> body(plain.size() + secure::TAG_LEN);
    const auto nonce = secure::nonce_for(0);
    crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), nullptr, plain.data(), plain.size(), nullptr, 0,
                                              nullptr, nonce.data(), to_host.data());
    return wire::write_frame(socket, body);
  }
};

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The viewer's side of the key exchange, keeping the key the host decrypts with.
Result<BareViewer> handshake_as_viewer(net::TcpSocket socket, const std::string& secret) {
  auto exchange = spake2::Exchange::start(spake2::Side::A, as_bytes(secret), labels::VIEWER_IDENTITY,
                                          secure::host_identity(DEVICE));
  if (!exchange) return std::unexpected(exchange.error());
  if (auto sent = wire::write_frame(socket, exchange->message()); !sent) return std::unexpected(sent.error());
  auto peer = wire::read_frame(socket);
  if (!peer) return std::unexpected(peer.error());
  auto session = exchange->finish(*peer);
  if (!session) return std::unexpected(session.error());
  auto keys = secure::derive_keys(*session);
  if (!keys) return std::unexpected(keys.error());
  auto for_send = socket.duplicate();
  auto for_recv = socket.duplicate();
  if (!for_send || !for_recv) return io_error(ErrorKind::Other, "no duplicate");
  secure::SendHalf send(std::move(*for_send), keys->viewer_to_host);
  secure::RecvHalf recv(std::move(*for_recv), keys->host_to_viewer);
  return BareViewer{std::move(socket), std::move(send), std::move(recv), keys->viewer_to_host};
}

class SessionTest : public testing::Test {
 protected:
  testenv::TempFolder data;
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  testenv::TempFolder inbox;
  // Two monitors side by side, the second one primary: the first viewer's session shares it.
  std::shared_ptr<fake_screen::FakeScreen> screen = std::make_shared<fake_screen::FakeScreen>(
      std::vector<video::Monitor>{{0, 0, 640, 360, "\\\\.\\DISPLAY1", false},
                                  {640, 0, 1000, 500, "\\\\.\\DISPLAY2", true}},
      fake_screen::moving());
  std::shared_ptr<session::HostState> state =
      session::new_state({DEVICE, "127.0.0.1:21116", {}, {}, {}, {}, std::nullopt, screen});
  rendezvous::Server server;
  std::uint16_t port = 0;
  std::optional<fake_host::FakeHost> host;
  std::shared_ptr<fake_injector::Log> injected = std::make_shared<fake_injector::Log>();
  std::shared_ptr<Guarded<std::optional<std::string>>> host_clipboard =
      std::make_shared<Guarded<std::optional<std::string>>>();
  session::SessionTools tools;
  std::vector<std::thread> sessions;
  std::atomic<int> ended{0};
  // What the server said of the viewer, in place of its real address.
  std::optional<std::string> announced_addr;

  void SetUp() override {
    auto started = server.start(0);
    ASSERT_TRUE(started);
    port = *started;
    auto registered = fake_host::FakeHost::register_at(port, DEVICE);
    ASSERT_TRUE(registered) << registered.error().text;
    host.emplace(std::move(*registered));
    tools.make_injector = [log = injected]() -> Result<std::unique_ptr<input::Injector>> {
      return std::make_unique<fake_injector::Injector>(log);
    };
    tools.clipboard = [text = host_clipboard] { return std::make_unique<FakeClipboard>(text); };
  }

  void TearDown() override {
    for (auto& session : sessions) session.join();
  }

  net::SocketAddr server_addr() const { return net::resolve("127.0.0.1", port).value().front(); }
  std::string code() { return *state->access_code.lock(); }

  // Serves the next announced viewer on a session thread of its own.
  void serve_next() {
    auto announced = host->next_announcement(WAIT);
    ASSERT_TRUE(announced) << announced.error().text;
    sessions.emplace_back(
        [this, announced = *announced, addr = announced_addr.value_or(announced->viewer_addr)] {
          session::run_viewer(announced.token, addr, announced.with_password, server_addr(), state, tools);
          ended.fetch_add(1);
        });
  }

  Result<std::unique_ptr<viewer::Viewer>> connect(viewer::Options options) {
    options.server_port = port;
    options.device_id = DEVICE;
    auto pending = std::async(std::launch::async, [options] { return viewer::Viewer::connect(options); });
    serve_next();
    return pending.get();
  }

  viewer::Options with_code(std::string name = "Ann") {
    viewer::Options options;
    options.login = viewer::Login::code(code());
    options.name = std::move(name);
    return options;
  }

  // A viewer that was admitted and registered.
  std::unique_ptr<viewer::Viewer> admitted(std::string name = "Ann") {
    auto viewer = connect(with_code(std::move(name)));
    if (!viewer) ADD_FAILURE() << viewer.error().text;
    if (!viewer) return nullptr;
    auto welcome = (*viewer)->wait_admitted(WAIT);
    if (!welcome) ADD_FAILURE() << welcome.error().text;
    // The welcome comes before the registry join; the control state comes from the join.
    if (!(*viewer)->wait_for<Message::ControlState>(WAIT)) ADD_FAILURE() << "never joined";
    return std::move(*viewer);
  }

  // Reaches the host and runs the key exchange; the first message is the test's to send.
  std::future<Result<BareViewer>> start_bare(const std::string& secret, bool with_password = false) {
    return std::async(std::launch::async, [this, secret, with_password]() -> Result<BareViewer> {
      auto socket = rendezvous::reach_host("127.0.0.1", port, DEVICE, with_password);
      if (!socket) return std::unexpected(socket.error());
      return handshake_as_viewer(std::move(*socket), secret);
    });
  }

  Result<BareViewer> bare(const std::string& secret) {
    auto pending = start_bare(secret);
    serve_next();
    return pending.get();
  }

  // Waits until every session started so far has ended.
  bool all_ended() {
    return eventually([&] { return ended.load() == static_cast<int>(sessions.size()); });
  }

  // Every message the viewer sent before this one has been handled once the answer is here: a
  // refused file start for a viewer without control, a folder listing for the one in control.
  void settle(viewer::Viewer& viewer, bool in_control) {
    // Behind every message before it (forty keyframes, say), which takes its time under
    // ThreadSanitizer on two busy cores.
    constexpr auto SETTLE_WAIT = 60s;
    static std::atomic<std::uint32_t> next{100000};
    const std::uint32_t marker = next.fetch_add(1);
    if (in_control) {
      const std::string path = inbox.utf8() + "/" + std::to_string(marker);
      viewer.send(Message{Message::ListDir{path}});
      ASSERT_TRUE(
          viewer.wait_for<Message::DirListing>(SETTLE_WAIT, [&](const auto& l) { return l.path == path; }));
    } else {
      viewer.send(Message{Message::FileStart{marker, "x", 1, std::nullopt}});
      ASSERT_TRUE(
          viewer.wait_for<Message::FileResult>(SETTLE_WAIT, [&](const auto& r) { return r.id == marker; }));
    }
  }

  std::vector<std::uint32_t> ids() {
    std::vector<std::uint32_t> out;
    for (const auto& row : hub::snapshot(state->viewer_hub)) out.push_back(row.id);
    return out;
  }
};

bool logged(testenv::LogCapture& log, const std::string& level, const std::string& message) {
  for (const auto& line : log.lines())
    if (line.level == level && line.message == message) return true;
  return false;
}

// --- Set-up and handshake ---

TEST_F(SessionTest, ACodeLoginIsWelcomedWithHostInfoAndMonitors) {
  *state->last_error.lock() = "old notice";
  state->activity.lock()->push_back("old line");
  state->wrong_codes.lock()->wrong = 3;
  state->password_lock.lock()->wrong_passwords = 2;
  testenv::LogCapture log;
  auto viewer = admitted("Ann");
  ASSERT_TRUE(viewer);
  auto info = viewer->wait_for<Message::HostInfo>(WAIT);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->service);
  EXPECT_EQ(info->os, "windows");
  // The first viewer's session shares the primary monitor, and its encoder sends it.
  auto monitors = viewer->wait_for<Message::Monitors>(WAIT);
  ASSERT_TRUE(monitors);
  EXPECT_EQ(monitors->list.size(), 2u);
  EXPECT_EQ(monitors->current, 1);
  auto picture = viewer->wait_picture(0, WAIT);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->image.width, 1000u);
  EXPECT_EQ(picture->image.height, 500u);
  auto control = viewer->wait_for<Message::ControlState>(WAIT);
  ASSERT_TRUE(control);
  EXPECT_TRUE(control->you_control);
  EXPECT_EQ(state->wrong_codes.lock()->wrong, 0u);
  EXPECT_EQ(state->password_lock.lock()->wrong_passwords, 2u);
  EXPECT_EQ(*state->last_error.lock(), std::nullopt);
  EXPECT_TRUE(state->activity.lock()->empty());
  viewer.reset();
  ASSERT_TRUE(all_ended());
  EXPECT_EQ(state->capture->slot.lock()->subscribers, 0u);  // the encoder has stopped
  EXPECT_TRUE(logged(log, "INFO ", "handshake OK: access code correct, versions match"));
  EXPECT_TRUE(logged(log, "INFO ", "viewer #1: session ended, 0 mouse/keyboard events applied"));
}

TEST_F(SessionTest, APasswordLoginResetsOnlyTheWrongPasswords) {
  *state->password_key.lock() = password::hash(DEVICE, "pass word");
  state->wrong_codes.lock()->wrong = 3;
  state->password_lock.lock()->wrong_passwords = 2;
  testenv::LogCapture log;
  viewer::Options options;
  options.login = viewer::Login::password(DEVICE, "pass word");
  auto viewer = connect(options);
  ASSERT_TRUE(viewer);
  ASSERT_TRUE((*viewer)->wait_admitted(WAIT));
  // The counts are reset after the welcome, before the registry join that sends the control state.
  ASSERT_TRUE((*viewer)->wait_for<Message::ControlState>(WAIT));
  EXPECT_EQ(state->password_lock.lock()->wrong_passwords, 0u);
  EXPECT_EQ(state->wrong_codes.lock()->wrong, 3u);
  EXPECT_TRUE(logged(log, "INFO ", "handshake OK: permanent password correct, versions match"));
}

struct WrongSecret {
  const char* what;
  bool with_password;
};

class WrongSecretTest : public SessionTest, public testing::WithParamInterface<WrongSecret> {};

TEST_P(WrongSecretTest, IsLoggedCountedAndClosed) {
  const bool with_password = GetParam().with_password;
  *state->password_key.lock() = password::hash(DEVICE, "right");
  state->wrong_codes.lock()->wrong = 3;
  state->password_lock.lock()->wrong_passwords = 3;
  testenv::LogCapture log;
  viewer::Options options;
  options.login = with_password ? viewer::Login::password(DEVICE, "wrong")
                                : viewer::Login::code(code() == "000000" ? "000001" : "000000");
  auto viewer = connect(options);
  ASSERT_TRUE(viewer);
  EXPECT_FALSE((*viewer)->wait_admitted(WAIT));
  ASSERT_TRUE(all_ended());
  EXPECT_EQ(state->password_lock.lock()->wrong_passwords, with_password ? 4u : 3u);
  EXPECT_EQ(state->wrong_codes.lock()->wrong, with_password ? 3u : 4u);
  const std::regex line(with_password ? "viewer from 127\\.0\\.0\\.1:\\d+ used a wrong password"
                                      : "viewer from 127\\.0\\.0\\.1:\\d+ used a wrong access code");
  bool found = false;
  for (const auto& l : log.lines())
    found = found || (l.level == "INFO " && std::regex_match(l.message, line));
  EXPECT_TRUE(found);
  for (const auto& l : log.lines()) EXPECT_EQ(l.message.find("session connection error"), std::string::npos);
  EXPECT_EQ(*state->last_error.lock(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Logins, WrongSecretTest,
                         testing::Values(WrongSecret{"code", false}, WrongSecret{"password", true}),
                         [](const auto& info) { return info.param.what; });

// Logins that arrive at once count from their start: however many there are, no more secrets are
// tested than the lockout allows. Each viewer holds its first message until every login has either
// finished its key exchange or been refused before it.
class WrongSecretBurst : public SessionTest, public testing::WithParamInterface<WrongSecret> {};

TEST_P(WrongSecretBurst, TestsNoMoreThanFive) {
  const bool with_password = GetParam().with_password;
  *state->password_key.lock() = password::hash(DEVICE, "right");
  const std::string first_code = code();
  const std::string wrong =
      with_password ? password::hash(DEVICE, "wrong") : (first_code == "000000" ? "000001" : "000000");
  testenv::LogCapture log;
  constexpr int BURST = 20;
  std::vector<std::future<Result<BareViewer>>> pending;
  for (int i = 0; i < BURST; ++i) pending.push_back(start_bare(wrong, with_password));
  for (int i = 0; i < BURST; ++i) serve_next();
  std::vector<BareViewer> at_the_gate;
  for (auto& peer : pending)
    if (auto done = peer.get()) at_the_gate.push_back(std::move(*done));
  EXPECT_EQ(at_the_gate.size(), 5u);
  for (auto& peer : at_the_gate)
    ASSERT_TRUE(secure::send(peer.send, Message{Message::Hello{PROTOCOL_VERSION, "guess"}}));
  ASSERT_TRUE(all_ended());

  // Each line in full, or counted in the summary of its kind.
  const std::string more = "(?: \u2026 and (\\d+) more like it)?";
  const std::regex tested((with_password ? "viewer from 127\\.0\\.0\\.1:\\d+ used a wrong password"
                                         : "viewer from 127\\.0\\.0\\.1:\\d+ used a wrong access code") +
                          more);
  const std::regex refused((with_password
                                ? "password login from 127\\.0\\.0\\.1:\\d+ refused: too many password "
                                  "logins at once"
                                : "access code login from 127\\.0\\.0\\.1:\\d+ refused: too many "
                                  "access code logins at once") +
                           more);
  int tested_lines = 0;
  int refused_lines = 0;
  auto counted = [&](const std::vector<std::string>& messages) {
    tested_lines = 0;
    refused_lines = 0;
    for (const auto& message : messages) {
      std::smatch match;
      if (std::regex_match(message, match, tested))
        tested_lines += match[1].matched ? std::stoi(match[1]) : 1;
      if (std::regex_match(message, match, refused))
        refused_lines += match[1].matched ? std::stoi(match[1]) : 1;
    }
    return tested_lines == 5 && refused_lines == BURST - 5;
  };
  // The count of a second comes once the second is over.
  log.wait_for(counted, WAIT);
  EXPECT_EQ(tested_lines, 5);
  EXPECT_EQ(refused_lines, BURST - 5);
  if (with_password) {
    EXPECT_TRUE(session::password_lock_remaining(*state));
    EXPECT_EQ(*state->last_error.lock(),
              "Several wrong passwords were tried. Password logins are blocked for 5 minutes.");
  } else {
    EXPECT_NE(code(), first_code);
    EXPECT_EQ(*state->last_error.lock(), "Several wrong access codes were tried. A new code was created.");
  }
  // Every place was given back: the count starts again from nothing.
  EXPECT_EQ(state->password_lock.lock()->trying, 0u);
  EXPECT_EQ(state->wrong_codes.lock()->trying, 0u);
  EXPECT_EQ(state->password_lock.lock()->wrong_passwords, 0u);
  EXPECT_EQ(state->wrong_codes.lock()->wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Logins, WrongSecretBurst,
                         testing::Values(WrongSecret{"code", false}, WrongSecret{"password", true}),
                         [](const auto& info) { return info.param.what; });

TEST_F(SessionTest, TheFifthWrongCodeInARowMakesANewCode) {
  state->wrong_codes.lock()->wrong = 4;
  const std::string before = code();
  auto viewer = connect([&] {
    viewer::Options options;
    options.login = viewer::Login::code(before == "000000" ? "000001" : "000000");
    return options;
  }());
  ASSERT_TRUE(viewer);
  EXPECT_FALSE((*viewer)->wait_admitted(WAIT));
  ASSERT_TRUE(all_ended());
  EXPECT_NE(code(), before);
  EXPECT_EQ(*state->last_error.lock(), "Several wrong access codes were tried. A new code was created.");
}

// The first message after the key exchange shows whether the viewer knew the secret: one that
// decrypts but does not decode, or one too large to read, is a wrong secret like one that does not
// decrypt; a message that is not a hello closes the connection and counts nothing.
struct FirstMessage {
  const char* what;
  std::function<Result<void>(BareViewer&)> send;
  bool counted;
};

class FirstMessageTest : public SessionTest, public testing::WithParamInterface<FirstMessage> {};

TEST_P(FirstMessageTest, CountsAsAWrongSecretOrClosesSilently) {
  state->wrong_codes.lock()->wrong = 1;
  testenv::LogCapture log;
  auto peer = bare(code());
  ASSERT_TRUE(peer) << peer.error().text;
  ASSERT_TRUE(GetParam().send(*peer));
  ASSERT_TRUE(all_ended());
  EXPECT_FALSE(secure::recv(peer->recv));  // closed without a word
  EXPECT_EQ(state->wrong_codes.lock()->wrong, GetParam().counted ? 2u : 1u);
  EXPECT_EQ(*state->last_error.lock(), std::nullopt);
  EXPECT_EQ(hub::count(state->viewer_hub), 0u);
  const std::regex wrong("viewer from 127\\.0\\.0\\.1:\\d+ used a wrong access code");
  int wrong_lines = 0;
  for (const auto& l : log.lines()) {
    if (std::regex_match(l.message, wrong)) ++wrong_lines;
    EXPECT_EQ(l.message.find("session connection error"), std::string::npos) << l.message;
  }
  EXPECT_EQ(wrong_lines, GetParam().counted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstMessageTest,
    testing::Values(
        FirstMessage{"decrypts_but_does_not_decode",
                     [](BareViewer& peer) {
                       return peer.send_first_sealed(std::vector<std::uint8_t>{0xff, 0xff});
                     },
                     true},
        FirstMessage{
            "too_large",
            [](BareViewer& peer) {
              // A length above the frame limit, refused before any body byte.
              return stream::write_all(peer.socket, std::array<std::uint8_t, 4>{0x01, 0x00, 0x00, 0x02});
            },
            true},
        FirstMessage{"not_a_hello",
                     [](BareViewer& peer) {
                       return secure::send(peer.send, Message{Message::Chat{"", "hi"}});
                     },
                     false}),
    [](const auto& info) { return info.param.what; });

// The addresses the rendezvous server reports reach the log escaped: a hostile server cannot forge
// lines through them.
TEST_F(SessionTest, TheAnnouncedAddressCannotForgeLogLines) {
  announced_addr = "10.0.0.9:1\n[1999-01-01 00:00:00.000 UTC] CRASH [main] forged";
  testenv::LogCapture log;
  viewer::Options wrong;
  wrong.login = viewer::Login::code(code() == "000000" ? "000001" : "000000");
  auto refused = connect(wrong);
  ASSERT_TRUE(refused);
  EXPECT_FALSE((*refused)->wait_admitted(WAIT));
  viewer::Options password;
  password.login = viewer::Login::password(DEVICE, "none set");
  EXPECT_FALSE(connect(password));
  auto ann = admitted("Ann");
  ASSERT_TRUE(ann);
  ASSERT_TRUE(ann->wait_for<Message::HostInfo>(WAIT));  // sent after the session's start line
  int escaped = 0;
  for (const auto& l : log.lines()) {
    EXPECT_EQ(l.message.find('\n'), std::string::npos) << l.message;
    if (l.message.find("10.0.0.9:1\\n[1999-01-01") != std::string::npos) ++escaped;
  }
  // The wrong code, the refused password, the join and the start of the session.
  EXPECT_EQ(escaped, 4);
}

struct Refused {
  const char* what;
  bool password_set;
  bool blocked;
  const char* line;  // a pattern
};

class RefusedPasswordLogin : public SessionTest, public testing::WithParamInterface<Refused> {};

TEST_P(RefusedPasswordLogin, StartsNoHandshakeAndCountsNothing) {
  if (GetParam().password_set) *state->password_key.lock() = password::hash(DEVICE, "right");
  if (GetParam().blocked) state->password_lock.lock()->blocked_until = session::Clock::now() + 300s;
  testenv::LogCapture log;
  viewer::Options options;
  options.login = viewer::Login::password(DEVICE, "right");
  auto viewer = connect(options);
  EXPECT_FALSE(viewer);  // the connection closed before the host's side of the handshake
  ASSERT_TRUE(all_ended());
  EXPECT_EQ(state->password_lock.lock()->wrong_passwords, 0u);
  const std::regex line(GetParam().line);
  bool found = false;
  for (const auto& l : log.lines())
    found = found || (l.level == "INFO " && std::regex_match(l.message, line));
  EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedPasswordLogin,
    testing::Values(Refused{"no_password", false, false,
                            "password login from 127\\.0\\.0\\.1:\\d+ refused: no password is set"},
                    Refused{
                        "blocked", true, true,
                        "password login from 127\\.0\\.0\\.1:\\d+ refused: blocked for 29\\d more seconds"}),
    [](const auto& info) { return info.param.what; });

TEST_F(SessionTest, AnOlderProtocolIsRefusedWithTheText) {
  testenv::LogCapture log;
  auto options = with_code();
  options.version = 16;
  auto viewer = connect(options);
  ASSERT_TRUE(viewer);
  auto answer = (*viewer)->wait_admitted(WAIT);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "Incompatible version — please update Quorvane.");
  ASSERT_TRUE(all_ended());
  EXPECT_TRUE(logged(log, "WARN ", "viewer has protocol 16, host has 17 — refused"));
  EXPECT_EQ(hub::count(state->viewer_hub), 0u);
}

TEST_F(SessionTest, ASixthViewerIsRefusedAtTheHello) {
  std::vector<OutboxQueues> others;
  for (int i = 0; i < 5; ++i) {
    auto [outbox, queues] = conn::make_queues();
    ASSERT_TRUE(hub::join(state->viewer_hub, std::move(outbox), "other", "10.0.0.1", nullptr));
    others.push_back(std::move(queues));
  }
  auto viewer = connect(with_code());
  ASSERT_TRUE(viewer);
  auto answer = (*viewer)->wait_admitted(WAIT);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "The remote computer already has 5 viewers connected.");
  ASSERT_TRUE(all_ended());
  EXPECT_EQ(hub::count(state->viewer_hub), 5u);
}

TEST_F(SessionTest, TheNameIsCleanedAndABlankOneBecomesViewer) {
  auto blank = admitted(" \x01\t ");
  auto longer = admitted(std::string(50, 'n'));
  ASSERT_TRUE(blank && longer);
  auto rows = hub::snapshot(state->viewer_hub);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "Viewer");
  EXPECT_EQ(rows[1].name, std::string(40, 'n'));
}

TEST_F(SessionTest, ASilentViewerIsCutOffAfterTheHandshakeWait) {
  tools.handshake_wait = 200ms;
  testenv::LogCapture log;
  auto silent = bare(code());
  ASSERT_TRUE(silent);
  ASSERT_TRUE(all_ended());
  EXPECT_TRUE(logged(log, "INFO ", "viewer handshake: no answer within 0s — closing the connection"));
  EXPECT_EQ(hub::count(state->viewer_hub), 0u);
}

// The join goes out under the watchdog: a server that never reads it cannot hold the session in
// its write.
TEST_F(SessionTest, AServerThatNeverReadsTheJoinIsCutOffByTheWatchdog) {
  tools.handshake_wait = 200ms;
  testenv::LogCapture log;
  auto listener = net::TcpListener::bind_loopback();
  ASSERT_TRUE(listener) << listener.error().text;
  const net::SocketAddr silent = net::resolve("127.0.0.1", listener->port()).value().front();
  // More than the sockets between the two hold, so the write waits for a reader.
  const std::string token(std::size_t{30} << 20, 't');
  auto served = std::async(std::launch::async, [&] {
    return session::serve_viewer(token, "10.0.0.2:1", false, silent, state, tools);
  });
  auto accepted = listener->accept();
  ASSERT_TRUE(accepted) << accepted.error().text;
  const bool cut_off = served.wait_for(WAIT) == std::future_status::ready;
  // The server hangs up in any case, unread bytes and all, so the session ends and the test with it.
  { net::TcpSocket closed = std::move(*accepted); }
  EXPECT_TRUE(cut_off);
  EXPECT_FALSE(served.get());
  EXPECT_TRUE(logged(log, "INFO ", "viewer handshake: no answer within 0s — closing the connection"));
}

TEST_F(SessionTest, AViewerThatSaidHelloIsNeverTimedOut) {
  // Long enough for a handshake under ThreadSanitizer on a loaded machine; the test then lets the
  // whole wait pass, counted from before the handshake began, and the viewer must still be there.
  tools.handshake_wait = 3s;
  const auto deadline = std::chrono::steady_clock::now() + tools.handshake_wait + 300ms;
  auto viewer = admitted();
  ASSERT_TRUE(viewer);
  std::this_thread::sleep_until(deadline);
  settle(*viewer, true);
  EXPECT_EQ(hub::count(state->viewer_hub), 1u);
  EXPECT_FALSE(viewer->ended());
}

// A relaunched copy takes the ID over: a viewer still proving itself here is refused with a clear
// text rather than admitted by a process that no longer shows its viewers.
TEST_F(SessionTest, AViewerStillInItsHandshakeAtTheHandOverIsRefused) {
  auto peer = bare(code());
  ASSERT_TRUE(peer);
  main::Engine engine{state, {}};
  main::hand_over(engine);
  ASSERT_TRUE(secure::send(peer->send, Message{Message::Hello{PROTOCOL_VERSION, "Bea"}}));
  auto reply = secure::recv(peer->recv);
  ASSERT_TRUE(reply);
  const auto& answer = std::get<Message::HelloReply>(reply->value);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.reason,
            "Quorvane Host is restarting on the remote computer. Please connect again in a moment.");
  ASSERT_TRUE(all_ended());
  EXPECT_EQ(hub::count(state->viewer_hub), 0u);
}

// --- The end of a session and what run_viewer makes of it ---

TEST_F(SessionTest, AViewerThatClosesLeavesOnlyLogLines) {
  testenv::LogCapture log;
  auto viewer = admitted();
  ASSERT_TRUE(viewer);
  viewer.reset();
  ASSERT_TRUE(all_ended());
  EXPECT_EQ(*state->last_error.lock(), std::nullopt);
  const std::regex line(
      "session connection error: .* \\(kind (UnexpectedEof|ConnectionReset|ConnectionAborted)\\)");
  bool found = false;
  for (const auto& l : log.lines()) found = found || std::regex_match(l.message, line);
  EXPECT_TRUE(found);
}

TEST_F(SessionTest, AFrameThatDoesNotDecryptMidSessionLeavesANotice) {
  auto peer = bare(code());
  ASSERT_TRUE(peer);
  ASSERT_TRUE(secure::send(peer->send, Message{Message::Hello{PROTOCOL_VERSION, "Bea"}}));
  auto reply = secure::recv(peer->recv);
  ASSERT_TRUE(reply);
  ASSERT_TRUE(std::get<Message::HelloReply>(reply->value).ok);
  const std::vector<std::uint8_t> garbage(40, 0x5a);
  ASSERT_TRUE(wire::write_frame(peer->socket, garbage));
  ASSERT_TRUE(all_ended());
  EXPECT_EQ(*state->last_error.lock(),
            "Session ended: The secure connection failed (data couldn't be decrypted).");
}

TEST_F(SessionTest, TheEndReleasesWhatTheViewerHeld) {
  auto ann = admitted("Ann");
  auto bea = admitted("Bea");
  ASSERT_TRUE(ann && bea);
  const std::uint32_t ann_id = ids().at(0);
  // Ann's assistant shows a guide, she owns privacy mode, and one of her files is half sent.
  ann->set_ai_status(true, "helper", {"screen"});
  ASSERT_TRUE(ann->wait_for<Message::AiAnswer>(WAIT));
  ann->guide(GuideStep{1, 3, "Open the menu", "", std::nullopt});
  ann->send(Message{Message::FileStart{7, "part.bin", 10, inbox.utf8()}});
  ann->send(Message{Message::FileChunk{7, {1, 2, 3}}});
  settle(*ann, true);
  ASSERT_TRUE(state->guide.lock()->has_value());
  *state->privacy_owner.lock() = ann_id;
  state->ai_off_this_session.store(true);
  const auto partial = std::filesystem::path(inbox.path()) / "part.bin";
  ASSERT_TRUE(std::filesystem::exists(partial));

  ann.reset();
  ASSERT_TRUE(eventually([&] { return ended.load() == 1; }));
  EXPECT_EQ(ids().size(), 1u);
  EXPECT_FALSE(state->guide.lock()->has_value());
  EXPECT_EQ(*state->privacy_owner.lock(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_TRUE(state->ai_off_this_session.load());  // Bea is still there
  auto privacy_off = bea->wait_for<Message::PrivacyState>(WAIT);
  ASSERT_TRUE(privacy_off);
  EXPECT_FALSE(privacy_off->black || privacy_off->block_input);
  // Control passed to Bea.
  EXPECT_TRUE(bea->wait_for<Message::ControlState>(WAIT, [](const auto& s) { return s.you_control; }));

  bea.reset();
  ASSERT_TRUE(all_ended());
  EXPECT_FALSE(state->ai_off_this_session.load());
  EXPECT_EQ(hub::count(state->viewer_hub), 0u);
}

// --- Input left held ---

enum class ControlLoss { Leaves, IsKicked, HandsOver, GivesUp };

struct HeldCase {
  const char* what;
  ControlLoss loss;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.what; }

class HeldInputTest : public SessionTest, public testing::WithParamInterface<HeldCase> {};

// What Ann's input still holds is let go, the last pressed first, as soon as she stops being in
// control, and Bea's first event comes after that.
TEST_P(HeldInputTest, IsReleasedWhenTheViewerStopsControlling) {
  auto ann = admitted("Ann");
  auto bea = admitted("Bea");
  ASSERT_TRUE(ann && bea);
  const std::uint32_t ann_id = ids().at(0);
  const std::uint32_t bea_id = ids().at(1);
  ann->key("Shift", true);
  ann->key("Control", true);
  ann->mouse_button(Button::Left, true);
  ann->key("Shift", false);   // let go by Ann herself: not released again
  ann->key("Control", true);  // a repeat: released once
  settle(*ann, true);
  std::vector<std::string> expected{"vk 16 press", "vk 17 press", "left down", "vk 16 release",
                                    "vk 17 press"};
  ASSERT_EQ(*injected->calls.lock(), expected);

  switch (GetParam().loss) {
    case ControlLoss::Leaves:
      ann.reset();
      break;
    case ControlLoss::IsKicked:
      hub::kick(state->viewer_hub, ann_id);
      break;
    case ControlLoss::HandsOver:
      bea->request_control();
      ASSERT_TRUE(ann->wait_for<Message::ControlRequested>(WAIT));
      ann->answer_control(bea_id, true);
      break;
    case ControlLoss::GivesUp:
      ann->release_control();
      break;
  }
  expected.insert(expected.end(), {"left up", "vk 17 release"});
  EXPECT_TRUE(eventually([&] { return *injected->calls.lock() == expected; })) << GetParam().what;

  if (GetParam().loss == ControlLoss::GivesUp) bea->request_control();
  ASSERT_TRUE(bea->wait_for<Message::ControlState>(WAIT, [](const auto& s) { return s.you_control; }));
  bea->key("b", true);
  settle(*bea, true);
  expected.push_back("vk 66 press");
  EXPECT_EQ(*injected->calls.lock(), expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Ways, HeldInputTest,
                         testing::Values(HeldCase{"leaves", ControlLoss::Leaves},
                                         HeldCase{"is_kicked", ControlLoss::IsKicked},
                                         HeldCase{"hands_control_over", ControlLoss::HandsOver},
                                         HeldCase{"gives_up_control", ControlLoss::GivesUp}),
                         [](const auto& info) { return info.param.what; });

// --- The window closes ---

// The window closes while Ann controls and holds a key and a button down and Bea watches: before
// the process ends, both are told as "End all" tells them, Ann's input is let go, and every session
// has finished its end (encoder and downloads joined) by the time the call returns.
TEST_F(SessionTest, ClosingTheWindowEndsEverySessionInOrder) {
  auto ann = admitted("Ann");
  auto bea = admitted("Bea");
  ASSERT_TRUE(ann && bea);
  ann->key("Control", true);
  ann->mouse_button(Button::Left, true);
  settle(*ann, true);
  testenv::LogCapture log;
  main::Engine engine{state, {}};
  const std::stop_token connection = engine.connection.get_token();

  EXPECT_EQ(main::end_sessions(engine, hub::WINDOW_CLOSING, std::chrono::steady_clock::now() + WAIT), 0u);
  // Checked at once: the process ends right after the call.
  EXPECT_EQ(*injected->calls.lock(),
            (std::vector<std::string>{"vk 17 press", "left down", "left up", "vk 17 release"}));
  EXPECT_EQ(hub::count(state->viewer_hub), 0u);
  EXPECT_TRUE(connection.stop_requested());
  for (viewer::Viewer* viewer : {ann.get(), bea.get()}) {
    auto told = viewer->wait_for<Message::Disconnect>(WAIT);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->reason, "The host ended the session.");
  }
  EXPECT_TRUE(logged(log, "INFO ", "host disconnects all viewers and admits no more (window closed)"));
  // Nobody is admitted while the process ends.
  EXPECT_EQ(hub::refusal(state->viewer_hub), "The host ended the session.");
  ASSERT_TRUE(all_ended());
}

// A session stuck in a handler holds the closing process up only until the deadline; what its
// viewer holds down is let go all the same, and only once.
TEST_F(SessionTest, ASessionThatDoesNotEndHoldsTheCloseUpOnlyUntilTheDeadline) {
  auto gate = std::make_shared<StuckClipboard::Gate>();
  tools.clipboard = [gate] { return std::make_unique<StuckClipboard>(gate); };
  // The session thread must be able to end, whatever fails on the way.
  struct OpenAtEnd {
    std::shared_ptr<StuckClipboard::Gate> gate;
    ~OpenAtEnd() { gate->let_through(); }
  } open_at_end{gate};
  auto ann = admitted("Ann");
  ASSERT_TRUE(ann);
  ann->key("Control", true);
  settle(*ann, true);
  ann->send(Message{Message::Clipboard{"stuck"}});
  ASSERT_TRUE(eventually([&] { return gate->entered.load(); }));
  testenv::LogCapture log;
  main::Engine engine{state, {}};

  EXPECT_EQ(main::end_sessions(engine, hub::WINDOW_CLOSING, std::chrono::steady_clock::now() + 200ms,
                               tools.make_injector),
            1u);
  const std::vector<std::string> released{"vk 17 press", "vk 17 release"};
  EXPECT_EQ(*injected->calls.lock(), released);
  EXPECT_TRUE(logged(log, "WARN ", "1 session(s) did not end in time"));
  auto told = ann->wait_for<Message::Disconnect>(WAIT);
  ASSERT_TRUE(told);
  EXPECT_EQ(told->reason, "The host ended the session.");

  gate->let_through();
  ASSERT_TRUE(all_ended());
  // Let go once: the session's own end finds nothing of Ann's left.
  EXPECT_EQ(*injected->calls.lock(), released);
}

// A viewer that stops reading is cut off once what waits for it passes the queue's budget: its
// session ends as a broken connection's does, and the log says why.
TEST_F(SessionTest, AViewerThatNeverReadsIsEndedOnceItsQueueIsFull) {
  testenv::LogCapture log;
  auto peer = bare(code());
  ASSERT_TRUE(peer);
  ASSERT_TRUE(secure::send(peer->send, Message{Message::Hello{PROTOCOL_VERSION, "Bea"}}));
  ASSERT_TRUE(eventually([&] { return hub::count(state->viewer_hub) == 1; }));
  // 96 MiB, more than the budget and what the sockets and the relay between them hold.
  for (int i = 0; i < 24; ++i)
    hub::broadcast(state->viewer_hub, Message{Message::Chat{"host", std::string(std::size_t{4} << 20, 'x')}});
  ASSERT_TRUE(all_ended());
  EXPECT_EQ(hub::count(state->viewer_hub), 0u);
  EXPECT_TRUE(logged(log, "INFO ",
                     "session connection error: viewer #1 stopped reading: more than 64 MiB waited to be "
                     "sent (kind ConnectionAborted)"));
  EXPECT_EQ(*state->last_error.lock(), std::nullopt);
}

// One viewer floods what the registry passes on while another reads nothing. The reader stays, and
// what reaches it is no more than the flood's kind allows in that time; the hub's own tests hold
// each kind's limit, so the flood need only outrun it.
struct RelayFlood {
  const char* what;
  // The most sent at once and handled before the next batch, so that the flood never outgrows Bea's
  // own queue.
  std::size_t batch;
  std::function<void(viewer::Viewer&)> send;
  std::function<std::size_t(const viewer::Viewer&)> passed;
  std::function<std::size_t(std::chrono::steady_clock::duration)> most;
};

// As many as a rate lets through in a while, the burst included.
std::size_t at_rate(hub::Rate rate, std::chrono::steady_clock::duration elapsed) {
  return rate.burst + static_cast<std::size_t>(elapsed / rate.interval) + 1;
}

// 40 characters of four bytes each: what a viewer's name can be at most.
const std::string LONG_NAME = [] {
  std::string name;
  for (int i = 0; i < 40; ++i) name += "\U0001F600";
  return name;
}();

void PrintTo(const RelayFlood& flood, std::ostream* out) { *out << flood.what; }

class RelayFloodTest : public SessionTest, public testing::WithParamInterface<RelayFlood> {};

TEST_P(RelayFloodTest, LeavesASlowerViewerConnected) {
  const RelayFlood& flood = GetParam();
  // A still screen: pictures to decode would hold Ann up once she reads again.
  screen->set_painter(fake_screen::still());
  auto ann = admitted("Ann");  // in control: control requests go to her
  auto bea = admitted(LONG_NAME);
  ASSERT_TRUE(ann && bea);
  ann->stop_reading();
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
  // Twice what the kind lets through in the time it took: passed on in full, the flood would show.
  std::size_t sent = 0;
  for (std::size_t wanted = 2 * flood.most(elapsed()); sent < wanted; wanted = 2 * flood.most(elapsed())) {
    const std::size_t batch = std::min(flood.batch, wanted - sent);
    for (std::size_t i = 0; i < batch; ++i) flood.send(*bea);
    sent += batch;
    settle(*bea, false);
  }
  const auto flooded = elapsed();
  EXPECT_EQ(hub::count(state->viewer_hub), 2u);
  // Queued after everything the flood made for Ann.
  hub::broadcast(state->viewer_hub, Message{Message::RemoteNotice{"flood over"}});
  ann->resume_reading();
  ASSERT_TRUE(ann->wait_for<Message::RemoteNotice>(WAIT, [](const auto& n) {
    return n.text == "flood over";
  })) << "cut off";
  const std::size_t passed = flood.passed(*ann);
  EXPECT_GE(passed, 1u);
  EXPECT_LE(passed, flood.most(flooded)) << "of " << sent;
}

template <class T>
std::size_t received_count(const viewer::Viewer& viewer) {
  return viewer.received<T>().size();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RelayFloodTest,
    testing::Values(RelayFlood{"audio", 10000,
                               [](auto& v) { v.send_audio(std::vector<std::uint8_t>(audio::PACKET_BYTES)); },
                               received_count<Message::Audio>,
                               [](auto elapsed) { return at_rate(hub::AUDIO_RELAY, elapsed); }},
                    RelayFlood{"chat", 500,
                               [](auto& v) {
                                 static const std::string text = [] {
                                   std::string t;
                                   for (std::size_t i = 0; i < textutil::MAX_CLEAN_CHARS; ++i)
                                     t += "\U0001F600";
                                   return t;
                                 }();
                                 v.chat(text);
                               },
                               received_count<Message::Chat>,
                               [](auto elapsed) { return at_rate(hub::CHAT_RELAY, elapsed); }},
                    // Nobody answers: the controller hears of requests at a person's pace only.
                    RelayFlood{"control_requests", 10000, [](auto& v) { v.request_control(); },
                               received_count<Message::ControlRequested>,
                               [](auto elapsed) { return at_rate(hub::CONTROL_ASKS, elapsed); }}),
    [](const auto& info) { return info.param.what; });

// --- Who may send what ---

TEST_F(SessionTest, AViewerWithoutControlIsRefusedOrIgnored) {
  auto ann = admitted("Ann");
  auto bea = admitted("Bea");
  ASSERT_TRUE(ann && bea);
  testenv::LogCapture log;
  bea->key("a", true);
  bea->move_mouse(0.5f, 0.5f);
  bea->set_clipboard("from bea");
  bea->send(Message{Message::ListDir{inbox.utf8()}});
  bea->send(Message{Message::SelectMonitor{0}});
  bea->send(Message{Message::CtrlAltDel{}});
  bea->set_privacy(false, false);
  bea->guide(GuideStep{1, 1, "no assistant", "", std::nullopt});
  bea->send(Message{Message::FileStart{1, "x.txt", 1, inbox.utf8()}});
  bea->request_file(2, inbox.utf8() + "/x.txt");
  bea->send(Message{Message::FileChunk{3, {1}}});  // never started: no answer
  bea->send(Message{Message::FileEnd{3}});
  settle(*bea, false);

  EXPECT_TRUE(injected->calls.lock()->empty());
  EXPECT_EQ(*host_clipboard->lock(), std::nullopt);
  EXPECT_TRUE(bea->received<Message::DirListing>().empty());
  EXPECT_EQ(bea->received<Message::Monitors>().size(), 1u);  // the one of the welcome
  EXPECT_TRUE(bea->received<Message::RemoteNotice>().empty());
  EXPECT_TRUE(bea->received<Message::PrivacyState>().empty());
  EXPECT_FALSE(state->guide.lock()->has_value());
  const auto results = bea->received<Message::FileResult>();
  ASSERT_EQ(results.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(results[i].id, i + 1);
    EXPECT_FALSE(results[i].ok);
    EXPECT_EQ(results[i].text, "Only the viewer in control can transfer files.");
  }
  EXPECT_TRUE(std::filesystem::is_empty(inbox.path()));
  EXPECT_TRUE(logged(log, "DEBUG", "ignored clipboard from viewer #2 (not in control)"));
  for (const auto& l : log.lines())
    EXPECT_EQ(l.message.find("first mouse/keyboard event"), std::string::npos);
}

TEST_F(SessionTest, TheViewerInControlDrivesInputClipboardAndFolders) {
  testenv::LogCapture log;
  auto ann = admitted("Ann");
  ASSERT_TRUE(ann);
  ann->move_mouse(1.0f, 0.0f);
  ann->click();
  ann->scroll(1);
  ann->key("Enter", true);
  ann->set_clipboard("from ann");
  settle(*ann, true);
  EXPECT_EQ(*injected->calls.lock(),
            (std::vector<std::string>{"move 1639,0", "left down", "left up", "wheel -120", "vk 13 press"}));
  EXPECT_EQ(*host_clipboard->lock(), "from ann");
  ann->send(Message{Message::ListDir{inbox.utf8()}});
  auto listing =
      ann->wait_for<Message::DirListing>(WAIT, [&](const auto& l) { return l.path == inbox.utf8(); });
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->error, std::nullopt);
  ann.reset();
  ASSERT_TRUE(all_ended());
  EXPECT_TRUE(logged(log, "INFO ", "first mouse/keyboard event from viewer #1"));
  EXPECT_TRUE(logged(log, "INFO ", "viewer #1: session ended, 5 mouse/keyboard events applied"));
}

TEST_F(SessionTest, FailingInputIsLoggedOnceAndKeepsTheSession) {
  injected->fail.store(true);
  testenv::LogCapture log;
  auto ann = admitted();
  ASSERT_TRUE(ann);
  ann->key("a", true);
  ann->key("a", false);
  settle(*ann, true);
  EXPECT_FALSE(state->input_blocked->load());  // not yet a second of failures
  ann.reset();
  ASSERT_TRUE(all_ended());
  int failures = 0;
  for (const auto& l : log.lines())
    if (l.message == "mouse/keyboard input failed: simulating input failed: (refused)") ++failures;
  EXPECT_EQ(failures, 1);
}

TEST_F(SessionTest, WithoutAnInjectorInputIsDroppedAndTheSessionGoesOn) {
  tools.make_injector = []() -> Result<std::unique_ptr<input::Injector>> {
    return io_error(ErrorKind::Other, "none here");
  };
  testenv::LogCapture log;
  auto ann = admitted();
  ASSERT_TRUE(ann);
  ann->key("a", true);
  settle(*ann, true);
  EXPECT_TRUE(logged(log, "WARN ", "mouse/keyboard control is unavailable on this computer"));
  for (const auto& l : log.lines())
    EXPECT_EQ(l.message.find("first mouse/keyboard event"), std::string::npos);
}

TEST_F(SessionTest, CtrlAltDelInTheInteractiveHostTellsOnlyTheAskingViewer) {
  auto ann = admitted("Ann");
  auto bea = admitted("Bea");
  ASSERT_TRUE(ann && bea);
  ann->send(Message{Message::CtrlAltDel{}});
  auto notice = ann->wait_for<Message::RemoteNotice>(WAIT);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->text,
            "Ctrl+Alt+Del needs the Quorvane service on the remote computer (Quorvane Host › "
            "Settings › Install service).");
  settle(*bea, false);
  EXPECT_TRUE(bea->received<Message::RemoteNotice>().empty());
}

TEST_F(SessionTest, PrivacyRequestsReachEveryViewerWithWhatIsInForce) {
  auto ann = admitted("Ann");
  auto bea = admitted("Bea");
  ASSERT_TRUE(ann && bea);
  // Natively a black screen cannot be had: the owner stays unset and everyone hears why.
  ann->set_privacy(true, false);
  for (auto* viewer : {ann.get(), bea.get()}) {
    auto told = viewer->wait_for<Message::PrivacyState>(WAIT);
    ASSERT_TRUE(told);
    EXPECT_FALSE(told->black);
    EXPECT_EQ(told->error, std::string(privacy::BLACK_SCREEN_FAILED));
  }
  EXPECT_EQ(*state->privacy_owner.lock(), std::nullopt);
  ann->set_privacy(false, false);
  EXPECT_TRUE(bea->wait_for<Message::PrivacyState>(WAIT, [](const auto& s) { return !s.error; }));
}

// Sessions whose privacy mode is a thread of the test's own over made-up switches.
class SessionPrivacy : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    tools.privacy = privacy.controls();
  }
  fake_privacy::Thread privacy;
};

struct PrivacyCase {
  const char* what;
  bool black_fails;
  privacy::Pair applied;
  std::optional<std::string> error;
};

class SessionPrivacyOwner : public SessionPrivacy, public testing::WithParamInterface<PrivacyCase> {};

// Whatever a request leaves on, also after a partial failure, belongs to the asking viewer and ends
// when that viewer goes.
TEST_P(SessionPrivacyOwner, TheAskingViewerOwnsWhatIsOnUntilItLeaves) {
  privacy.switches.set_failing(GetParam().black_fails, false);
  auto ann = admitted("Ann");
  auto bea = admitted("Bea");
  ASSERT_TRUE(ann && bea);
  const std::uint32_t ann_id = ids().at(0);
  ann->set_privacy(true, true);
  for (auto* viewer : {ann.get(), bea.get()}) {
    auto told = viewer->wait_for<Message::PrivacyState>(WAIT);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->black, GetParam().applied.black_screen);
    EXPECT_EQ(told->block_input, GetParam().applied.block_input);
    EXPECT_EQ(told->error, GetParam().error);
  }
  EXPECT_EQ(*state->privacy_owner.lock(), ann_id);

  ann.reset();
  ASSERT_TRUE(eventually([&] { return ended.load() == 1; }));
  EXPECT_TRUE(bea->wait_for<Message::PrivacyState>(
      WAIT, [](const auto& told) { return !told.black && !told.block_input && !told.error; }));
  EXPECT_EQ(privacy.switches.in_force(), privacy::Pair{});
  EXPECT_EQ(*state->privacy_owner.lock(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionPrivacyOwner,
                         testing::Values(PrivacyCase{"both_on", false, {true, true}, std::nullopt},
                                         PrivacyCase{"black_fails_input_blocked",
                                                     true,
                                                     {false, true},
                                                     std::string(privacy::BLACK_SCREEN_FAILED)}),
                         [](const auto& info) { return info.param.what; });

TEST_F(SessionTest, AMonitorChoiceReachesEveryViewerAndTakesTheGuideAlong) {
  auto ann = admitted("Ann");
  auto bea = admitted("Bea");
  ASSERT_TRUE(ann && bea);
  ann->set_ai_status(true, "helper", {"screen"});
  ASSERT_TRUE(ann->wait_for<Message::AiAnswer>(WAIT));
  ann->guide(GuideStep{1, 2, "Click here", "", std::nullopt});
  ann->send(Message{Message::SelectMonitor{0}});
  for (auto* viewer : {ann.get(), bea.get()})
    EXPECT_TRUE(viewer->wait_for<Message::Monitors>(WAIT, [](const auto& m) { return m.current == 0; }));
  EXPECT_TRUE(state->guide.lock()->has_value());
  // Input now lands on the first monitor.
  ann->move_mouse(1.0f, 1.0f);
  settle(*ann, true);
  EXPECT_EQ(injected->calls.lock()->back(), "move 639,359");
}

// The person hides the guide while the viewer's monitor change is under way: the overlay moves to
// the monitor, but the hidden guide is not shown again, nor set again for a viewer.
TEST_F(SessionTest, AMonitorChoiceNeverShowsAGuideHiddenMeanwhile) {
  auto ann = admitted("Ann");
  ASSERT_TRUE(ann);
  ann->set_ai_status(true, "helper", {"screen"});
  ASSERT_TRUE(ann->wait_for<Message::AiAnswer>(WAIT));
  ann->guide(GuideStep{1, 2, "Click here", "", std::nullopt});
  settle(*ann, true);
  ASSERT_TRUE(overlay::stored_step().lock()->has_value());
  const std::size_t told = ann->received<Message::Monitors>().size();
  {
    // The change waits at the shared monitor's rectangle, which it takes for the overlay after the
    // viewers were told. The monitor shared already: the choice itself never waits for it.
    auto held = state->capture->rect.lock();
    ann->send(Message{Message::SelectMonitor{static_cast<std::uint8_t>(state->capture->monitor.load())}});
    ASSERT_TRUE(eventually([&] { return ann->received<Message::Monitors>().size() > told; }));
    session::hide_guide(*state);
  }
  settle(*ann, true);
  EXPECT_FALSE(state->guide.lock()->has_value());
  EXPECT_EQ(*overlay::stored_step().lock(), std::nullopt);
}

// Only what can be a packet of the codec is played and passed on.
TEST_F(SessionTest, AudioThatCannotBeAPacketIsNotRelayed) {
  auto ann = admitted("Ann");
  auto bea = admitted("Bea");
  ASSERT_TRUE(ann && bea);
  for (std::size_t size : {std::size_t{4} << 20, std::size_t{164}, std::size_t{162}, std::size_t{3}})
    ann->send_audio(std::vector<std::uint8_t>(size, 0x11));
  ann->send_audio(std::vector<std::uint8_t>(163, 0x22));
  ASSERT_TRUE(bea->wait_for<Message::Audio>(WAIT, [](const auto& a) { return a.data.size() == 163; }));
  const auto relayed = bea->received<Message::Audio>();
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(relayed[0].source, ids().at(0));
  EXPECT_EQ(relayed[0].data, std::vector<std::uint8_t>(163, 0x22));
}

// Ids are never reused: a leaving viewer's voice that never reached the start of play would stay in
// the speaker's mix for good, one source per viewer that ever talked.
TEST_F(SessionTest, ALeavingViewersVoiceLeavesTheSpeakersMix) {
  auto layer = std::make_shared<fakeaudio::FakeLayer>();
  layer->outputs = {fakeaudio::FakeDevice{"Speakers"}};
  {
    auto engine = state->audio_engine.lock();
    *engine = audio::new_engine(
        "host", [](std::span<const std::uint8_t>) {}, layer);
    audio::apply_settings(*engine, AudioWanted{false, true, std::nullopt, std::nullopt});
    ASSERT_TRUE(engine->speaker);
  }
  auto ann = admitted("Ann");
  auto bea = admitted("Bea");
  ASSERT_TRUE(ann && bea);
  auto sources = [&] { return state->audio_engine.lock()->mixer->sources.lock()->size(); };
  // Fewer samples than start play: the speaker never takes them out.
  for (int i = 0; i < 3; ++i) bea->send_audio(std::vector<std::uint8_t>(audio::PACKET_BYTES));
  // Played before it is passed on.
  ASSERT_TRUE(eventually([&] { return ann->received<Message::Audio>().size() == 3; }));
  EXPECT_EQ(sources(), 1u);
  bea->close();
  ASSERT_TRUE(eventually([&] { return ended.load() == 1; }));
  EXPECT_EQ(sources(), 0u);
}

// --- Files ---

TEST_F(SessionTest, AFileFromTheViewerInControlLandsAndIsReported) {
  auto ann = admitted();
  ASSERT_TRUE(ann);
  const std::vector<std::uint8_t> bytes(100'000, 0x42);
  ann->send_file(4, "report.txt", bytes, inbox.utf8());
  auto result = ann->wait_for<Message::FileResult>(WAIT, [](const auto& r) { return r.id == 4; });
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok) << result->text;
  const auto path = std::filesystem::path(inbox.path()) / "report.txt";
  EXPECT_EQ(result->text, testenv::utf8(path));
  EXPECT_EQ(testenv::read_bytes(path), std::string(bytes.begin(), bytes.end()));
  const auto activity = *state->activity.lock();
  EXPECT_EQ(
      std::vector<std::string>(activity.begin(), activity.end()),
      (std::vector<std::string>{"Receiving " + testenv::utf8(path), "Received " + testenv::utf8(path)}));
}

TEST_F(SessionTest, AChunkBeyondTheAnnouncedSizeAbortsTheFile) {
  auto ann = admitted();
  ASSERT_TRUE(ann);
  ann->send(Message{Message::FileStart{5, "small.bin", 2, inbox.utf8()}});
  ann->send(Message{Message::FileChunk{5, {1, 2, 3}}});
  auto result = ann->wait_for<Message::FileResult>(WAIT, [](const auto& r) { return r.id == 5; });
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->ok);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(inbox.path()) / "small.bin"));
  // The transfer is gone: its end is an unknown transfer, never answered.
  ann->send(Message{Message::FileEnd{5}});
  settle(*ann, true);
  EXPECT_EQ(ann->received<Message::FileResult>().size(), 1u);
}

TEST_F(SessionTest, APathWithANulIsRefusedAndANulInANameBecomesAnUnderscore) {
  auto ann = admitted();
  ASSERT_TRUE(ann);
  const std::string nul(1, '\0');
  const auto source = std::filesystem::path(data.path()) / "source.txt";
  testenv::write_bytes(source, "x");
  // The system would read each path only up to the NUL: an existing folder, a file, a folder.
  ann->send(Message{Message::FileStart{1, "a.txt", 1, inbox.utf8() + nul}});
  ann->request_file(3, testenv::utf8(source) + nul);
  ann->send(Message{Message::ListDir{inbox.utf8() + nul}});
  for (std::uint32_t id : {1u, 3u}) {
    auto result = ann->wait_for<Message::FileResult>(WAIT, [&](const auto& r) { return r.id == id; });
    ASSERT_TRUE(result) << id;
    EXPECT_EQ(*result, (Message::FileResult{id, false, std::string(files::NUL_IN_PATH)}));
  }
  auto listing =
      ann->wait_for<Message::DirListing>(WAIT, [&](const auto& l) { return l.path == inbox.utf8() + nul; });
  ASSERT_TRUE(listing);
  EXPECT_EQ(*listing, (Message::DirListing{inbox.utf8() + nul,
                                           testenv::utf8(inbox.path().parent_path()),
                                           {},
                                           std::string(files::NUL_IN_PATH)}));
  EXPECT_TRUE(std::filesystem::is_empty(inbox.path()));
  EXPECT_FALSE(ann->wait_file(3, 0ms));
  // A name's NUL is a control character like any other.
  ann->send(Message{Message::FileStart{2, "a" + nul + ".txt", 0, inbox.utf8()}});
  ann->send(Message{Message::FileEnd{2}});
  auto stored = ann->wait_for<Message::FileResult>(WAIT, [&](const auto& r) { return r.id == 2; });
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (Message::FileResult{2, true, testenv::utf8(inbox.path() / "a_.txt")}));
}

// A folder's files sent side by side: all started, their chunks interleaved, then all ended.
TEST_F(SessionTest, FilesSentSideBySideAllArrive) {
  auto ann = admitted();
  ASSERT_TRUE(ann);
  constexpr std::uint32_t FILES = 8;
  for (std::uint32_t id = 1; id <= FILES; ++id)
    ann->send(Message{Message::FileStart{id, "part" + std::to_string(id) + ".bin", 4, inbox.utf8()}});
  for (int half = 0; half < 2; ++half)
    for (std::uint32_t id = 1; id <= FILES; ++id)
      ann->send(
          Message{Message::FileChunk{id, {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(half)}}});
  for (std::uint32_t id = 1; id <= FILES; ++id) ann->send(Message{Message::FileEnd{id}});
  for (std::uint32_t id = 1; id <= FILES; ++id) {
    auto result = ann->wait_for<Message::FileResult>(WAIT, [&](const auto& r) { return r.id == id; });
    ASSERT_TRUE(result) << id;
    const auto path = inbox.path() / ("part" + std::to_string(id) + ".bin");
    EXPECT_EQ(*result, (Message::FileResult{id, true, testenv::utf8(path)}));
    EXPECT_EQ(testenv::read_bytes(path), (std::string{static_cast<char>(id), 0, static_cast<char>(id), 1}));
  }
}

// The service's worker does a viewer's file work only as the signed-in user: with nobody signed in
// (as natively, where there is no user to act as) it does none of it.
class WorkerSessionTest : public SessionTest {
 protected:
  // Set before the first session starts and back after the last one is joined (TearDown).
  struct AsWorker {
    AsWorker() { IS_WORKER = true; }
    ~AsWorker() { IS_WORKER = false; }
  } as_worker;
};

TEST_F(WorkerSessionTest, WithNobodySignedInFileWorkIsRefused) {
  testenv::write_bytes(inbox.path() / "out.txt", "out");
  auto ann = admitted();
  ASSERT_TRUE(ann);
  const std::string refused(session::NO_SIGNED_IN_USER);

  ann->send(Message{Message::ListDir{inbox.utf8()}});
  auto listing =
      ann->wait_for<Message::DirListing>(WAIT, [&](const auto& l) { return l.path == inbox.utf8(); });
  ASSERT_TRUE(listing);
  EXPECT_EQ(*listing, (Message::DirListing{inbox.utf8(), std::nullopt, {}, refused}));

  ann->send(Message{Message::FileStart{1, "in.txt", 3, inbox.utf8()}});
  ann->send(Message{Message::FileChunk{1, {1, 2, 3}}});
  ann->send(Message{Message::FileEnd{1}});
  auto received = ann->wait_for<Message::FileResult>(WAIT, [](const auto& r) { return r.id == 1; });
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, (Message::FileResult{1, false, refused}));

  ann->send(Message{Message::FileRequest{2, inbox.utf8() + "/out.txt"}});
  auto sent = ann->wait_for<Message::FileResult>(WAIT, [](const auto& r) { return r.id == 2; });
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, (Message::FileResult{2, false, refused}));

  settle(*ann, true);
  EXPECT_TRUE(ann->received<Message::FileStart>().empty()) << "nothing of out.txt was sent";
  EXPECT_EQ(ann->received<Message::FileResult>().size(), 2u)
      << "the chunk and end of a refused file go unanswered";
  EXPECT_FALSE(std::filesystem::exists(inbox.path() / "in.txt"));
}

TEST_F(SessionTest, OnlyAFewUploadsAreOpenAtOnce) {
  auto ann = admitted();
  ASSERT_TRUE(ann);
  for (std::uint32_t id = 1; id <= files::MAX_RECEIVING + 1; ++id)
    ann->send(Message{Message::FileStart{id, "part.bin", 10, inbox.utf8()}});
  const std::uint32_t extra = files::MAX_RECEIVING + 1;
  auto refused = ann->wait_for<Message::FileResult>(WAIT, [&](const auto& r) { return r.id == extra; });
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (Message::FileResult{
                          extra, false, textfmt::format(files::TOO_MANY_RECEIVING, files::MAX_RECEIVING)}));
  settle(*ann, true);
  EXPECT_EQ(ann->received<Message::FileResult>().size(), 1u);
}

// Only ordinary files are sent: a pipe or a device may never answer a read, and its download would
// outlive the session.
TEST_F(SessionTest, ADownloadOfAPipeOrADeviceIsRefused) {
  auto ann = admitted();
  ASSERT_TRUE(ann);
  const auto pipe = testenv::utf8(std::filesystem::path(inbox.path()) / "pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Row {
    std::uint32_t id;
    std::string path;
  } rows[] = {{1, pipe}, {2, "/dev/null"}};
  for (const auto& row : rows) {
    ann->request_file(row.id, row.path);
    auto result = ann->wait_for<Message::FileResult>(WAIT, [&](const auto& r) { return r.id == row.id; });
    ASSERT_TRUE(result) << row.path;
    EXPECT_EQ(*result,
              (Message::FileResult{row.id, false, textfmt::format(files::NOT_A_FILE_REFUSED, row.path)}));
    EXPECT_FALSE(ann->wait_file(row.id, 0ms)) << row.path;
  }
}

TEST_F(SessionTest, OnlyAFewDownloadsRunAtOnceAndTheSessionsEndStopsThem) {
  auto ann = admitted();
  ASSERT_TRUE(ann);
  // Far more than the time the session takes to handle the requests lets through: all stay under way.
  const auto big = std::filesystem::path(data.path()) / "big.bin";
  testenv::write_bytes(big, "");
  std::filesystem::resize_file(big, std::uintmax_t{1} << 30);
  for (std::uint32_t id = 1; id <= session::MAX_DOWNLOADS + 1; ++id)
    ann->request_file(id, testenv::utf8(big));
  const std::uint32_t extra = session::MAX_DOWNLOADS + 1;
  auto refused = ann->wait_for<Message::FileResult>(WAIT, [&](const auto& r) { return r.id == extra; });
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused,
            (Message::FileResult{extra, false,
                                 textfmt::format(session::TOO_MANY_DOWNLOADS, session::MAX_DOWNLOADS)}));
  ann->close();
  ASSERT_TRUE(all_ended());
  // Ended with the session, not after it.
  const auto activity = *state->activity.lock();
  EXPECT_EQ(std::count(activity.begin(), activity.end(),
                       "Couldn't send " + testenv::utf8(big) + ": connection closed"),
            static_cast<std::ptrdiff_t>(session::MAX_DOWNLOADS));
}

// A viewer that asks for the next file as soon as one has arrived is never refused, even while the
// finished download's thread has not yet ended (here: held at its activity line).
TEST_F(SessionTest, ADownloadsPlaceComesBackBeforeTheViewerHasItsEnd) {
  auto ann = admitted();
  ASSERT_TRUE(ann);
  const auto small = testenv::utf8(std::filesystem::path(data.path()) / "small.txt");
  testenv::write_bytes(small, "small");
  {
    auto held = state->activity.lock();
    // One after the other, each asked for once the one before has arrived: twice as many as run at once.
    for (std::uint32_t id = 1; id <= 2 * session::MAX_DOWNLOADS; ++id) {
      ann->request_file(id, small);
      ASSERT_TRUE(ann->wait_file(id, WAIT)) << id;
    }
    EXPECT_TRUE(ann->received<Message::FileResult>().empty());
  }
}

// --- AI assistants and the guide ---

struct AiCase {
  const char* what;
  bool allow_ai;
  bool off_this_session;
  std::optional<std::string> refusal;
};

class AiStatusTest : public SessionTest, public testing::WithParamInterface<AiCase> {};

TEST_P(AiStatusTest, IsAnsweredByTheCustomersChoice) {
  state->allow_ai.store(GetParam().allow_ai);
  state->ai_off_this_session.store(GetParam().off_this_session);
  auto ann = admitted();
  ASSERT_TRUE(ann);
  ann->set_ai_status(true, "helper", {"screen", "chat"});
  auto answer = ann->wait_for<Message::AiAnswer>(WAIT);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->allowed, !GetParam().refusal);
  EXPECT_EQ(answer->reason, GetParam().refusal.value_or(""));
  const auto rows = hub::snapshot(state->viewer_hub);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ai, GetParam().refusal ? std::nullopt : std::optional<std::string>("helper"));
  // Switched off: the registration goes, and no answer comes.
  ann->set_ai_status(false, "", {});
  settle(*ann, true);
  EXPECT_EQ(ann->received<Message::AiAnswer>().size(), 1u);
  EXPECT_FALSE(hub::has_ai(state->viewer_hub, rows[0].id));
}

INSTANTIATE_TEST_SUITE_P(Cases, AiStatusTest,
                         testing::Values(AiCase{"allowed", true, false, std::nullopt},
                                         AiCase{"not_allowed", false, false,
                                                "The customer doesn't allow AI assistants on this computer."},
                                         AiCase{"off_this_session", true, true,
                                                "The customer turned off AI assistance for this session."}),
                         [](const auto& info) { return info.param.what; });

TEST_F(SessionTest, OnlyTheGuidesOwnerCanHideIt) {
  auto ann = admitted("Ann");
  auto bea = admitted("Bea");
  ASSERT_TRUE(ann && bea);
  for (auto* viewer : {ann.get(), bea.get()}) {
    viewer->set_ai_status(true, "helper", {"screen"});
    ASSERT_TRUE(viewer->wait_for<Message::AiAnswer>(WAIT));
  }
  ann->guide(GuideStep{2, 5, "Click Start", "", std::nullopt});
  settle(*ann, true);
  auto shown = *state->guide.lock();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->owner, ids().at(0));
  EXPECT_EQ(shown->step.index, 2);
  bea->guide(std::nullopt);
  settle(*bea, false);
  EXPECT_TRUE(state->guide.lock()->has_value());
  ann->guide(std::nullopt);
  settle(*ann, true);
  EXPECT_FALSE(state->guide.lock()->has_value());
}

// --- What a viewer can make the host keep or write ---

TEST_F(SessionTest, AnAssistantsTextsAreCutAsTheyArrive) {
  auto ann = admitted("Ann");
  ASSERT_TRUE(ann);
  const std::string long_text(1 << 20, 'p');
  ann->set_ai_status(true, "Helper\n" + long_text, std::vector<std::string>(20, "screen" + long_text));
  // 21 MB to decrypt and decode first: a loaded machine under the sanitizers takes its time.
  ASSERT_TRUE(ann->wait_for<Message::AiAnswer>(60s));
  const auto rows = hub::snapshot(state->viewer_hub);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ai, "Helper" + std::string(session::AI_PROVIDER_MAX - 6, 'p'));
  EXPECT_EQ(rows[0].ai_uses, std::vector<std::string>(session::AI_USES_MAX,
                                                      "screen" + std::string(session::AI_USE_MAX - 6, 'p')));

  const std::array<std::uint16_t, 4> area{10, 20, 30, 40};
  ann->guide(GuideStep{2, 5, "Open\n" + long_text, long_text, area});
  settle(*ann, true);
  const std::optional<session::ShownGuide> shown = *state->guide.lock();
  ASSERT_TRUE(shown);
  // Line breaks stay: the card shows them.
  EXPECT_EQ(shown->step, (GuideStep{2, 5, "Open\n" + std::string(session::GUIDE_TEXT_MAX - 5, 'p'),
                                    std::string(session::GUIDE_TEXT_MAX, 'p'), area}));
}

// A line per message the viewer sends: a burst gives a few lines in full and the count of the rest.
TEST_F(SessionTest, LinesAViewerCanRepeatAtWillAreCounted) {
  auto written = std::make_shared<Guarded<std::vector<std::string>>>();
  auto gate = std::make_shared<applog::FloodGate>(
      [written](std::string_view, std::string_view message) { written->lock()->emplace_back(message); });
  state->peer_lines = gate;
  state->viewer_hub.lock()->lines = gate;
  state->capture->lines = gate;
  auto ann = admitted("Ann");
  auto bea = admitted("Bea");
  ASSERT_TRUE(ann && bea);
  const std::string received = inbox.utf8() + "/in.txt";
  const std::string source = inbox.utf8() + "/out.txt";
  testenv::write_bytes(inbox.path() / "out.txt", "out");
  std::uint32_t download = 1000;
  // Each line (by its start, which a line counted with others of its kind also has) and how many
  // of it one send makes.
  struct Line {
    std::string start;
    std::uint64_t per_send = 1;
  };
  struct Row {
    std::vector<Line> lines;
    viewer::Viewer& from;
    std::function<void()> send;
  } rows[] = {
      // Ann has control.
      {{{"viewer #1 browses 'nowhere\\n[fake]'"}, {"listing folder 'nowhere\\n[fake]'"}},
       *ann,
       [&] { ann->send(Message{Message::ListDir{"nowhere\n[fake]"}}); }},
      {{{"clipboard: received 1 chars from the other side"}}, *ann, [&] { ann->set_clipboard("x"); }},
      // A file announced again under the same id, then sent longer than announced.
      {{{"file transfer #7: receiving in.txt (1 B) -> " + received},
        {"file transfer #7: failed, removing partial file " + received}},
       *ann,
       [&] {
         ann->send(Message{Message::FileStart{7, "in.txt", 1, inbox.utf8()}});
         ann->send(Message{Message::FileChunk{7, {1, 2}}});
       }},
      {{{"viewer #1 downloads " + source}},
       *ann,
       [&] {
         const std::uint32_t id = download++;
         ann->request_file(id, source);
         ASSERT_TRUE(ann->wait_for<Message::FileEnd>(WAIT, [&](const auto& end) { return end.id == id; }));
       }},
      {{{"sharing monitor ", 2}},
       *ann,
       [&] {
         ann->send(Message{Message::SelectMonitor{0}});
         ann->send(Message{Message::SelectMonitor{1}});
       }},
      {{{"viewer #2 asked for a keyframe"}}, *bea, [&] { bea->request_keyframe(); }},
      {{{"ignored clipboard from viewer #2 (not in control)"}}, *bea, [&] { bea->set_clipboard("x"); }},
      {{{"viewer #2 'Bea' requests control from #1"}}, *bea, [&] { bea->request_control(); }},
      {{{"viewer #2 withdrew its request for control"}}, *bea, [&] { bea->withdraw_request(); }},
      {{{"viewer #2: AI assistant allowed (helper, uses screen)"}},
       *bea,
       [&] { bea->set_ai_status(true, "helper", {"screen"}); }},
      // Bea's assistant is allowed by now.
      {{{"AI guide from viewer #2: step 1/3"}},
       *bea,
       [&] {
         bea->guide(GuideStep{1, 3, "Click", "", std::nullopt});
       }},
      {{{"chat: message from viewer #2"}}, *bea, [&] { bea->chat("hi"); }},
  };
  constexpr std::uint64_t SENT = 40;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lines.front().start);
    // Every line the messages make is either in the gate or here.
    testenv::LogCapture ungated;
    // The gate's lines of this row only: Ann's admission shared a monitor too.
    const std::size_t before = written->lock()->size();
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < SENT; ++i) row.send();
    settle(row.from, &row.from == ann.get());
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    for (const Line& line : row.lines) {
      std::uint64_t full = 0;
      std::uint64_t counted = 0;
      auto all_told = [&] {
        const std::vector<std::string> lines = *written->lock();
        std::tie(full, counted) = testenv::full_and_counted(
            std::vector(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()), line.start);
        // The settling message may add one of its kind.
        return full + counted >= line.per_send * SENT;
      };
      // The count of a second comes once the second is over.
      EXPECT_TRUE(eventually(all_told))
          << line.start << ": " << full << " in full, " << counted << " counted";
      // A few at the start of each second that follows a quiet one.
      EXPECT_LE(full, applog::FLOOD_BURST * static_cast<std::uint64_t>(seconds.count() + 1)) << line.start;
    }
    // The odd line of the session's own (a statistics line), never one for each message.
    const std::vector<std::string> outside = ungated.messages();
    EXPECT_LT(outside.size(), SENT) << testing::PrintToString(outside);
  }
}

}  // namespace

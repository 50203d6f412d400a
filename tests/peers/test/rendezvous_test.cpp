/*
 * Exercises the in-process rendezvous::Server over real loopback sockets. Each test starts a
 * server on a free port, then drives it in one of three ways: by sending raw ServerMsg frames,
 * through FakeHost, or through rendezvous::reach_host as a viewer. It then checks the answers
 * against the server's own bookkeeping: registrations, wait_registered, host_connections and
 * relayed_sessions. The test also steers the server's behaviour beforehand, through
 * set_register_reply, accept_only and set_answer_pings. RelayedSession adds the step in which a
 * host joins with the token from an announcement, so that raw bytes can be pushed through the
 * relay in both directions.
 */
#include "rendezvous.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_host.h"
#include "base/version.h"

namespace {

using namespace std::chrono_literals;
using connection::ServerMsg;
using fake_host::FakeHost;

// This is a generous upper bound for things that are expected to happen. Checks that expect
// silence use 300ms instead, so they don't stall the run.
constexpr auto WAIT = 10s;
// The registration list is checked to echo this exact value back, so every host registers with the
// same secret.
const std::string SECRET(64, 'c');

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Closed by the other end: end of stream, or a reset when it closed with our bytes unread.
void expect_closed(net::TcpSocket& socket) {
  // The read needs a timeout set on the socket beforehand (by ask or set_read_timeout). A
  // connection that is still open then ends in TimedOut and fails the check, instead of blocking.
  std::uint8_t byte = 0;
  auto got = socket.read_some({&byte, 1});
  if (got) {
    // A successful read of zero bytes is end of stream.
    EXPECT_EQ(*got, 0u);
  } else {
    EXPECT_NE(got.error().kind, ErrorKind::TimedOut);
  }
}

class Rendezvous : public testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, and start returns the port it actually bound.
    auto bound = server.start(0);
    ASSERT_TRUE(bound) << bound.error().text;
    port = *bound;
  }

  Result<net::TcpSocket> connect() { return net::TcpSocket::connect("127.0.0.1", port, 5s); }

  // Sends one frame on a new connection and reads the answer, waiting at most `wait`.
  Result<ServerMsg> ask(net::TcpSocket& socket, const ServerMsg& first,
                        std::chrono::milliseconds wait = WAIT) {
    if (auto sent = connection::send_server_msg(socket, first); !sent) return std::unexpected(sent.error());
    // The timeout is set after sending, and it only bounds the read of the answer.
    if (auto done = socket.set_read_timeout(wait); !done) return std::unexpected(done.error());
    return connection::read_server_msg(socket);
  }

  // A viewer's request in the background, the way the test viewer makes it.
  std::future<Result<net::TcpSocket>> reach(std::string device_id, bool with_password = false) {
    // std::launch::async starts reach_host on its own thread at once. A deferred task would only
    // run at get(), after the test had already waited in vain for the host's announcement.
    return std::async(std::launch::async, [this, device_id, with_password] {
      return rendezvous::reach_host("127.0.0.1", port, device_id, with_password);
    });
  }

  rendezvous::Server server;
  std::uint16_t port = 0;
};

// The frame carries the current protocol version and the shared SECRET, so only the id differs
// between hosts.
ServerMsg register_host(std::string id) {
  return {ServerMsg::RegisterHost{PROTOCOL_VERSION, std::move(id), SECRET}};
}

TEST_F(Rendezvous, RegistrationIsAnsweredAsTheTestAsks) {
  struct Row {
    const char* id;
    rendezvous::RegisterReply reply;
    std::optional<ServerMsg> answer;  // none: silence
  };
  const Row rows[] = {
      {"100000001", rendezvous::RegisterReply::Registered, ServerMsg{ServerMsg::Registered{}}},
      {"100000002", rendezvous::RegisterReply::RegisterFailed,
       ServerMsg{ServerMsg::RegisterFailed{"bad secret"}}},
      {"100000003", rendezvous::RegisterReply::Pong, ServerMsg{ServerMsg::Pong{}}},
      {"100000004", rendezvous::RegisterReply::Silence, std::nullopt},
  };
  std::vector<net::TcpSocket> hosts;  // kept open: a host that leaves is unregistered
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    // This is set before each connection. The text is what a RegisterFailed answer carries.
    server.set_register_reply(row.reply, "bad secret");
    auto socket = connect();
    ASSERT_TRUE(socket) << socket.error().text;
    // Rows that expect silence wait only 300ms, since a timeout is the expected outcome.
    auto answer = ask(*socket, register_host(row.id), row.answer ? WAIT : 300ms);
    hosts.push_back(std::move(*socket));
    if (row.answer) {
      ASSERT_TRUE(answer) << answer.error().text;
      EXPECT_EQ(*answer, *row.answer);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, ErrorKind::TimedOut);
    }
    bool registered = row.reply == rendezvous::RegisterReply::Registered;
    // Rows that should not register wait 0ms, so the check simply looks at whether the id is
    // registered right now.
    auto waited = server.wait_registered(row.id, registered ? WAIT : 0ms);
    EXPECT_EQ(waited.has_value(), registered) << (waited ? "registered" : waited.error().text);
  }
  // All four sockets are still open, yet only the Registered row appears. Answering Pong,
  // RegisterFailed or nothing leaves a host unregistered.
  auto listed = server.registrations();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].device_id, "100000001");
  EXPECT_EQ(listed[0].device_secret, SECRET);
  EXPECT_EQ(listed[0].version, PROTOCOL_VERSION);
  // The address is the host's peer address as ip:port, as seen by the server.
  EXPECT_TRUE(listed[0].address.starts_with("127.0.0.1:")) << listed[0].address;
}

// Another host on the machine (the address is built in) neither registers nor counts; the test's
// own host counts once per open connection.
TEST_F(Rendezvous, OnlyTheHostsTheTestNamesRegister) {
  // Ids outside this list are refused with FOREIGN_HOST instead of being registered.
  server.accept_only({"110000001"});
  auto stranger = connect();
  ASSERT_TRUE(stranger) << stranger.error().text;
  auto refused = ask(*stranger, register_host("110000002"));
  ASSERT_TRUE(refused) << refused.error().text;
  EXPECT_EQ(*refused, ServerMsg{ServerMsg::RegisterFailed{std::string(rendezvous::FOREIGN_HOST)}});
  // After the refusal the server closes that connection.
  expect_closed(*stranger);

  std::vector<net::TcpSocket> copies;
  for (int i = 0; i < 2; ++i) {
    auto own = connect();
    ASSERT_TRUE(own) << own.error().text;
    ASSERT_TRUE(ask(*own, register_host("110000001")));
    copies.push_back(std::move(*own));
  }
  // Two open connections with the same id count twice, but they make only one entry in
  // registrations.
  EXPECT_EQ(server.host_connections("110000001"), 2u);
  EXPECT_EQ(server.host_connections("110000002"), 0u);
  ASSERT_EQ(server.registrations().size(), 1u);
  EXPECT_EQ(server.registrations()[0].device_id, "110000001");

  // The server notices the closed connection asynchronously, so the count is polled every 10ms for
  // up to WAIT.
  copies.front().shutdown_both();
  auto deadline = std::chrono::steady_clock::now() + WAIT;
  while (server.host_connections("110000001") != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.host_connections("110000001"), 1u);
}

TEST_F(Rendezvous, PingsAreCountedAndAnsweredUntilTheTestSaysNo) {
  auto socket = connect();
  ASSERT_TRUE(socket) << socket.error().text;
  ASSERT_TRUE(ask(*socket, register_host("200000001")));
  auto answer = ask(*socket, {ServerMsg::Ping{}});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, ServerMsg{ServerMsg::Pong{}});

  server.set_answer_pings(false);
  answer = ask(*socket, {ServerMsg::Ping{}}, 300ms);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::TimedOut);
  ASSERT_EQ(server.registrations().size(), 1u);
  // Both pings are counted, including the one that went unanswered after set_answer_pings(false).
  EXPECT_EQ(server.registrations()[0].pings, 2u);
}

TEST_F(Rendezvous, AHostThatLeavesIsNoLongerRegistered) {
  {
    // The block scope destroys the FakeHost, which closes its connection to the server.
    auto host = FakeHost::register_at(port, "300000001");
    ASSERT_TRUE(host) << host.error().text;
    auto registered = server.wait_registered("300000001", WAIT);
    ASSERT_TRUE(registered) << registered.error().text;
  }
  auto deadline = std::chrono::steady_clock::now() + WAIT;
  // Unregistering follows the close asynchronously, hence the polling.
  while (!server.registrations().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(server.registrations().empty());
  // A viewer asking for a host that has left gets the NOT_ONLINE text.
  auto refused = rendezvous::reach_host("127.0.0.1", port, "300000001", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, rendezvous::NOT_ONLINE);
}

// A wait for a host's next registration is not answered by the one before it, which may still
// stand a moment after its host left; a wait that runs out says what the server saw.
TEST_F(Rendezvous, AWaitForTheNextRegistrationIsNotAnsweredByTheOneBefore) {
  auto first = FakeHost::register_at(port, "310000001");
  ASSERT_TRUE(first) << first.error().text;
  auto registered = server.wait_registered("310000001", WAIT);
  ASSERT_TRUE(registered) << registered.error().text;
  // registration_count counts every accepted registration of an id over time, not just the one
  // currently standing.
  const std::size_t before = server.registration_count("310000001");
  EXPECT_EQ(before, 1u);

  // Passing before = 1 asks for registration number 2. Only one has been accepted, so after 50ms
  // the wait fails, and its text reports both numbers.
  auto stale = server.wait_registered("310000001", 50ms, before);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, ErrorKind::TimedOut);
  EXPECT_EQ(stale.error().text,
            "waited 50 ms for registration number 2 of host 310000001: the server accepted 1 of its "
            "registrations and the standing one is number 1");

  // A second FakeHost registering the same id raises the count to 2, which satisfies the same
  // wait.
  auto second = FakeHost::register_at(port, "310000001");
  ASSERT_TRUE(second) << second.error().text;
  registered = server.wait_registered("310000001", WAIT, before);
  EXPECT_TRUE(registered) << registered.error().text;
  EXPECT_EQ(server.registration_count("310000001"), 2u);
}

TEST_F(Rendezvous, ABadFirstFrameClosesOnlyThatConnection) {
  struct Row {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  const Row rows[] = {
      {"empty frame", {0, 0, 0, 0}},
      {"variant 15", {4, 0, 0, 0, 15, 0, 0, 0}},
      {"frame too large", {1, 0, 0, 2}},
      {"a ping first", {4, 0, 0, 0, 3, 0, 0, 0}},
      {"a join nobody waits for", {15, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto socket = connect();
    ASSERT_TRUE(socket) << socket.error().text;
    // Each bad first frame must end only its own connection, with end of stream or a reset.
    ASSERT_TRUE(stream::write_all(*socket, row.bytes));
    ASSERT_TRUE(socket->set_read_timeout(WAIT));
    expect_closed(*socket);
  }
  // A registration afterwards shows that the server is still listening and working.
  auto host = FakeHost::register_at(port, "400000001");
  EXPECT_TRUE(host) << host.error().text;
}

TEST_F(Rendezvous, AViewerAskingForAnUnknownIdIsRefused) {
  auto refused = rendezvous::reach_host("127.0.0.1", port, "999999999", true);
  ASSERT_FALSE(refused);
  // The refusal is ErrorKind::Other, which sets it apart from timeouts and network failures.
  EXPECT_EQ(refused.error().kind, ErrorKind::Other);
  EXPECT_EQ(refused.error().text, rendezvous::NOT_ONLINE);
}

TEST_F(Rendezvous, AHostsDeclineReachesTheViewerWithItsReason) {
  auto host = FakeHost::register_at(port, "500000001");
  ASSERT_TRUE(host) << host.error().text;
  auto viewer = reach("500000001");
  // The server announces the viewer's request to the registered host. The host's decline text then
  // reaches the viewer unchanged.
  auto announced = host->next_announcement(WAIT);
  ASSERT_TRUE(announced) << announced.error().text;
  ASSERT_TRUE(host->decline(*announced, "The remote computer already has 5 viewers connected."));
  auto result = viewer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "The remote computer already has 5 viewers connected.");
}

TEST_F(Rendezvous, AnnouncementsNameTheViewerAndItsWayOfLoggingIn) {
  auto host = FakeHost::register_at(port, "600000001");
  ASSERT_TRUE(host) << host.error().text;
  std::vector<std::string> tokens;
  // Both login modes are tried in turn. Each announcement must report the mode it was made with
  // and carry a fresh token.
  for (bool with_password : {true, false}) {
    auto viewer = reach("600000001", with_password);
    auto announced = host->next_announcement(WAIT);
    ASSERT_TRUE(announced) << announced.error().text;
    EXPECT_EQ(announced->with_password, with_password);
    EXPECT_TRUE(announced->viewer_addr.starts_with("127.0.0.1:")) << announced->viewer_addr;
    EXPECT_FALSE(announced->extra.has_value());
    tokens.push_back(announced->token);
    ASSERT_TRUE(host->decline(*announced, "no"));
    EXPECT_FALSE(viewer.get());
  }
  EXPECT_NE(tokens[0], tokens[1]);
}

// Both ends of one relayed session, without the secure channel on top.
struct Relayed {
  // This is the socket that reach_host returned to the viewer once the host joined.
  net::TcpSocket viewer;
  // This is the separate connection that sent JoinSession with the announced token.
  net::TcpSocket host;
};

class RelayedSession : public Rendezvous {
 protected:
  // The viewer asks, the host receives the token, and a new connection sends JoinSession with it,
  // which lets reach_host return. EXPECT is used instead of ASSERT because gtest's ASSERT macros
  // only work in functions that return void.
  Relayed open_session(FakeHost& host) {
    auto viewer = reach(host.device_id());
    auto announced = host.next_announcement(WAIT);
    EXPECT_TRUE(announced) << announced.error().text;
    auto joined = connect();
    EXPECT_TRUE(joined) << joined.error().text;
    EXPECT_TRUE(connection::send_server_msg(*joined, {ServerMsg::JoinSession{announced->token}}));
    auto reached = viewer.get();
    EXPECT_TRUE(reached) << reached.error().text;
    EXPECT_TRUE(reached->set_read_timeout(WAIT));
    EXPECT_TRUE(joined->set_read_timeout(WAIT));
    return {std::move(*reached), std::move(*joined)};
  }

  // write_all sends every byte, and read_exact waits until exactly that many arrive or the read
  // timeout hits.
  static void expect_carried(net::TcpSocket& from, net::TcpSocket& to,
                             const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(stream::write_all(from, bytes));
    std::vector<std::uint8_t> got(bytes.size());
    ASSERT_TRUE(stream::read_exact(to, got));
    EXPECT_EQ(got, bytes);
  }
};

TEST_F(RelayedSession, CarriesBytesBothWaysUntilOneSideCloses) {
  auto host = FakeHost::register_at(port, "700000001");
  ASSERT_TRUE(host) << host.error().text;
  auto session = open_session(*host);
  // This is 3 MiB. The value formula varies the bytes both with position and every 2048 bytes, so
  // a dropped or reordered chunk changes the comparison.
  std::vector<std::uint8_t> large(3 << 20);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
  // Both directions at once, larger than the sockets' buffers: neither direction waits for the other.
  auto up = std::async(std::launch::async, [&] { expect_carried(session.viewer, session.host, large); });
  expect_carried(session.host, session.viewer, large);
  up.get();
  // The server counts one relayed session while both ends are open.
  EXPECT_EQ(server.relayed_sessions(), 1u);

  // What was sent before the close still arrives, then the end.
  ASSERT_TRUE(stream::write_all(session.host, bytes_of("last words")));
  // Replacing the socket with a default-constructed one closes the host's end.
  session.host = net::TcpSocket();
  // The buffer holds 10 bytes, the length of "last words".
  std::vector<std::uint8_t> tail(10);
  ASSERT_TRUE(stream::read_exact(session.viewer, tail));
  EXPECT_EQ(tail, bytes_of("last words"));
  expect_closed(session.viewer);
  auto deadline = std::chrono::steady_clock::now() + WAIT;
  // The server drops the session only once it has seen the close, so the count is polled.
  while (server.relayed_sessions() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.relayed_sessions(), 0u);
}

TEST_F(RelayedSession, KilledServerKeepsItsSessionsAndComesBackOnTheSamePort) {
  auto host = FakeHost::register_at(port, "800000001");
  ASSERT_TRUE(host) << host.error().text;
  auto session = open_session(*host);

  // kill stops listening and forgets registrations, but sessions already being relayed keep
  // running.
  server.kill();
  ASSERT_TRUE(host->rendezvous().set_read_timeout(WAIT));
  // The host's own rendezvous connection is closed by the kill.
  expect_closed(host->rendezvous());
  EXPECT_TRUE(server.registrations().empty());
  EXPECT_FALSE(connect()) << "nothing listens after a kill";
  expect_carried(session.viewer, session.host, bytes_of("still here"));
  expect_carried(session.host, session.viewer, bytes_of("and back"));

  // Restarting on the same port must succeed and return that port.
  auto again = server.start(port);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(*again, port);
  auto back = FakeHost::register_at(port, "800000001");
  ASSERT_TRUE(back) << back.error().text;
  auto registered = server.wait_registered("800000001", WAIT);
  EXPECT_TRUE(registered) << registered.error().text;
  // The session opened before the kill still carries bytes after the restart.
  expect_carried(session.viewer, session.host, bytes_of("through the restart"));

  // A full stop ends the relayed session as well.
  server.stop();
  expect_closed(session.viewer);
  expect_closed(session.host);
}

TEST_F(Rendezvous, StartingTwiceOrOnATakenPortFails) {
  // A server that is already running refuses to start again.
  EXPECT_FALSE(server.start(0));
  rendezvous::Server other;
  // A second server on a port already in use fails, and its error text is not empty.
  auto taken = other.start(port);
  ASSERT_FALSE(taken);
  EXPECT_FALSE(taken.error().text.empty());
}

}  // namespace

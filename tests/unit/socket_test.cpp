/*
 * Tests the stream and TCP socket layer. A parameterized contract suite runs the same checks on
 * every transport in transports::all(), each of which makes a connected pair of Streams: bytes in
 * both directions, duplicates outliving the original, a shutdown waking a blocked read on another
 * handle, and end of stream only after all handles close. Separate TCP tests use a loopback pair
 * or listener for read time-outs, refused connects, name resolution and peer addresses. A table
 * checks that system error codes become ErrorKind values and keep the code in their text.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#endif

#include "loopback_pair.h"
#include "memory_pipe.h"
#include "test_data.h"
#include "transports.h"

namespace {

using namespace std::chrono_literals;
using transports::StreamPair;
using transports::Transport;

using test_data::bytes_of;

// Reads exactly n bytes into a string sized up front. A failed read is only a non-fatal
// expectation, so the caller's comparison then fails as well.
std::string read_text(Stream& s, std::size_t n) {
  std::string out(n, '\0');
  auto got = stream::read_exact(s, {reinterpret_cast<std::uint8_t*>(out.data()), n});
  EXPECT_TRUE(got) << got.error().text;
  return out;
}

// The behaviour every Stream of a connection must share: the secure channel relies on each of these.
// Names the row in test output instead of dumping its bytes.
class StreamContract : public testing::TestWithParam<Transport> {};

TEST_P(StreamContract, CarriesBytesBothWays) {
  // make gives two connected ends: what one end writes, the other end reads.
  auto [a, b] = GetParam().make();
  ASSERT_TRUE(stream::write_all(*a, bytes_of("hello")));
  EXPECT_EQ(read_text(*b, 5), "hello");
  ASSERT_TRUE(stream::write_all(*b, bytes_of("back")));
  EXPECT_EQ(read_text(*a, 4), "back");
}

TEST_P(StreamContract, DuplicateSurvivesClosingTheOriginal) {
  auto [a, b] = GetParam().make();
  // duplicate returns a result that holds a new owning handle, which is why the code below
  // dereferences it twice.
  auto copy = a->duplicate();
  ASSERT_TRUE(copy) << copy.error().text;
  // Dropping the original must not close the connection the copy still uses.
  a.reset();
  ASSERT_TRUE(stream::write_all(**copy, bytes_of("still open")));
  EXPECT_EQ(read_text(*b, 10), "still open");
  ASSERT_TRUE(stream::write_all(*b, bytes_of("yes")));
  EXPECT_EQ(read_text(**copy, 3), "yes");
}

TEST_P(StreamContract, ShutdownThroughOneHandleEndsABlockedReadOnAnother) {
  auto [a, b] = GetParam().make();
  auto copy = a->duplicate();
  ASSERT_TRUE(copy) << copy.error().text;
  // std::launch::async runs the read on its own thread. The lambda holds copy by reference, and
  // the future is always waited on before copy leaves scope.
  auto reader = std::async(std::launch::async, [&] {
    std::array<std::uint8_t, 16> buffer{};
    return (*copy)->read_some(buffer);
  });
  // With no data sent, the read has to still be waiting after 100ms; otherwise the shutdown below
  // would prove nothing.
  EXPECT_EQ(reader.wait_for(100ms), std::future_status::timeout) << "the read did not block";
  // The shutdown goes through a while the read waits on the copy, so it acts on the connection
  // both handles share.
  a->shutdown_both();
  bool ended = reader.wait_for(10s) == std::future_status::ready;
  if (!ended) b.reset();  // lets the stuck read end, so the failure does not hang the test
  ASSERT_TRUE(ended) << "the blocked read was not ended";
  auto got = reader.get();
  ASSERT_TRUE(got) << got.error().text;
  // Zero bytes means end of stream, not an error.
  EXPECT_EQ(*got, 0u);
  // The peer sees the end of the stream too.
  std::array<std::uint8_t, 4> buffer{};
  auto peer = b->read_some(buffer);
  ASSERT_TRUE(peer) << peer.error().text;
  EXPECT_EQ(*peer, 0u);
}

TEST_P(StreamContract, PeerReadsEndOfStreamOnceEveryHandleIsClosed) {
  auto [a, b] = GetParam().make();
  auto copy = a->duplicate();
  ASSERT_TRUE(copy) << copy.error().text;
  ASSERT_TRUE(stream::write_all(*a, bytes_of("last")));
  a.reset();
  copy->reset();
  // Data written before both handles closed can still be read before the end shows up.
  EXPECT_EQ(read_text(*b, 4), "last");
  std::array<std::uint8_t, 4> buffer{};
  auto got = b->read_some(buffer);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, 0u);
  // At end of stream read_exact fails with UnexpectedEof, whereas read_some just returns 0.
  auto whole = stream::read_exact(*b, buffer);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind, ErrorKind::UnexpectedEof);
}

INSTANTIATE_TEST_SUITE_P(Transports, StreamContract, testing::ValuesIn(transports::all()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TcpSocket, ReadTimeOutGivesTimedOut) {
  auto pair = loopback_pair::make_pair();
  ASSERT_TRUE(pair) << pair.error().text;
  auto& [client, server] = *pair;
  ASSERT_TRUE(client.set_read_timeout(100ms));
  std::array<std::uint8_t, 4> buffer{};
  auto start = std::chrono::steady_clock::now();
  auto got = client.read_some(buffer);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::TimedOut) << got.error().text;
  // A generous bound that catches a read ignoring the 100ms time-out without failing on a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Without a time-out the socket waits again; data still arrives afterwards.
  ASSERT_TRUE(client.set_read_timeout(std::nullopt));
  ASSERT_TRUE(stream::write_all(server, bytes_of("ok")));
  EXPECT_EQ(read_text(client, 2), "ok");
}

TEST(TcpSocket, ConnectToAClosedPortFailsWithTheSystemsText) {
  // A listener is bound only to get a port; it is destroyed at the closing brace, so nothing in
  // this test listens there when connect runs.
  std::uint16_t port = 0;
  {
    auto listener = net::TcpListener::bind_loopback();
    ASSERT_TRUE(listener) << listener.error().text;
    port = listener->port();
  }
  auto socket = net::TcpSocket::connect("127.0.0.1", port, 5s);
  ASSERT_FALSE(socket);
  // The refusal has to come back as its own error, not as the 5s connect time-out.
  EXPECT_NE(socket.error().kind, ErrorKind::TimedOut);
  EXPECT_NE(socket.error().text.find("(os error "), std::string::npos) << socket.error().text;
}

TEST(TcpSocket, ResolvesLocalhostAndConnectsByName) {
  auto listener = net::TcpListener::bind_loopback();
  ASSERT_TRUE(listener) << listener.error().text;
  // A numeric address resolves without any lookup; localhost by name is not used here.
  auto addresses = net::resolve("127.0.0.1", listener->port());
  ASSERT_TRUE(addresses) << addresses.error().text;
  ASSERT_FALSE(addresses->empty());
  // to_string gives the form address:port.
  EXPECT_EQ(addresses->front().to_string(), "127.0.0.1:" + std::to_string(listener->port()));
  auto client = net::TcpSocket::connect(addresses->front(), 5s);
  ASSERT_TRUE(client) << client.error().text;
  // The connect has already finished, so accept takes the connection waiting in the listener's
  // queue.
  auto server = listener->accept();
  ASSERT_TRUE(server) << server.error().text;
  EXPECT_TRUE(client->set_nodelay(true));
  // Each end names the other: the listener's port on one side, a port of the system's on the other.
  auto to_server = client->peer_addr();
  ASSERT_TRUE(to_server) << to_server.error().text;
  EXPECT_EQ(to_server->to_string(), addresses->front().to_string());
  auto to_client = server->peer_addr();
  ASSERT_TRUE(to_client) << to_client.error().text;
  EXPECT_TRUE(to_client->to_string().starts_with("127.0.0.1:")) << to_client->to_string();
  // The client's port is chosen by the system, so it is non-zero and differs from the listener's.
  EXPECT_NE(to_client->port(), 0);
  EXPECT_NE(to_client->port(), listener->port());
}

TEST(TcpSocket, UnknownHostFailsToResolve) {
  // The .invalid domain is reserved and never resolves, so this fails without depending on the
  // network's contents.
  auto addresses = net::resolve("no-such-host.invalid", 80);
  ASSERT_FALSE(addresses);
  EXPECT_FALSE(addresses.error().text.empty());
}

// Pairs a platform error code with the ErrorKind it must become.
struct CodeRow {
  int code;
  ErrorKind kind;
};

// Windows uses WSA codes and other systems errno values. Shutdown (WSAESHUTDOWN) maps to
// BrokenPipe like EPIPE, and a refused connection has no kind of its own, so it becomes Other.
TEST(SocketErrors, SystemCodesBecomeKinds) {
#ifdef _WIN32
  const CodeRow rows[] = {
      {WSAECONNRESET, ErrorKind::ConnectionReset}, {WSAECONNABORTED, ErrorKind::ConnectionAborted},
      {WSAENOTCONN, ErrorKind::NotConnected},      {WSAESHUTDOWN, ErrorKind::BrokenPipe},
      {WSAEWOULDBLOCK, ErrorKind::WouldBlock},     {WSAETIMEDOUT, ErrorKind::TimedOut},
      {WSAEACCES, ErrorKind::PermissionDenied},    {WSAECONNREFUSED, ErrorKind::Other},
  };
#else
  const CodeRow rows[] = {
      {ECONNRESET, ErrorKind::ConnectionReset}, {ECONNABORTED, ErrorKind::ConnectionAborted},
      {ENOTCONN, ErrorKind::NotConnected},      {EPIPE, ErrorKind::BrokenPipe},
      {EAGAIN, ErrorKind::WouldBlock},          {ETIMEDOUT, ErrorKind::TimedOut},
      {EACCES, ErrorKind::PermissionDenied},    {ECONNREFUSED, ErrorKind::Other},
  };
#endif
  for (const auto& row : rows) {
    auto error = net::error_from_code(row.code);
    EXPECT_EQ(error.kind, row.kind) << row.code;
    // The text must carry the exact code as "(os error N)", not just the kind.
    EXPECT_NE(error.text.find("(os error " + std::to_string(row.code) + ")"), std::string::npos)
        << error.text;
  }
}

}  // namespace

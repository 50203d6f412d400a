// The host's rendezvous connection against the test rendezvous server (and, for what that server
// never sends, a scripted one): registration, keep-alive, announcements, failures and reconnection.
#include "connection/rendezvous_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <functional>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "settings/config.h"
#include "connection/server_msg.h"
#include "hub/hub.h"
#include "log_capture.h"
#include "logging/flood.h"
#include "queued_viewer.h"
#include "rendezvous.h"
#include "session/viewer.h"
#include "testenv.h"
#include "text/textfmt.h"
#include "base/version.h"

namespace {

using namespace std::chrono_literals;
using connection::ServerMsg;

constexpr auto WAIT = 10s;
const std::string ID = "123456789";

// Short enough for tests; the pause between attempts is long enough to see each status. The server's
// answer to a registration gets seconds: on a loaded machine it can take longer than a moment, and
// a host that gave up on it would register a second time.
const connection::Timings FAST{5s, 5s, 50ms, 5s, 50ms};

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = WAIT) {
  return testenv::eventually(pred, timeout);
}

struct Started {
  session::Announcement announcement;
  net::SocketAddr server;
};

// One host running the loop on its own thread, with its log captured until stop().
class LinkRun {
 public:
  explicit LinkRun(
      std::string server_addr, connection::Timings timings = FAST,
      connection::StartSession start = [](session::Announcement, const net::SocketAddr&) {})
      : state_(session::new_state({ID, std::move(server_addr), {}, {}, {}, {}, {}, {}})) {
    loop_ = std::jthread([this, timings, start = std::move(start)](std::stop_token stop) {
      connection::server_loop(*state_, start, stop, timings);
    });
  }
  ~LinkRun() { stop(); }

  session::HostState& state() { return *state_; }
  ServerStatus status() { return *state_->server_status.lock(); }
  bool is(const ServerStatus& wanted, std::chrono::milliseconds timeout = WAIT) {
    return eventually([&] { return status() == wanted; }, timeout);
  }
  bool offline(std::chrono::milliseconds timeout = WAIT) {
    return eventually([&] { return std::holds_alternative<ServerStatus::Offline>(status().value); }, timeout);
  }

  // Waits until the log so far holds count lines that start with prefix.
  bool logged(std::string_view prefix, std::size_t count, std::chrono::milliseconds timeout = WAIT) {
    return log_.wait_for(
        [&](const std::vector<std::string>& lines) {
          return std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(prefix); }) >=
                 static_cast<std::ptrdiff_t>(count);
        },
        timeout);
  }

  // Ends the loop (it must end at once, whatever it waits for) and gives the log.
  std::vector<std::string> stop() {
    if (loop_.joinable()) {
      loop_.request_stop();
      loop_.join();
    }
    return log_.messages();
  }

 private:
  std::shared_ptr<session::HostState> state_;
  testenv::LogCapture log_;
  std::jthread loop_;
};

std::vector<std::string> starting_with(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
               [&](const std::string& line) { return line.starts_with(prefix); });
  return out;
}

bool has(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The platform's words for a read that waited too long.
std::string timed_out_text() {
  auto listener = net::TcpListener::bind_loopback();
  auto client = net::TcpSocket::connect("127.0.0.1", listener->port(), 5s);
  auto accepted = listener->accept();
  (void)client->set_read_timeout(1ms);
  std::uint8_t byte = 0;
  auto got = client->read_some({&byte, 1});
  return got ? std::string("no time-out") : got.error().text;
}

class RendezvousLink : public testing::Test {
 protected:
  void SetUp() override {
    auto bound = server.start(0);
    ASSERT_TRUE(bound) << bound.error().text;
    port = *bound;
    secret = config::load("host.json").device_secret;
  }
  std::string addr() const { return textfmt::format("127.0.0.1:{}", port); }

  testenv::TempFolder data;
  testenv::ScopedVar data_dir{"QUORVANE_DATA_DIR", data.utf8()};
  rendezvous::Server server;
  std::uint16_t port = 0;
  std::string secret;
};

TEST_F(RendezvousLink, RegistersGoesOnlineAndPings) {
  LinkRun host(addr());
  auto waited = server.wait_registered(ID, WAIT);
  ASSERT_TRUE(waited) << waited.error().text;
  EXPECT_TRUE(host.is({ServerStatus::Online{}}));
  EXPECT_TRUE(eventually([&] { return server.registrations().at(0).pings >= 3; }));
  auto registered = server.registrations().at(0);
  EXPECT_EQ(registered.version, PROTOCOL_VERSION);
  EXPECT_EQ(registered.device_secret, secret);

  auto lines = host.stop();
  const std::vector<std::string> expected = {"connecting to server " + addr(),
                                             textfmt::format("server {} resolved to {}", addr(), addr()),
                                             "TCP connected, registering", "online as " + ID};
  // The server's own lines come in between.
  std::erase_if(lines, [&](const std::string& line) { return !has(expected, line); });
  EXPECT_EQ(lines, expected);
}

TEST_F(RendezvousLink, AFailedAttemptIsReportedOfflineAndTriedAgain) {
  // A label longer than a name may hold (63 bytes): the lookup fails on this machine, before any
  // query could leave it, so neither a slow resolver nor one that answers every name changes it.
  const std::string unknown = std::string(64, 'x') + ".invalid";
  auto unresolved = net::resolve(unknown, 21116);
  ASSERT_FALSE(unresolved);
  struct Row {
    const char* what;
    std::string server_addr;  // empty: the test server
    rendezvous::RegisterReply reply;
    std::string error;
  };
  const Row rows[] = {
      {"refused", "", rendezvous::RegisterReply::RegisterFailed, "bad secret"},
      {"pong", "", rendezvous::RegisterReply::Pong, "unexpected reply from server"},
      {"silence", "", rendezvous::RegisterReply::Silence, timed_out_text()},
      {"no port", "localhost", {}, "can't find server 'localhost'"},
      {"port out of range", "127.0.0.1:65536", {}, "can't find server '127.0.0.1:65536'"},
      {"unknown name", unknown + ":21116", {}, unresolved.error().text},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    server.set_register_reply(row.reply, "bad secret");
    // Only a silence is waited out, so there it is a short wait.
    connection::Timings timings = FAST;
    if (row.server_addr.empty() && row.reply == rendezvous::RegisterReply::Silence) timings.register_reply = 300ms;
    LinkRun host(row.server_addr.empty() ? addr() : row.server_addr, timings);
    EXPECT_TRUE(host.is({ServerStatus::Offline{row.error}}));
    // More attempts, each after the pause.
    EXPECT_TRUE(host.logged("offline: ", 2));
    auto lines = host.stop();
    auto offline = starting_with(lines, "offline: ");
    ASSERT_GE(offline.size(), 2u);
    for (const auto& line : offline) EXPECT_EQ(line, "offline: " + row.error);
    EXPECT_GE(starting_with(lines, "connecting to server ").size(), 2u);
    EXPECT_TRUE(starting_with(lines, "online as").empty());
  }
}

TEST_F(RendezvousLink, AnAnnouncedViewerGetsASessionUnlessFiveAreConnected) {
  for (std::size_t connected : {4u, 5u}) {
    SCOPED_TRACE(connected);
    std::vector<QueuedViewer> viewers;
    std::promise<Started> started;
    // The previous round's registration may still stand a moment after its host stopped.
    const std::size_t before = server.registration_count(ID);
    auto start = [&](session::Announcement announcement, const net::SocketAddr& server_addr) {
      started.set_value({announcement, server_addr});
      // Joins the way a session thread does, so the viewer's request completes.
      auto joined = net::TcpSocket::connect(server_addr, 5s);
      ASSERT_TRUE(joined) << joined.error().text;
      EXPECT_TRUE(connection::send_server_msg(*joined, {ServerMsg::JoinSession{announcement.token}}));
    };
    LinkRun host(addr(), FAST, start);
    for (std::size_t i = 0; i < connected; ++i) {
      auto [outbox, queues] = conn::make_queues();
      auto id = hub::join(host.state().viewer_hub, std::move(outbox), "v", "10.0.0.1", nullptr);
      ASSERT_TRUE(id);
      viewers.push_back({*id, std::move(queues.main)});
    }
    auto registered = server.wait_registered(ID, WAIT, before);
    ASSERT_TRUE(registered) << registered.error().text;
    auto reached = rendezvous::reach_host("127.0.0.1", port, ID, true);
    if (connected < hub::MAX_VIEWERS) {
      ASSERT_TRUE(reached) << reached.error().text;
      auto future = started.get_future();
      ASSERT_EQ(future.wait_for(WAIT), std::future_status::ready);
      auto got = future.get();
      EXPECT_FALSE(got.announcement.token.empty());
      EXPECT_TRUE(got.announcement.viewer_addr.starts_with("127.0.0.1:")) << got.announcement.viewer_addr;
      EXPECT_TRUE(got.announcement.with_password);
      EXPECT_EQ(got.server.to_string(), addr());
    } else {
      ASSERT_FALSE(reached);
      EXPECT_EQ(reached.error().text, "The remote computer already has 5 viewers connected.");
    }
    EXPECT_EQ(host.status(), ServerStatus{ServerStatus::Online{}});
    auto lines = host.stop();
    EXPECT_EQ(starting_with(lines, "incoming session from 127.0.0.1:").size(), 1u);
    EXPECT_EQ(has(lines, "declining: maximum number of viewers reached"), connected == hub::MAX_VIEWERS);
    EXPECT_EQ(starting_with(lines, "online as").size(), 1u);
  }
}

TEST_F(RendezvousLink, AfterTheServerDiesItRegistersAgainWithAFreshSecret) {
  LinkRun host(addr());
  ASSERT_TRUE(host.is({ServerStatus::Online{}}));
  server.kill();
  ASSERT_TRUE(host.offline());

  // Every registration reads the settings afresh.
  Config changed = config::load("host.json");
  changed.device_secret = std::string(64, 'e');
  ASSERT_TRUE(config::save("host.json", changed));
  ASSERT_TRUE(server.start(port));
  auto registered = server.wait_registered(ID, WAIT);
  ASSERT_TRUE(registered) << registered.error().text;
  EXPECT_EQ(server.registrations().at(0).device_secret, changed.device_secret);
  EXPECT_TRUE(host.is({ServerStatus::Online{}}));
  EXPECT_EQ(starting_with(host.stop(), "online as").size(), 2u);
}

TEST_F(RendezvousLink, AServerThatStaysSilentIsLeftButPongsKeepItOpen) {
  for (bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    server.set_answer_pings(answer);
    LinkRun host(addr(), {5s, 5s, 50ms, 400ms, 50ms});
    ASSERT_TRUE(host.is({ServerStatus::Online{}}));
    if (answer) {
      // Ten idle periods: only the pongs keep the wait from running out.
      EXPECT_FALSE(host.offline(4s));
    } else {
      EXPECT_TRUE(host.is({ServerStatus::Offline{timed_out_text()}}));
    }
  }
}

// A server that registers the host, then says what the test server never does: the messages,
// then the raw bytes.
class ScriptedServer {
 public:
  ScriptedServer(std::vector<ServerMsg> messages, std::vector<std::uint8_t> tail) {
    auto bound = net::TcpListener::bind_loopback();
    if (!bound) throw std::runtime_error(bound.error().text);
    listener_ = std::move(*bound);
    thread_ = std::jthread([this, messages = std::move(messages), tail = std::move(tail)] {
      auto host = listener_.accept();
      if (!host || !connection::read_server_msg(*host)) return;
      if (!connection::send_server_msg(*host, {ServerMsg::Registered{}})) return;
      for (const auto& message : messages)
        if (!connection::send_server_msg(*host, message)) return;
      if (!stream::write_all(*host, tail)) return;
      // Until the host hangs up.
      while (auto heard = connection::read_server_msg(*host)) heard_.lock()->push_back(std::move(*heard));
    });
  }
  std::uint16_t port() const { return listener_.port(); }
  // What the host said after the script.
  std::vector<ServerMsg> heard() { return *heard_.lock(); }

 private:
  net::TcpListener listener_;
  Guarded<std::vector<ServerMsg>> heard_;
  std::jthread thread_;
};

TEST_F(RendezvousLink, OtherPartiesMessagesAreDroppedAndAnOversizedFrameEndsTheConnection) {
  ScriptedServer scripted({{ServerMsg::Pong{}},
                           {ServerMsg::ConnectTo{PROTOCOL_VERSION, ID, {"1", "2", "3"}, false}},
                           {ServerMsg::ConnectRefused{"no"}},
                           {ServerMsg::Foreign<9>{}},
                           {ServerMsg::Foreign<14>{}}},
                          {0x01, 0x00, 0x00, 0x02});  // a frame of 33,554,433 bytes announced
  LinkRun host(textfmt::format("127.0.0.1:{}", scripted.port()));
  EXPECT_TRUE(host.is({ServerStatus::Offline{"frame too large"}}));
  auto lines = host.stop();
  auto online = std::find(lines.begin(), lines.end(), "online as " + ID);
  ASSERT_NE(online, lines.end());
  auto offline = std::find_if(online, lines.end(),
                              [](const std::string& line) { return line.starts_with("offline: "); });
  ASSERT_NE(offline, lines.end());
  EXPECT_EQ(*offline, "offline: frame too large");
}

// A server that announces viewers in a loop gets a few sessions in their handshake at a time; the
// rest are declined, as a full host declines, until a session's handshake is over.
TEST_F(RendezvousLink, AnnouncementsBeyondTheSessionsInTheirHandshakeAreDeclined) {
  constexpr std::size_t EXTRA = 3;
  std::vector<ServerMsg> script;
  for (std::size_t i = 0; i < session::MAX_HANDSHAKES + EXTRA; ++i)
    script.push_back(
        {ServerMsg::IncomingSession{"t" + std::to_string(i), "10.0.0.2:1", std::nullopt, false}});
  ScriptedServer scripted(std::move(script), {});
  Guarded<std::vector<session::Announcement>> started;
  LinkRun host(textfmt::format("127.0.0.1:{}", scripted.port()), FAST,
               [&](session::Announcement announcement, const net::SocketAddr&) {
                 started.lock()->push_back(std::move(announcement));
               });
  auto declined = [&] {
    std::vector<ServerMsg::DeclineSession> out;
    for (auto& message : scripted.heard())
      if (auto* decline = std::get_if<ServerMsg::DeclineSession>(&message.value)) out.push_back(*decline);
    return out;
  };
  ASSERT_TRUE(eventually([&] { return declined().size() == EXTRA; }));
  EXPECT_EQ(started.lock()->size(), session::MAX_HANDSHAKES);
  for (std::size_t i = 0; i < EXTRA; ++i) {
    EXPECT_EQ(declined()[i].token, "t" + std::to_string(session::MAX_HANDSHAKES + i));
    EXPECT_EQ(declined()[i].reason, session::TOO_MANY_HANDSHAKES);
  }
  // The places come back when the sessions are done with them.
  started.lock()->clear();
  EXPECT_EQ(host.state().handshakes->load(), 0u);
  auto lines = host.stop();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "declining: too many sessions in their handshake"),
            static_cast<std::ptrdiff_t>(EXTRA));
}

// A signed token is taken. A token longer than any server needs is refused as it arrives: the
// announcement is neither joined nor declined, since either writes the token back to a server that
// may never read it, and it takes no session place; the owner is warned the first time. The
// announcement after them is served as usual.
TEST_F(RendezvousLink, AnOverlongTokenIsDroppedBeforeAnyWrite) {
  struct Row {
    const char* what;
    std::size_t token_size;
    std::size_t connected;  // viewers already there: at the limit an announcement is declined
    bool taken;             // started or declined, as any announcement
  };
  const Row rows[] = {
      {"signed", 1500, 0, true},
      {"at_the_limit", connection::TOKEN_MAX, 0, true},
      {"one_byte_over", connection::TOKEN_MAX + 1, 0, false},
      {"at_the_limit_while_full", connection::TOKEN_MAX, hub::MAX_VIEWERS, true},
      {"thirty_mib_while_full", std::size_t{30} << 20, hub::MAX_VIEWERS, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string token(row.token_size, 't');
    ScriptedServer scripted({{ServerMsg::IncomingSession{token, "10.0.0.2:1", std::nullopt, false}},
                             {ServerMsg::IncomingSession{token, "10.0.0.2:1", std::nullopt, false}},
                             {ServerMsg::IncomingSession{"next", "10.0.0.3:1", std::nullopt, false}}},
                            {});
    auto state =
        session::new_state({ID, textfmt::format("127.0.0.1:{}", scripted.port()), {}, {}, {}, {}, {}, {}});
    auto written = std::make_shared<Guarded<std::vector<std::string>>>();
    state->peer_lines =
        std::make_shared<applog::FloodGate>([written](std::string_view level, std::string_view message) {
          written->lock()->push_back(std::string(level).append(message));
        });
    std::vector<QueuedViewer> viewers;
    for (std::size_t i = 0; i < row.connected; ++i) {
      auto [outbox, queues] = conn::make_queues();
      auto id = hub::join(state->viewer_hub, std::move(outbox), "v", "10.0.0.1", nullptr);
      ASSERT_TRUE(id);
      viewers.push_back({*id, std::move(queues.main)});
    }
    Guarded<std::vector<std::string>> started;
    std::atomic<std::uint32_t> places{0};
    auto start = [&](session::Announcement announcement, const net::SocketAddr&) {
      places.store(state->handshakes->load());
      started.lock()->push_back(announcement.token);
    };
    auto declined = [&] {
      std::vector<std::string> out;
      for (auto& message : scripted.heard())
        if (auto* decline = std::get_if<ServerMsg::DeclineSession>(&message.value)) out.push_back(decline->token);
      return out;
    };
    std::jthread loop([&](std::stop_token stop) { connection::server_loop(*state, start, stop, FAST); });
    // The announcements are handled in order: once the next one is, the long one was.
    auto handled = [](const std::vector<std::string>& tokens) { return !tokens.empty() && tokens.back() == "next"; };
    ASSERT_TRUE(eventually([&] { return handled(*started.lock()) || handled(declined()); }));
    std::vector<std::string> taken = row.connected < hub::MAX_VIEWERS ? *started.lock() : declined();
    const std::vector<std::string> expected =
        row.taken ? std::vector<std::string>{token, token, "next"} : std::vector<std::string>{"next"};
    EXPECT_EQ(taken.size(), expected.size());
    EXPECT_TRUE(taken == expected);  // not printed: a token may be 30 MiB
    EXPECT_EQ(started.lock()->size() + declined().size(), expected.size());
    // Only the next announcement's place was taken, and it goes back with the announcement.
    if (row.connected < hub::MAX_VIEWERS) {
      EXPECT_EQ(places.load(), 1u);
    }
    EXPECT_EQ(state->handshakes->load(), 0u);
    const std::string dropped = textfmt::format("announcement dropped: its token is {} bytes, more than {}",
                                                row.token_size, connection::TOKEN_MAX);
    const std::vector<std::string> told = *written->lock();
    EXPECT_EQ(std::ranges::count(told, std::string(applog::WARN) + dropped), row.taken ? 0 : 1);
    EXPECT_EQ(std::ranges::count(told, std::string(applog::INFO) + dropped), row.taken ? 0 : 1);
    loop.request_stop();
  }
}

TEST_F(RendezvousLink, ARefusalsReasonIsCutAsItArrives) {
  server.set_register_reply(rendezvous::RegisterReply::RegisterFailed,
                            "bad secret\n" + std::string(100'000, 'x'));
  LinkRun host(addr());
  // The offline status is what the window shows.
  const std::string shown = "bad secret" + std::string(connection::SERVER_REASON_MAX - 10, 'x');
  EXPECT_TRUE(host.is({ServerStatus::Offline{shown}}));
}

// The host's session connections for a server that joins them to nobody: each is kept open, or
// closed at once.
class SessionSink {
 public:
  explicit SessionSink(bool keep) {
    auto bound = net::TcpListener::bind_loopback();
    if (!bound) throw std::runtime_error(bound.error().text);
    listener_ = std::move(*bound);
    thread_ = std::jthread([this, keep] {
      while (!done_.load()) {
        auto taken = listener_.accept();
        if (!taken) return;
        if (keep) held_.push_back(std::move(*taken));
      }
    });
  }
  ~SessionSink() {
    // One more connection wakes the taker to see it is done.
    done_.store(true);
    (void)net::TcpSocket::connect("127.0.0.1", listener_.port(), 5s);
  }
  net::SocketAddr addr() const { return net::resolve("127.0.0.1", listener_.port()).value().front(); }

 private:
  net::TcpListener listener_;
  std::atomic<bool> done_{false};
  std::vector<net::TcpSocket> held_;
  std::jthread thread_;
};

// A server may announce as often as it likes: each address is cut as it arrives, and a burst gives a
// few lines in full and the count of the rest, of the announcement and of the session it starts.
TEST_F(RendezvousLink, AnnouncementsAtWillAreCutAndCounted) {
  constexpr std::uint64_t SENT = 40;
  const std::string cut = "10.0.0.1:5" + std::string(connection::VIEWER_ADDR_MAX - 10, '7');
  enum class Session { NotRun, Kept, Closed };
  struct Row {
    const char* what;
    ServerMsg::IncomingSession announcement;
    std::string addr;                // as the session is given it
    Session session;                 // what the server does with the session's connection
    std::vector<std::string> lines;  // by their start: one of each for every announcement
  } rows[] = {
      {"a long address",
       {"t", "10.0.0.1:5\n" + std::string(100'000, '7'), {}, false},
       cut,
       Session::NotRun,
       {"incoming session from " + cut}},
      // No password is set: the session ends before any handshake.
      {"a password login",
       {"t", "10.0.0.2:6", {}, true},
       "10.0.0.2:6",
       Session::Kept,
       {"incoming session from 10.0.0.2:6", "opening session connection to server",
        "joined session, starting encrypted handshake",
        "password login from 10.0.0.2:6 refused: no password is set"}},
      {"a session connection that the server closes",
       {"t", "10.0.0.3:7", {}, false},
       "10.0.0.3:7",
       Session::Closed,
       {"incoming session from 10.0.0.3:7", "opening session connection to server",
        "session connection error: "}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    SessionSink sink(row.session == Session::Kept);
    ScriptedServer scripted(std::vector<ServerMsg>(SENT, {row.announcement}), {});
    auto state =
        session::new_state({ID, textfmt::format("127.0.0.1:{}", scripted.port()), {}, {}, {}, {}, {}, {}});
    auto written = std::make_shared<Guarded<std::vector<std::string>>>();
    state->peer_lines = std::make_shared<applog::FloodGate>(
        [written](std::string_view, std::string_view message) { written->lock()->emplace_back(message); });
    Guarded<std::vector<std::string>> addrs;
    auto start = [&](session::Announcement announcement, const net::SocketAddr&) {
      addrs.lock()->push_back(announcement.viewer_addr);
      if (row.session != Session::NotRun) session::viewer_thread(std::move(announcement), sink.addr(), state);
    };
    // Every line the announcements make is either in the gate or here.
    testenv::LogCapture ungated;
    const auto begin = std::chrono::steady_clock::now();
    std::jthread loop([&](std::stop_token stop) { connection::server_loop(*state, start, stop, FAST); });
    ASSERT_TRUE(eventually([&] { return addrs.lock()->size() == SENT; }));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begin);
    EXPECT_EQ(*addrs.lock(), std::vector<std::string>(SENT, row.addr));

    for (const std::string& line : row.lines) {
      std::uint64_t full = 0;
      std::uint64_t counted = 0;
      auto all_told = [&] {
        std::tie(full, counted) = testenv::full_and_counted(*written->lock(), line);
        return full + counted == SENT;
      };
      EXPECT_TRUE(eventually(all_told)) << line << ": " << full << " in full, " << counted << " counted";
      EXPECT_LE(full, applog::FLOOD_BURST * static_cast<std::uint64_t>(seconds.count() + 1)) << line;
    }
    loop.request_stop();
    loop.join();
    // The link's own few lines, never one for each announcement.
    const std::vector<std::string> outside = ungated.messages();
    EXPECT_LT(outside.size(), SENT) << testing::PrintToString(outside);
  }
}

TEST_F(RendezvousLink, AStopEndsTheLoopInItsPauseAndWhileOnline) {
  const connection::Timings slow{5s, 5s, 1h, 1h, 1h};
  {
    LinkRun host(addr(), slow);
    ASSERT_TRUE(host.is({ServerStatus::Online{}}));
    host.stop();
    // The connection was shut down: the server sees the host leave.
    EXPECT_TRUE(eventually([&] { return server.registrations().empty(); }));
  }
  LinkRun host("localhost", slow);
  ASSERT_TRUE(host.offline());
  auto lines = host.stop();
  EXPECT_EQ(starting_with(lines, "connecting to server ").size(), 1u);
}

TEST(ResolveServer, TakesNameAndPortAndRefusesATextWithoutAUsablePort) {
  struct Row {
    const char* text;
    const char* address;  // null: "can't find server"
  };
  const Row rows[] = {
      {"127.0.0.1:21116", "127.0.0.1:21116"},
      {"[::1]:21116", "[::1]:21116"},
      {"127.0.0.1", nullptr},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1:+1", nullptr},
      {"127.0.0.1:21116x", nullptr},
      {"127.0.0.1:99999", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    auto got = connection::resolve_server(row.text);
    if (row.address) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->to_string(), row.address);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, textfmt::format("can't find server '{}'", row.text));
    }
  }
}

}  // namespace

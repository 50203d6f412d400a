// The test rendezvous server's relay, which every end-to-end figure passes through twice per round
// trip. Anchor: the same transfers over one direct loopback connection. Throughput moves 4 MiB per
// iteration in 64 KiB writes (the size of a file piece); the round trip is one byte there and back.
#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "rendezvous.h"
#include "base/version.h"

namespace {

using namespace std::chrono_literals;
using connection::ServerMsg;

constexpr std::size_t TRANSFER = 4 << 20;
constexpr std::size_t WRITE = 64 << 10;

struct Ends {
  net::TcpSocket a;
  net::TcpSocket b;
};

Ends direct() {
  auto listener = net::TcpListener::bind_loopback();
  auto a = net::TcpSocket::connect("127.0.0.1", listener->port(), 5s);
  auto b = listener->accept();
  (void)a->set_nodelay(true);
  (void)b->set_nodelay(true);
  return {std::move(*a), std::move(*b)};
}

// A viewer's end and a joined host's end of one relayed session on a server of its own.
struct RelayedEnds {
  rendezvous::Server server;
  net::TcpSocket host;  // the rendezvous connection, kept open so the host stays registered
  Ends ends;
};

std::unique_ptr<RelayedEnds> relayed() {
  auto out = std::make_unique<RelayedEnds>();
  auto port = *out->server.start(0);
  out->host = std::move(*net::TcpSocket::connect("127.0.0.1", port, 5s));
  (void)connection::send_server_msg(out->host, {ServerMsg::RegisterHost{PROTOCOL_VERSION, "555000111", "s"}});
  (void)connection::read_server_msg(out->host);
  auto viewer = std::async(std::launch::async,
                           [port] { return rendezvous::reach_host("127.0.0.1", port, "555000111", false); });
  auto announced = std::get<ServerMsg::IncomingSession>(connection::read_server_msg(out->host)->value);
  auto joined = net::TcpSocket::connect("127.0.0.1", port, 5s);
  (void)joined->set_nodelay(true);
  (void)connection::send_server_msg(*joined, {ServerMsg::JoinSession{announced.token}});
  out->ends = {std::move(*viewer.get()), std::move(*joined)};
  return out;
}

void throughput(benchmark::State& state, Ends& ends) {
  std::vector<std::uint8_t> out(WRITE, 0x5a);
  std::vector<std::uint8_t> in(TRANSFER);
  for (auto _ : state) {
    auto writer = std::async(std::launch::async, [&] {
      for (std::size_t sent = 0; sent < TRANSFER; sent += WRITE) (void)stream::write_all(ends.a, out);
    });
    (void)stream::read_exact(ends.b, in);
    writer.get();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TRANSFER));
}

void round_trip(benchmark::State& state, Ends& ends) {
  std::thread echo([&] {
    std::uint8_t byte = 0;
    while (stream::read_exact(ends.b, {&byte, 1}) && stream::write_all(ends.b, {&byte, 1})) {
    }
  });
  std::uint8_t byte = 1;
  for (auto _ : state) {
    (void)stream::write_all(ends.a, {&byte, 1});
    (void)stream::read_exact(ends.a, {&byte, 1});
  }
  ends.a.shutdown_both();
  echo.join();
}

void BM_DirectThroughput(benchmark::State& state) {
  auto ends = direct();
  throughput(state, ends);
}
void BM_RelayThroughput(benchmark::State& state) {
  auto session = relayed();
  throughput(state, session->ends);
}
void BM_DirectRoundTrip(benchmark::State& state) {
  auto ends = direct();
  round_trip(state, ends);
}
void BM_RelayRoundTrip(benchmark::State& state) {
  auto session = relayed();
  round_trip(state, session->ends);
}

BENCHMARK(BM_DirectThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayThroughput)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelayRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

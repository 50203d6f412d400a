// A 256 MiB file through the real download path over loopback TCP: files::send_file on its own
// thread, the connection's "sender" thread encrypting onto the socket, and on the other side
// secure::recv with files::receive_chunk into a new file. Anchor: libsodium's ChaCha20-Poly1305
// sealing the same bytes in the same 64 KiB pieces on one thread, in the same run. Also counted per
// transfer: the socket calls on each side and the receiving thread's CPU time.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <time.h>

#include <atomic>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conn/conn.h"
#include "platform/crypto_init.h"
#include "files/transfer.h"
#include "loopback_pair.h"
#include "ratio_reporter.h"
#include "secure/secure.h"

namespace {

constexpr std::size_t FILE_BYTES = std::size_t{256} << 20;

spake2::Key bench_key() {
  spake2::Key key;
  std::memset(key.data(), 0x5a, key.size());
  return key;
}

// The source file, written once, and a folder for what arrives.
struct Scratch {
  Scratch() {
    folder = std::filesystem::temp_directory_path() / ("quorvane-file-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "received");
    source = (folder / "source.bin").string();
    std::vector<char> block(files::CHUNK_SIZE);
    std::ofstream out(source, std::ios::binary);
    for (std::size_t written = 0; written < FILE_BYTES; written += block.size()) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((written + i) * 131 / 7);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  std::string source;
};

Scratch& scratch() {
  static Scratch made;
  return made;
}

// A socket that counts the calls made on it; its duplicates are the socket's own, uncounted.
class Counted final : public Stream {
 public:
  Counted(net::TcpSocket socket, std::atomic<std::uint64_t>& reads, std::atomic<std::uint64_t>& writes)
      : socket_(std::move(socket)), reads_(reads), writes_(writes) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override {
    reads_.fetch_add(1, std::memory_order_relaxed);
    return socket_.read_some(buffer);
  }
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    writes_.fetch_add(1, std::memory_order_relaxed);
    return socket_.write_some(bytes);
  }
  Result<std::unique_ptr<Stream>> duplicate() override { return socket_.duplicate(); }
  void shutdown_both() override { socket_.shutdown_both(); }

 private:
  net::TcpSocket socket_;
  std::atomic<std::uint64_t>& reads_;
  std::atomic<std::uint64_t>& writes_;
};

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void BM_AnchorSeal(benchmark::State& state) {
  crypto_init::ensure();
  std::vector<std::uint8_t> plain(files::CHUNK_SIZE, 0x37);
  std::vector<std::uint8_t> sealed(plain.size() + secure::TAG_LEN);
  const auto key = bench_key();
  for (auto _ : state) {
    for (std::uint64_t n = 0; n < FILE_BYTES / files::CHUNK_SIZE; ++n) {
      const auto nonce = secure::nonce_for(n);
      crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), nullptr, plain.data(), plain.size(), nullptr,
                                                0, nullptr, nonce.data(), key.data());
      benchmark::DoNotOptimize(sealed.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
}
BENCHMARK(BM_AnchorSeal)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FileTransfer(benchmark::State& state) {
  auto& files_at = scratch();
  std::string received_folder = (files_at.folder / "received").string();
  std::atomic<std::uint64_t> sender_reads{0}, sender_writes{0}, receiver_reads{0}, receiver_writes{0};
  double receiver_cpu_ms = 0;
  for (auto _ : state) {
    auto pair = loopback_pair::make_pair();
    if (!pair) {
      state.SkipWithError(pair.error().text.c_str());
      return;
    }
    secure::SendHalf send_half(std::make_unique<Counted>(std::move(pair->first), sender_reads, sender_writes),
                               bench_key());
    secure::RecvHalf recv_half(std::make_unique<Counted>(std::move(pair->second), receiver_reads, receiver_writes),
                               bench_key());
    const double cpu_before = thread_cpu_ms();
    std::string failure;
    // The session's copy: bulk messages still queued when the last copy goes are dropped unsent.
    Outbox outbox = conn::start_sender(std::move(send_half));
    std::thread download([outbox, &files_at, &failure] {
      auto sent = files::send_file(outbox, 1, files_at.source, std::nullopt);
      if (!sent) failure = sent.error();
    });
    files::Transfers transfers;
    std::optional<std::string> arrived;
    while (!arrived) {
      auto message = secure::recv(recv_half);
      if (!message) {
        failure = message.error().text;
        break;
      }
      if (auto* start = std::get_if<Message::FileStart>(&message->value)) {
        auto path = files::start_receive(transfers, start->id, start->name, start->size, received_folder);
        if (!path) failure = path.error();
      } else if (auto* chunk = std::get_if<Message::FileChunk>(&message->value)) {
        if (auto done = files::receive_chunk(transfers, chunk->id, chunk->data); !done)
          failure = done.error();
      } else if (auto* end = std::get_if<Message::FileEnd>(&message->value)) {
        auto path = files::finish_receive(transfers, end->id);
        if (!path) failure = path.error();
        arrived = path.value_or("");
      }
      if (!failure.empty()) break;
    }
    receiver_cpu_ms += thread_cpu_ms() - cpu_before;
    download.join();
    { auto gone = std::move(outbox); }
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    state.PauseTiming();
    std::filesystem::remove(*arrived);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_BYTES));
  const auto per_transfer = [&state](double total) {
    return benchmark::Counter(total / static_cast<double>(state.iterations()));
  };
  state.counters["send_writes"] = per_transfer(static_cast<double>(sender_writes.load()));
  state.counters["recv_reads"] = per_transfer(static_cast<double>(receiver_reads.load()));
  state.counters["recv_cpu_ms"] = per_transfer(receiver_cpu_ms);
}
BENCHMARK(BM_FileTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The log lines of each transfer go to the standard error stream, out of the table's way.
  return bench_ratio::run(argc, argv, {{"BM_FileTransfer/real_time", "BM_AnchorSeal/real_time"}});
}

// A 256 MiB file through the real download path over loopback TCP: files::send_file on its own
// thread, the connection's "sender" thread encrypting onto the socket, and on the other side
// secure::recv with files::receive_chunk into a new file. Anchor: libsodium's ChaCha20-Poly1305
// sealing the same bytes in the same 64 KiB pieces on one thread, in the same run.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conn/conn.h"
#include "secure/crypto_init.h"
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
  for (auto _ : state) {
    auto pair = loopback_pair::make_pair();
    if (!pair) {
      state.SkipWithError(pair.error().text.c_str());
      return;
    }
    secure::SendHalf send_half(std::make_unique<net::TcpSocket>(std::move(pair->first)), bench_key());
    secure::RecvHalf recv_half(std::make_unique<net::TcpSocket>(std::move(pair->second)), bench_key());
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
}
BENCHMARK(BM_FileTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The log lines of each transfer go to the standard error stream, out of the table's way.
  return bench_ratio::run(argc, argv, {{"BM_FileTransfer/real_time", "BM_AnchorSeal/real_time"}});
}

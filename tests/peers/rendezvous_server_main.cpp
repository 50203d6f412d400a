// rendezvous_server: the test rendezvous server for people and scripts. Serves on 127.0.0.1 until
// Ctrl+C or SIGTERM.
//
//   rendezvous_server [--port N] [--token-length N]
//
// --port: default the port of the address built in; 0 lets the system pick a free port.
// --token-length: the characters of each session token (default and at least 16), as a server
// that signs its tokens makes them.
//
// Once it listens it prints "listening on 127.0.0.1:PORT" on standard output; scripts that start
// it with --port 0 read the port from that line.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "rendezvous.h"

namespace {

// The number after an option, within [low, high]; none when it is not one.
std::optional<long> number(const char* text, long low, long high) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  long port = rendezvous::DEFAULT_PORT;
  long token_length = 16;
  bool usage = argc % 2 == 0;
  for (int i = 1; !usage && i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    std::optional<long> value;
    if (option == "--port") {
      value = number(argv[i + 1], 0, 65535);
      if (value) port = *value;
    } else if (option == "--token-length") {
      value = number(argv[i + 1], 16, 1 << 20);
      if (value) token_length = *value;
    }
    usage = !value;
  }
  if (usage) {
    std::fprintf(stderr, "usage: rendezvous_server [--port N] [--token-length N]\n");
    return 1;
  }

  // Blocked before any thread starts, so every thread inherits the mask and the main thread alone
  // takes the signal.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  rendezvous::Server server;
  server.set_token_length(static_cast<std::size_t>(token_length));
  auto bound = server.start(static_cast<std::uint16_t>(port));
  if (!bound) {
    std::fprintf(stderr, "rendezvous_server: can't listen on port %ld: %s\n", port,
                 bound.error().text.c_str());
    return 2;
  }
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(*bound));
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  server.stop();
  return 0;
}

// rendezvous_server: the test rendezvous server for people and scripts. Serves on 127.0.0.1 until
// Ctrl+C or SIGTERM.
//
//   rendezvous_server [--port N]      (default: the port of the address built in; 0 lets the system pick a free port)
//
// Once it listens it prints "listening on 127.0.0.1:PORT" on standard output; scripts that start
// it with --port 0 read the port from that line.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rendezvous.h"

int main(int argc, char** argv) {
  long port = rendezvous::DEFAULT_PORT;
  if (argc == 3 && std::string(argv[1]) == "--port") {
    char* end = nullptr;
    port = std::strtol(argv[2], &end, 10);
    if (*end != '\0' || port < 0 || port > 65535) argc = 0;
  }
  if (argc != 1 && argc != 3) {
    std::fprintf(stderr, "usage: rendezvous_server [--port N]\n");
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

// Side B of the secure channel as the Windows build runs it: connects to a native viewer on
// 127.0.0.1, runs the handshake with the given code, takes the viewer's hello, answers it, echoes
// one chat line, and prints one "RESULT ..." line. Driven by the native e2e tests under wine.
//
//   handshake_host.exe <port> <code> <device id>
//
// Exit codes: 0 success, 1 bad arguments or connect failure, 2 handshake failed, 3 first receive
// failed, 4 anything later failed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "wire/message.h"
#include "platform/socket.h"
#include "secure/secure.h"

namespace {

int fail(int code, const char* step, const IoError& error) {
  std::printf("RESULT %s-failed kind=%s text=%s\n", step, std::string(kind_name(error.kind)).c_str(),
              error.text.c_str());
  std::fflush(stdout);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("RESULT usage: handshake_host.exe <port> <code> <device id>\n");
    return 1;
  }
  const int port = std::atoi(argv[1]);
  if (port <= 0 || port > 65535) {
    std::printf("RESULT usage: bad port\n");
    return 1;
  }
  auto socket =
      net::TcpSocket::connect("127.0.0.1", static_cast<std::uint16_t>(port), std::chrono::seconds(10));
  if (!socket) return fail(1, "connect", socket.error());

  auto halves = secure::handshake(*socket, true, argv[2], argv[3]);
  if (!halves) return fail(2, "handshake", halves.error());
  auto& [sender, receiver] = *halves;

  auto first = secure::recv(receiver);
  if (!first) return fail(3, "recv", first.error());
  const auto* hello = std::get_if<Message::Hello>(&first->value);
  if (!hello) return fail(4, "hello", IoError{ErrorKind::InvalidData, "first message is not a hello"});
  if (auto sent = secure::send(sender, Message{Message::HelloReply{true, ""}}); !sent)
    return fail(4, "reply", sent.error());

  auto chat = secure::recv(receiver);
  if (!chat) return fail(4, "chat", chat.error());
  const auto* line = std::get_if<Message::Chat>(&chat->value);
  if (!line) return fail(4, "chat", IoError{ErrorKind::InvalidData, "second message is not a chat line"});
  if (auto sent = secure::send(sender, Message{Message::Chat{"host", "echo: " + line->text}}); !sent)
    return fail(4, "echo", sent.error());

  std::printf("RESULT ok version=%u name=%s\n", static_cast<unsigned>(hello->version), hello->name.c_str());
  std::fflush(stdout);
  return 0;
}

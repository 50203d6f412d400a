#pragma once
// What the rendezvous connection hands a new session thread about the viewer the server announced.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace session {

// Sessions between their announcement and the end of their handshake: a hostile server could
// otherwise start a thread and a connection for every announcement it makes up.
inline constexpr std::uint32_t MAX_HANDSHAKES = 8;
inline constexpr std::string_view TOO_MANY_HANDSHAKES =
    "The remote computer is busy with other connection attempts. Please try again in a moment.";

// A session's place among those in their handshake; given back when dropped.
class HandshakePlace {
 public:
  // A place while fewer than MAX_HANDSHAKES of `taken` are held, or none.
  static std::shared_ptr<HandshakePlace> take(const std::shared_ptr<std::atomic<std::uint32_t>>& taken) {
    if (taken->fetch_add(1) >= MAX_HANDSHAKES) {
      taken->fetch_sub(1);
      return nullptr;
    }
    return std::shared_ptr<HandshakePlace>(new HandshakePlace(taken));
  }
  HandshakePlace(const HandshakePlace&) = delete;
  HandshakePlace& operator=(const HandshakePlace&) = delete;
  ~HandshakePlace() { taken_->fetch_sub(1); }

 private:
  explicit HandshakePlace(std::shared_ptr<std::atomic<std::uint32_t>> taken) : taken_(std::move(taken)) {}
  std::shared_ptr<std::atomic<std::uint32_t>> taken_;
};

struct Announcement {
  std::string token;        // handed back unchanged when the session joins
  std::string viewer_addr;  // as the server reports it; for logs and the viewer list
  bool with_password = false;
  std::shared_ptr<HandshakePlace> place{};  // held until the handshake is over
};

}  // namespace session

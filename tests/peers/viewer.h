#pragma once
// The test viewer: reaches a host through the rendezvous server, runs side A of the handshake and
// sends its hello; then it sends what a supporter's viewer sends, and a receive thread records
// what the host says. Video is decoded as it arrives, so the latest picture is always at hand.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "conn/conn.h"
#include "base/error.h"
#include "sync/guarded.h"
#include "wire/message.h"
#include "platform/socket.h"
#include "png.h"
#include "rendezvous.h"
#include "base/version.h"

namespace h264 {
class Decoder;
}

namespace viewer {

using Clock = std::chrono::steady_clock;

// How the viewer proves itself: the host's one-time code as it is, or the hash of its password.
struct Login {
  bool with_password = false;
  std::string secret;

  static Login code(std::string code) { return {false, std::move(code)}; }
  static Login password(std::string_view device_id, std::string_view typed);
};

struct Options {
  std::string server_host = "127.0.0.1";
  std::uint16_t server_port = rendezvous::DEFAULT_PORT;
  std::string device_id;
  Login login;
  std::string name = "Test viewer";
  std::uint32_t version = PROTOCOL_VERSION;  // another value provokes the host's refusal
};

struct Picture {
  png::Image image;
  std::uint64_t number = 0;  // counts decoded pictures from 1
  Clock::time_point decoded_at;
};

// A file the host sends, put together as its pieces arrive.
struct ReceivedFile {
  std::string name;
  std::uint64_t size = 0;  // as announced
  std::vector<std::uint8_t> data;
  bool complete = false;  // its FileEnd arrived
};

// The size of the pieces of a file the viewer sends.
inline constexpr std::size_t CHUNK_SIZE = 65536;

class Viewer {
 public:
  // Reaches the host, runs the handshake, sends the hello and starts the threads. The host's answer
  // arrives later (wait_admitted): a wrong secret shows only there.
  static Result<std::unique_ptr<Viewer>> connect(const Options& options);
  ~Viewer();  // close()
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  // Waits for the host's answer to the hello. A refusal is an error of kind Other with the host's
  // reason; a connection that ends first gives its own error.
  Result<void> wait_admitted(std::chrono::milliseconds timeout);

  // Queues any message; every action below is one of these.
  void send(Message message);
  void move_mouse(float x, float y);
  void mouse_button(Button button, bool down);
  void click(Button button = Button::Left);
  void scroll(std::int32_t delta);
  void key(std::string key, bool pressed);
  // Presses and releases each character; capitals with Shift held, line breaks as "Enter".
  void type_text(std::string_view text);
  void chat(std::string text);
  void set_clipboard(std::string text);
  void request_control();
  void release_control();
  void answer_control(std::uint32_t viewer, bool grant);
  void withdraw_request();
  // Start, pieces of CHUNK_SIZE and end on the bulk queue, so input and chat stay ahead; blocks
  // while the queue is full.
  void send_file(std::uint32_t id, std::string name, std::span<const std::uint8_t> data,
                 std::optional<std::string> dest_dir = std::nullopt);
  void request_file(std::uint32_t id, std::string path);
  void send_audio(std::vector<std::uint8_t> packet);
  void set_privacy(bool black, bool block_input);
  void set_ai_status(bool active, std::string provider, std::vector<std::string> uses);
  void guide(std::optional<GuideStep> step);
  void request_keyframe();
  // The receive thread stops reading until resume_reading() or close(): what the host sends piles
  // up on the way.
  void stop_reading();
  void resume_reading();

  // Every message received so far of type T (video and file pieces are not kept as messages).
  template <class T>
  std::vector<T> received() const {
    std::vector<T> out;
    with_messages([&](const std::vector<Message>& messages) {
      for (const auto& message : messages)
        if (const auto* value = std::get_if<T>(&message.value)) out.push_back(*value);
    });
    return out;
  }

  // The first message of type T received (since the start) that matches; none after the time-out
  // or once the connection has ended without one.
  template <class T>
  std::optional<T> wait_for(std::chrono::milliseconds timeout,
                            std::function<bool(const T&)> match = {}) const {
    std::optional<T> found;
    wait_until(timeout, [&](const std::vector<Message>& messages) {
      for (const auto& message : messages) {
        const auto* value = std::get_if<T>(&message.value);
        if (value && (!match || match(*value))) {
          found = *value;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  std::uint64_t videos_received() const;
  std::uint64_t decode_errors() const;
  std::optional<Picture> latest_picture() const;
  // The first picture numbered above `after`, or none after the time-out.
  std::optional<Picture> wait_picture(std::uint64_t after, std::chrono::milliseconds timeout) const;
  std::optional<ReceivedFile> wait_file(std::uint32_t id, std::chrono::milliseconds timeout) const;

  // The error that ended the connection; none while it lasts.
  std::optional<IoError> ended() const;
  std::optional<IoError> wait_ended(std::chrono::milliseconds timeout) const;

  // Lets the sender write what is queued on the main queue, then ends the connection and the
  // threads. Queued file pieces may be dropped.
  void close();

 private:
  struct Inbox;
  Viewer(net::TcpSocket socket, std::string name);
  void receive_loop(secure::RecvHalf& half, h264::Decoder& decoder);
  // Decodes on the receive thread; after a failure, pictures wait for the keyframe it asks for.
  void take_video(const Message::Video& video, h264::Decoder& decoder, bool& awaiting_keyframe);
  void with_messages(const std::function<void(const std::vector<Message>&)>& fn) const;
  // Waits until done says so, the connection has ended, or the time-out passes; true when done did.
  bool wait_until(std::chrono::milliseconds timeout,
                  const std::function<bool(const std::vector<Message>&)>& done) const;

  net::TcpSocket socket_;
  std::string name_;
  // The receive thread asks for keyframes while close() may drop the outbox: both go through the lock.
  Guarded<Outbox> outbox_;
  std::unique_ptr<Inbox> inbox_;
  std::thread receiver_;
};

}  // namespace viewer

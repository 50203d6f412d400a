/*
 * A test peer that plays the viewer side of a session. connect finds the host through the
 * rendezvous server, runs the secure handshake and hands the send half to a sender behind the
 * outbox. It queues the hello and starts a receive thread. Each outgoing call builds one Message
 * and queues it on the outbox. The receive thread decrypts incoming messages, decodes video,
 * assembles files and records everything in the Inbox under one mutex, notifying the condition
 * variable that every wait method sleeps on. Waits stop early once the receive thread records the
 * connection's end. close drops the outbox so the sender flushes and closes, then joins the
 * receive thread.
 */
#include "viewer.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "h264_decode.h"
#include "secure/password.h"
#include "platform/threads.h"
#include "secure/secure.h"

namespace viewer {

using namespace std::chrono_literals;

// How long close() lets the sender flush before it cuts the connection itself.
constexpr auto FLUSH_WAIT = 2s;

// What the receive thread records. A plain mutex with a condition variable rather than Guarded:
// the tests wait on it.
struct Viewer::Inbox {
  // Guards every Inbox field; mutable so const readers can lock it.
  mutable std::mutex mutex;
  // Notified on each change a waiter may care about: a recorded message, a finished file piece, a
  // new picture, the end of the session, or reading switched back on.
  mutable std::condition_variable changed;
  std::vector<Message> messages;  // all but video and file pieces
  // Keyed by transfer id. A second FileStart with the same id replaces the entry and drops its
  // data.
  std::map<std::uint32_t, ReceivedFile> files;
  // Counts every Video message, whether or not it decodes.
  std::uint64_t videos = 0;
  std::uint64_t decode_errors = 0;
  std::optional<video::I420> latest;  // kept as decoded; turned into RGB only when asked for
  // Count of decoded pictures; a Picture's number is this value when it was taken.
  std::uint64_t pictures = 0;
  Clock::time_point decoded_at;
  // Set only by the receive thread, with the error of its last read, just before it returns.
  std::optional<IoError> ended;
  bool reading = true;  // false: the receive thread waits, and the host's frames pile up on the way
};

// The secret sent is password::hash of the device id and the typed text, never the typed text
// itself.
Login Login::password(std::string_view device_id, std::string_view typed) {
  return {true, password::hash(device_id, typed)};
}

Viewer::Viewer(net::TcpSocket socket, std::string name)
    : socket_(std::move(socket)), name_(std::move(name)), inbox_(std::make_unique<Inbox>()) {}

// close returns at once if no thread was started or it has already been joined, so an explicit
// close followed by destruction is fine.
Viewer::~Viewer() { close(); }

// The decoder is made before any network step, so a decoder failure returns before the host is
// contacted.
Result<std::unique_ptr<Viewer>> Viewer::connect(const Options& options) {
  auto decoder = h264::Decoder::make();
  if (!decoder) return std::unexpected(decoder.error());
  auto socket = rendezvous::reach_host(options.server_host, options.server_port, options.device_id,
                                       options.login.with_password);
  if (!socket) return std::unexpected(socket.error());
  auto halves = secure::handshake(*socket, false, options.login.secret, options.device_id);
  if (!halves) return std::unexpected(halves.error());

  std::unique_ptr<Viewer> viewer(new Viewer(std::move(*socket), options.name));
  *viewer->outbox_.lock() = conn::start_sender(std::move(halves->first));
  // The hello is queued before the receive thread exists and before the caller can queue anything
  // else.
  viewer->send(Message{Message::Hello{options.version, options.name}});
  // threads::spawn takes a copyable function: the move-only half and decoder travel in a shared box.
  struct Owned {
    secure::RecvHalf half;
    h264::Decoder decoder;
  };
  auto owned = std::make_shared<Owned>(Owned{std::move(halves->second), std::move(*decoder)});
  // The thread holds a raw pointer to the viewer. close, which the destructor calls, joins the
  // thread before the viewer is freed.
  auto thread = threads::spawn(
      "viewer-recv", [self = viewer.get(), owned] { self->receive_loop(owned->half, owned->decoder); });
  if (!thread) return std::unexpected(thread.error());
  viewer->receiver_ = std::move(*thread);
  return viewer;
}

// A refused reply becomes an error carrying the host's reason. Without a reply, the session's end
// error takes precedence over a time-out, so a closed connection is not reported as TimedOut.
Result<void> Viewer::wait_admitted(std::chrono::milliseconds timeout) {
  auto reply = wait_for<Message::HelloReply>(timeout);
  if (reply) {
    if (reply->ok) return {};
    return io_error(ErrorKind::Other, reply->reason);
  }
  if (auto error = ended()) return std::unexpected(*error);
  return io_error(ErrorKind::TimedOut, "the host did not answer the hello");
}

// The outbox lock is held only while the message is queued.
void Viewer::send(Message message) { conn::send(*outbox_.lock(), std::move(message)); }

void Viewer::move_mouse(float x, float y) { send({Message::MouseMove{x, y}}); }
void Viewer::mouse_button(Button button, bool down) { send({Message::MouseButton{button, down}}); }
// Two messages: press, then release of the same button.
void Viewer::click(Button button) {
  mouse_button(button, true);
  mouse_button(button, false);
}
void Viewer::scroll(std::int32_t delta) { send({Message::Scroll{delta}}); }
void Viewer::key(std::string key, bool pressed) { send({Message::Key{std::move(key), pressed}}); }

// Each UTF-8 character is sent as a press and release, with the character itself as the key name.
// The exceptions are newline, sent as Enter, and tab, sent as Tab. An ASCII capital is wrapped in
// Shift.
void Viewer::type_text(std::string_view text) {
  auto press = [this](const std::string& name) {
    key(name, true);
    key(name, false);
  };
  for (std::size_t at = 0; at < text.size();) {
    // One character: a lead byte and its continuation bytes (10xxxxxx).
    std::size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    // end starts at at + 1, so a stray continuation byte at the start becomes a one-byte character
    // of its own.
    std::string character(text.substr(at, end - at));
    at = end;
    if (character == "\n") {
      press("Enter");
    } else if (character == "\t") {
      press("Tab");
    } else if (character.size() == 1 && character[0] >= 'A' && character[0] <= 'Z') {
      // The host presses the letter's key; its case comes from our Shift.
      key("Shift", true);
      press(character);
      key("Shift", false);
    } else {
      press(character);
    }
  }
}

void Viewer::chat(std::string text) { send({Message::Chat{name_, std::move(text)}}); }
void Viewer::set_clipboard(std::string text) { send({Message::Clipboard{std::move(text)}}); }
void Viewer::request_control() { send({Message::ControlRequest{}}); }
void Viewer::release_control() { send({Message::ControlRelease{}}); }
void Viewer::answer_control(std::uint32_t viewer, bool grant) {
  send({Message::ControlAnswer{viewer, grant}});
}
void Viewer::withdraw_request() { send({Message::ControlWithdraw{}}); }

// Sends FileStart with the full size, then pieces of at most CHUNK_SIZE, then FileEnd. For
// example, 2 * CHUNK_SIZE + 1234 bytes go as three pieces. Empty data sends only FileStart and
// FileEnd.
void Viewer::send_file(std::uint32_t id, std::string name, std::span<const std::uint8_t> data,
                       std::optional<std::string> dest_dir) {
  // A copy of the outbox, so that a blocked send holds no lock.
  Outbox outbox = *outbox_.lock();
  conn::send_bulk(outbox, {Message::FileStart{id, std::move(name), data.size(), std::move(dest_dir)}});
  for (std::size_t at = 0; at < data.size(); at += CHUNK_SIZE) {
    auto piece = data.subspan(at, std::min(CHUNK_SIZE, data.size() - at));
    // A truthy result from send_bulk stops the transfer here, and no FileEnd is sent.
    if (conn::send_bulk(outbox, {Message::FileChunk{id, {piece.begin(), piece.end()}}})) return;
  }
  conn::send_bulk(outbox, {Message::FileEnd{id}});
}

void Viewer::request_file(std::uint32_t id, std::string path) {
  send({Message::FileRequest{id, std::move(path)}});
}
// The host takes the source of a viewer's packet from the connection, not from the message.
void Viewer::send_audio(std::vector<std::uint8_t> packet) { send({Message::Audio{0, std::move(packet)}}); }
void Viewer::set_privacy(bool black, bool block_input) { send({Message::SetPrivacy{black, block_input}}); }
void Viewer::set_ai_status(bool active, std::string provider, std::vector<std::string> uses) {
  send({Message::AiStatus{active, std::move(provider), std::move(uses)}});
}
void Viewer::guide(std::optional<GuideStep> step) { send({Message::Guide{std::move(step)}}); }
void Viewer::request_keyframe() { send({Message::KeyframeRequest{}}); }

// The receive thread checks this flag before each read, so a read already under way still
// completes.
void Viewer::stop_reading() {
  std::lock_guard lock(inbox_->mutex);
  inbox_->reading = false;
}

void Viewer::resume_reading() {
  std::lock_guard lock(inbox_->mutex);
  inbox_->reading = true;
  inbox_->changed.notify_all();
}

// Reads messages until a read fails, which records ended and wakes every waiter. Video goes to
// take_video without the lock held. Pieces join only a known, unfinished transfer; pieces for
// unknown ids or after FileEnd are dropped. Every other message, including FileStart and FileEnd,
// is recorded.
void Viewer::receive_loop(secure::RecvHalf& half, h264::Decoder& decoder) {
  // Lives as long as the thread, so it carries across messages.
  bool awaiting_keyframe = false;
  for (;;) {
    {
      std::unique_lock lock(inbox_->mutex);
      inbox_->changed.wait(lock, [&] { return inbox_->reading; });
    }
    auto message = secure::recv(half);
    if (!message) {
      std::lock_guard lock(inbox_->mutex);
      inbox_->ended = message.error();
      inbox_->changed.notify_all();
      return;
    }
    if (const auto* video = std::get_if<Message::Video>(&message->value)) {
      take_video(*video, decoder, awaiting_keyframe);
      continue;
    }
    std::lock_guard lock(inbox_->mutex);
    if (const auto* piece = std::get_if<Message::FileChunk>(&message->value)) {
      auto file = inbox_->files.find(piece->id);
      if (file != inbox_->files.end() && !file->second.complete)
        file->second.data.insert(file->second.data.end(), piece->data.begin(), piece->data.end());
    } else {
      if (const auto* start = std::get_if<Message::FileStart>(&message->value))
        inbox_->files[start->id] = ReceivedFile{start->name, start->size, {}, false};
      if (const auto* end = std::get_if<Message::FileEnd>(&message->value)) {
        auto file = inbox_->files.find(end->id);
        if (file != inbox_->files.end()) file->second.complete = true;
      }
      inbox_->messages.push_back(std::move(*message));
    }
    inbox_->changed.notify_all();
  }
}

// Every Video is counted first. While a keyframe is awaited, deltas are dropped without decoding
// and without counting errors. A decode failure counts one error, queues one KeyframeRequest from
// this thread, and starts the wait. Only a keyframe that decodes ends the wait. In the video test,
// the orphan fails, the request goes out, and the next keyframe decodes as picture 1.
void Viewer::take_video(const Message::Video& video, h264::Decoder& decoder, bool& awaiting_keyframe) {
  {
    std::lock_guard lock(inbox_->mutex);
    ++inbox_->videos;
  }
  if (awaiting_keyframe && !video.keyframe) return;
  auto decoded = decoder.decode(video.data);
  if (!decoded) {
    {
      std::lock_guard lock(inbox_->mutex);
      ++inbox_->decode_errors;
    }
    request_keyframe();
    awaiting_keyframe = true;
    return;
  }
  if (video.keyframe) awaiting_keyframe = false;
  // An empty result means the data gave no picture yet; the counters stay as they are.
  if (!*decoded) return;
  std::lock_guard lock(inbox_->mutex);
  inbox_->latest = std::move(**decoded);
  ++inbox_->pictures;
  inbox_->decoded_at = Clock::now();
  inbox_->changed.notify_all();
}

// fn runs under the inbox lock, so it must not call back into methods that lock it.
void Viewer::with_messages(const std::function<void(const std::vector<Message>&)>& fn) const {
  std::lock_guard lock(inbox_->mutex);
  fn(inbox_->messages);
}

// done is checked again on every notification. The result says whether done held, so a time-out
// and an ended session both return false.
bool Viewer::wait_until(std::chrono::milliseconds timeout,
                        const std::function<bool(const std::vector<Message>&)>& done) const {
  std::unique_lock lock(inbox_->mutex);
  bool met = false;
  inbox_->changed.wait_for(lock, timeout, [&] {
    met = done(inbox_->messages);
    return met || inbox_->ended.has_value();
  });
  return met;
}

std::uint64_t Viewer::videos_received() const {
  std::lock_guard lock(inbox_->mutex);
  return inbox_->videos;
}

std::uint64_t Viewer::decode_errors() const {
  std::lock_guard lock(inbox_->mutex);
  return inbox_->decode_errors;
}

// The I420 picture is copied under the lock and converted to RGB outside it, so conversion never
// holds up the receive thread. Number and time are copied with the picture, so they describe the
// same picture.
std::optional<Picture> Viewer::latest_picture() const {
  video::I420 yuv;
  Picture picture;
  {
    std::lock_guard lock(inbox_->mutex);
    if (!inbox_->latest) return std::nullopt;
    yuv = *inbox_->latest;
    picture.number = inbox_->pictures;
    picture.decoded_at = inbox_->decoded_at;
  }
  picture.image = png::Image{yuv.width, yuv.height, h264::to_rgb(yuv)};
  return picture;
}

// after is a picture number, and this waits for a newer one. The lock is released before
// latest_picture, so the result may be newer than after + 1. Returns nothing on time-out, or when
// the session ended with no newer picture.
std::optional<Picture> Viewer::wait_picture(std::uint64_t after, std::chrono::milliseconds timeout) const {
  {
    std::unique_lock lock(inbox_->mutex);
    bool arrived = inbox_->changed.wait_for(
        lock, timeout, [&] { return inbox_->pictures > after || inbox_->ended.has_value(); });
    if (!arrived || inbox_->pictures <= after) return std::nullopt;
  }
  return latest_picture();
}

// Returns a copy of the file once FileEnd for id has arrived. An ended session stops the wait, and
// then an unfinished file gives nothing.
std::optional<ReceivedFile> Viewer::wait_file(std::uint32_t id, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(inbox_->mutex);
  auto complete = [&] {
    auto file = inbox_->files.find(id);
    return file != inbox_->files.end() && file->second.complete;
  };
  inbox_->changed.wait_for(lock, timeout, [&] { return complete() || inbox_->ended.has_value(); });
  if (!complete()) return std::nullopt;
  return inbox_->files.at(id);
}

std::optional<IoError> Viewer::ended() const {
  std::lock_guard lock(inbox_->mutex);
  return inbox_->ended;
}

// Returns the end error if there is one, even after the time-out.
std::optional<IoError> Viewer::wait_ended(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(inbox_->mutex);
  inbox_->changed.wait_for(lock, timeout, [&] { return inbox_->ended.has_value(); });
  return inbox_->ended;
}

// Reading is switched back on so a paused receive thread can see the connection close. The outbox
// is dropped so the sender flushes and closes. If the end does not come within FLUSH_WAIT, the
// socket is shut down, which makes the read fail. Only then is the thread joined.
void Viewer::close() {
  if (!receiver_.joinable()) return;
  {
    std::lock_guard lock(inbox_->mutex);
    inbox_->reading = true;
    inbox_->changed.notify_all();
  }
  // The last copy of the outbox goes: the sender writes what main holds, then ends the connection,
  // which ends the receive thread too.
  *outbox_.lock() = Outbox{};
  if (!wait_ended(FLUSH_WAIT)) socket_.shutdown_both();
  receiver_.join();
}

}  // namespace viewer

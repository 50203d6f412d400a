#pragma once
// The connected viewers and the one place that knows who controls mouse and keyboard. Every
// operation holds the registry lock for its whole duration, log lines and sends included: a send
// only queues on the viewer's main queue, so a slow viewer never holds the lock up.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/codec.h"
#include "audio/mixer.h"
#include "conn/conn.h"
#include "hub/rate_limit.h"
#include "logging/flood.h"
#include "sync/guarded.h"
#include "wire/message.h"
#include "platform/stream.h"
#include "viewjson/view.h"

namespace hub {
using Clock = std::chrono::steady_clock;

// What one viewer may have passed on to the others, so that its flood never fills a slower
// viewer's queue until that one is cut off. A voice makes a packet every 20 ms: twice that rate
// leaves room for a sound card that runs fast, and the burst lets through what the network held
// back for as long as a jitter buffer keeps (300 ms: one packet more from a card that runs fast),
// with the packet that ends the stall.
inline constexpr Rate AUDIO_RELAY{std::chrono::milliseconds(10),
                                  audio::JITTER_MAX_SAMPLES / audio::PACKET_SAMPLES + 2};
// Far beyond anyone typing: only a program chats faster.
inline constexpr Rate CHAT_RELAY{std::chrono::milliseconds(200), 10};
// Asking for control, withdrawing and asking again is a person's pace; a loop of them is not.
// Requests and withdrawals count together.
inline constexpr Rate CONTROL_ASKS{std::chrono::seconds(1), 3};
}  // namespace hub

struct ViewerEntry {
  Outbox conn;  // this viewer's queues; the registry's only way to reach it
  std::string name;
  std::string addr;
  std::vector<std::string> ai_uses{};
  std::optional<std::string> ai{};  // the provider of the viewer's AI assistant
  hub::Clock::time_point joined_at;
  std::unique_ptr<Stream> socket;  // a duplicate of the session's socket, to force it closed
  std::uint32_t id = 0;
  bool recording = false;
  // This viewer's voice, chat and control requests as they reach the others.
  hub::RateLimit audio_relay{hub::AUDIO_RELAY};
  hub::RateLimit chat_relay{hub::CHAT_RELAY};
  hub::RateLimit control_asks{hub::CONTROL_ASKS};
};

struct ViewerRegistry {
  std::vector<ViewerEntry> viewers;  // in join order
  std::optional<std::uint32_t> controller;
  std::uint32_t next_id = 0;  // the last id given; 0 names the host itself, never a viewer
  // Once this process ends its sessions for good (it hands over, or its window closed): the text a
  // viewer that would join is refused with.
  std::optional<std::string> closed;
  // The lines a viewer can make us write as often as it sends a message. Used under the registry
  // lock: it takes only its own lock, then the log's.
  std::shared_ptr<applog::FloodGate> lines = std::make_shared<applog::FloodGate>();
};

// One row of a snapshot: copies, so it outlives the lock.
struct ViewerRow {
  std::uint32_t id = 0;
  std::string name;
  std::string addr;
  bool controlling = false;
  std::optional<std::string> ai;
  std::vector<std::string> ai_uses;
  hub::Clock::time_point joined_at;
  bool recording = false;
};

namespace hub {

// More viewers than this are refused, by the registry itself as the last gate.
inline constexpr std::size_t MAX_VIEWERS = 5;
// How long a kicked viewer's sender may go on writing (its Disconnect first) before the cut.
inline constexpr std::chrono::milliseconds CLOSE_DELAY{500};

inline constexpr std::string_view KICK_REASON = "The host ended your session.";
inline constexpr std::string_view KICK_ALL_REASON = "The host ended the session.";
inline constexpr std::string_view TOO_MANY_VIEWERS = "The remote computer already has {} viewers connected.";
inline constexpr std::string_view HANDED_OVER =
    "Quorvane Host is restarting on the remote computer. Please connect again in a moment.";

// Why the registry closes: the words of its log line, and the text a viewer that would join after
// is refused with.
struct Closing {
  std::string_view why;
  std::string_view refusal;
};
// A relaunched copy takes the ID over and alone shows its viewers to the person at the computer.
inline constexpr Closing HAND_OVER_CLOSING{"handed over", HANDED_OVER};
inline constexpr Closing WINDOW_CLOSING{"window closed", KICK_ALL_REASON};

// Why a viewer joining now would be refused (the text for the viewer), or none.
std::optional<std::string> refusal(Guarded<ViewerRegistry>& hub);
// Adds the viewer and broadcasts the control state; the first viewer to find control free takes it.
// Refused (nothing changes, the text is for the viewer) when MAX_VIEWERS are registered already or
// the registry is closed.
std::expected<std::uint32_t, std::string> join(Guarded<ViewerRegistry>& hub, Outbox conn, std::string name,
                                               std::string addr, std::unique_ptr<Stream> socket);
// Removes the viewer (its queue clone and socket duplicate go with it); a controller's control
// passes to the earliest remaining viewer. Logs and broadcasts also for an unknown id.
void leave(Guarded<ViewerRegistry>& hub, std::uint32_t id);

bool is_controller(Guarded<ViewerRegistry>& hub, std::uint32_t id);
// Takes free control, or asks the controller on the requester's behalf. Nothing is kept of a
// request: the controller's program keeps track of what it shows. A viewer's requests and
// withdrawals beyond CONTROL_ASKS are dropped.
void request_control(Guarded<ViewerRegistry>& hub, std::uint32_t id, Clock::time_point now = Clock::now());
// Only the controller's answer about a registered requester counts; anything else does nothing.
void answer_request(Guarded<ViewerRegistry>& hub, std::uint32_t controller, std::uint32_t requester,
                    bool grant);
// Tells the controller that the viewer withdraws its request.
void withdraw_request(Guarded<ViewerRegistry>& hub, std::uint32_t id, Clock::time_point now = Clock::now());
// Leaves control free until a viewer asks for it.
void give_up_control(Guarded<ViewerRegistry>& hub, std::uint32_t id);

void set_ai(Guarded<ViewerRegistry>& hub, std::uint32_t id, std::optional<std::string> provider,
            std::vector<std::string> uses);
bool has_ai(Guarded<ViewerRegistry>& hub, std::uint32_t id);
void set_recording(Guarded<ViewerRegistry>& hub, std::uint32_t id, bool on);

// Sends the reason and cuts the connection CLOSE_DELAY later; the viewer stays registered until
// its session notices and leaves. Neither waits.
void kick(Guarded<ViewerRegistry>& hub, std::uint32_t id);
void kick_all(Guarded<ViewerRegistry>& hub);
// kick_all, and every later join is refused with the closing's text.
void close(Guarded<ViewerRegistry>& hub, const Closing& closing = HAND_OVER_CLOSING);

// A copy to every viewer, in join order.
void broadcast(Guarded<ViewerRegistry>& hub, Message message);
// Dropped when the id is not registered.
void send_to(Guarded<ViewerRegistry>& hub, std::uint32_t id, Message message);
// To every viewer but the sender; sender 0 (the host's microphone) reaches all. A viewer's packets
// beyond AUDIO_RELAY are dropped.
void relay_audio(Guarded<ViewerRegistry>& hub, std::uint32_t sender, std::span<const std::uint8_t> packet,
                 Clock::time_point now = Clock::now());
// To every viewer but the author; author 0 (the local user) reaches all. A viewer's lines beyond
// CHAT_RELAY are dropped.
void relay_chat(Guarded<ViewerRegistry>& hub, std::uint32_t author, std::string_view from,
                std::string_view text, Clock::time_point now = Clock::now());
// Refuses every registered AI assistant with reason and forgets it.
void notify_ai_users(Guarded<ViewerRegistry>& hub, std::string_view reason);

// Empty when not registered.
std::string name_of(Guarded<ViewerRegistry>& hub, std::uint32_t id);
std::size_t count(Guarded<ViewerRegistry>& hub);
// One row per viewer, in join order.
std::vector<ViewerRow> snapshot(Guarded<ViewerRegistry>& hub);
// Takes no lock; since_secs counts whole seconds from joined_at to now.
ViewerView to_viewer_view(const ViewerRow& row, Clock::time_point now = Clock::now());

// The kicks' step for one entry, under the lock: queue the Disconnect, then hand a duplicate of
// the socket to a close_later thread.
void disconnect(ViewerEntry& entry, std::string_view reason);
// The body of that thread: waits CLOSE_DELAY, shuts the connection down, closes its duplicate.
void close_later(std::unique_ptr<Stream> socket);

}  // namespace hub

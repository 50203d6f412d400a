/*
 * Keeps the registry of connected viewers and decides which one has control. Each function over
 * the Guarded registry holds its lock for the whole call, so joins, leaves and control changes
 * happen in one order, and messages to viewers are only queued on each entry's Outbox meanwhile.
 * Changes of controller or membership end with broadcast_control_state, which tells every viewer
 * whether it controls, who does and how many are connected. Disconnecting queues a Disconnect and
 * cuts the socket later, after CLOSE_DELAY, on a detached thread.
 */
#include "hub/hub.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "logging/applog.h"
#include "platform/threads.h"
#include "text/textfmt.h"
#include "text/textutil.h"

namespace hub {
namespace {

// A linear search by id; nullptr once the viewer has left, which callers meet with an empty name
// or by doing nothing.
ViewerEntry* find(ViewerRegistry& reg, std::uint32_t id) {
  auto it =
      std::find_if(reg.viewers.begin(), reg.viewers.end(), [id](const ViewerEntry& e) { return e.id == id; });
  return it == reg.viewers.end() ? nullptr : &*it;
}

// A closed queue loses the message quietly: the session notices its own end and leaves.
void send(const ViewerEntry& entry, Message message) { conn::send(entry.conn, std::move(message)); }

void broadcast_control_state(ViewerRegistry& reg) {
  std::optional<std::string> controller_name;
  if (reg.controller) {
    const ViewerEntry* controller = find(reg, *reg.controller);
    // A controller id without an entry yields an empty name rather than none, so viewers still
    // learn that someone holds control.
    controller_name = controller ? controller->name : std::string();
  }
  const auto viewers = static_cast<std::uint32_t>(reg.viewers.size());
  for (const ViewerEntry& entry : reg.viewers) {
    // Comparing with the optional is false when nobody controls. Example: three viewers with #2 in
    // control receive false, true and false, each with #2's name and a count of 3.
    send(entry, Message{Message::ControlState{entry.id == reg.controller, controller_name, viewers}});
  }
}

std::optional<std::string> refusal_of(const ViewerRegistry& reg) {
  // A closed registry's own text takes precedence over the full-house message.
  if (reg.closed) return *reg.closed;
  if (reg.viewers.size() >= MAX_VIEWERS) return textfmt::format(TOO_MANY_VIEWERS, MAX_VIEWERS);
  return std::nullopt;
}

void disconnect_all(ViewerRegistry& reg) {
  for (ViewerEntry& entry : reg.viewers) disconnect(entry, KICK_ALL_REASON);
}

}  // namespace

std::optional<std::string> refusal(Guarded<ViewerRegistry>& hub) { return refusal_of(*hub.lock()); }

std::expected<std::uint32_t, std::string> join(Guarded<ViewerRegistry>& hub, Outbox conn, std::string name,
                                               std::string addr, std::unique_ptr<Stream> socket) {
  auto reg = hub.lock();
  // Checked here, under the lock: sessions that passed their own earlier check together must not
  // make one viewer too many, nor join once the registry is closed.
  if (auto refused = refusal_of(*reg)) return std::unexpected(std::move(*refused));
  // next_id only grows, so an id of a viewer who left is not handed out again and late calls
  // carrying it find no entry.
  const std::uint32_t id = ++reg->next_id;
  applog::log_info(textfmt::format("viewer #{} '{}' ({}) joined; {} viewer(s) now", id,
                                   textutil::log_safe(name), textutil::log_safe(addr),
                                   reg->viewers.size() + 1));
  reg->viewers.push_back(ViewerEntry{.conn = std::move(conn),
                                     .name = std::move(name),
                                     .addr = std::move(addr),
                                     .joined_at = Clock::now(),
                                     .socket = std::move(socket),
                                     .id = id});
  // The first viewer to join while nobody controls gets control at once; later joiners only learn
  // who has it.
  if (!reg->controller) {
    reg->controller = id;
    applog::log_info(textfmt::format("viewer #{} has control", id));
  }
  // Sent after the push, so the newcomer receives its state too and the count includes it.
  broadcast_control_state(*reg);
  return id;
}

void leave(Guarded<ViewerRegistry>& hub, std::uint32_t id) {
  auto reg = hub.lock();
  std::erase_if(reg->viewers, [id](const ViewerEntry& e) { return e.id == id; });
  applog::log_info(textfmt::format("viewer #{} left; {} viewer(s) remain", id, reg->viewers.size()));
  if (reg->controller == id) {
    if (reg->viewers.empty()) {
      reg->controller = std::nullopt;
    } else {
      // The front entry is the earliest-joined remaining viewer: entries are appended on join and
      // erase_if keeps their order.
      reg->controller = reg->viewers.front().id;
      applog::log_info(textfmt::format("control passed to viewer #{}", *reg->controller));
    }
  }
  broadcast_control_state(*reg);
}

bool is_controller(Guarded<ViewerRegistry>& hub, std::uint32_t id) { return hub.lock()->controller == id; }

void request_control(Guarded<ViewerRegistry>& hub, std::uint32_t id, Clock::time_point now) {
  auto reg = hub.lock();
  // With nobody in control the request is granted at once, without asking anyone.
  if (!reg->controller) {
    reg->controller = id;
    reg->lines->log_formatted(applog::INFO, "viewer #{} took control (nobody had it)", id);
    broadcast_control_state(*reg);
    return;
  }
  if (*reg->controller == id) return;
  ViewerEntry* requester = find(*reg, id);
  std::string name = requester ? requester->name : std::string();
  reg->lines->log_formatted(applog::INFO, "viewer #{} '{}' requests control from #{}", id,
                            textutil::log_safe(name), *reg->controller);
  // The viewer asks faster than a person.
  if (requester && !requester->control_asks.allow(now)) return;
  // The request is logged before the rate check, so dropped requests still show; a requester
  // without an entry is not limited, and a vanished controller is sent nothing.
  if (const ViewerEntry* controller = find(*reg, *reg->controller)) {
    send(*controller, Message{Message::ControlRequested{id, std::move(name)}});
  }
}

void answer_request(Guarded<ViewerRegistry>& hub, std::uint32_t controller, std::uint32_t requester,
                    bool grant) {
  auto reg = hub.lock();
  ViewerEntry* asking = find(*reg, requester);
  // A stale answer, after control moved on or the requester left, is dropped.
  if (reg->controller != controller || !asking) return;
  if (grant) {
    reg->lines->log_formatted(applog::INFO, "viewer #{} gave control to #{}", controller, requester);
    reg->controller = requester;
    broadcast_control_state(*reg);
    return;
  }
  reg->lines->log_formatted(applog::INFO, "viewer #{} declined #{}'s request", controller, requester);
  const ViewerEntry* answering = find(*reg, controller);
  // A decline goes to the requester alone; a grant reaches everyone through the broadcast.
  send(*asking, Message{Message::ControlDeclined{answering ? answering->name : std::string()}});
}

void withdraw_request(Guarded<ViewerRegistry>& hub, std::uint32_t id, Clock::time_point now) {
  auto reg = hub.lock();
  if (!reg->controller || *reg->controller == id) return;
  reg->lines->log_formatted(applog::INFO, "viewer #{} withdrew its request for control", id);
  // The viewer withdraws faster than a person.
  if (ViewerEntry* withdrawing = find(*reg, id); withdrawing && !withdrawing->control_asks.allow(now)) return;
  if (const ViewerEntry* controller = find(*reg, *reg->controller)) {
    send(*controller, Message{Message::ControlWithdrawn{id}});
  }
}

void give_up_control(Guarded<ViewerRegistry>& hub, std::uint32_t id) {
  auto reg = hub.lock();
  // Only the current controller can give up; nobody controls afterwards until a request or a join
  // takes it.
  if (reg->controller != id) return;
  reg->lines->log_formatted(applog::INFO, "viewer #{} gave up control", id);
  reg->controller = std::nullopt;
  broadcast_control_state(*reg);
}

void set_ai(Guarded<ViewerRegistry>& hub, std::uint32_t id, std::optional<std::string> provider,
            std::vector<std::string> uses) {
  auto reg = hub.lock();
  ViewerEntry* entry = find(*reg, id);
  if (!entry) return;
  // Logged only on a change: a new or different provider, or turning it off; the same provider
  // again, or new uses alone, logs nothing.
  if (provider && provider != entry->ai) {
    reg->lines->log_formatted(applog::INFO, "viewer #{} uses an AI assistant ({})", id,
                              textutil::log_safe(*provider));
  } else if (!provider && entry->ai) {
    reg->lines->log_formatted(applog::INFO, "viewer #{}: AI assistant off", id);
  }
  entry->ai = std::move(provider);
  entry->ai_uses = std::move(uses);
}

bool has_ai(Guarded<ViewerRegistry>& hub, std::uint32_t id) {
  auto reg = hub.lock();
  const ViewerEntry* entry = find(*reg, id);
  return entry && entry->ai;
}

void set_recording(Guarded<ViewerRegistry>& hub, std::uint32_t id, bool on) {
  auto reg = hub.lock();
  ViewerEntry* entry = find(*reg, id);
  // Repeating the current recording state neither logs nor changes anything.
  if (!entry || entry->recording == on) return;
  reg->lines->log_formatted(applog::INFO, "viewer #{} {} recording the session", id,
                            on ? "started" : "stopped");
  entry->recording = on;
}

void kick(Guarded<ViewerRegistry>& hub, std::uint32_t id) {
  auto reg = hub.lock();
  ViewerEntry* entry = find(*reg, id);
  if (!entry) return;
  applog::log_info(textfmt::format("host disconnects viewer #{}", id));
  // kick erases nothing: only leave removes entries, so the viewer stays listed until its session
  // leaves.
  disconnect(*entry, KICK_REASON);
}

void kick_all(Guarded<ViewerRegistry>& hub) {
  auto reg = hub.lock();
  applog::log_info("host disconnects all viewers");
  disconnect_all(*reg);
}

void close(Guarded<ViewerRegistry>& hub, const Closing& closing) {
  auto reg = hub.lock();
  // Set before disconnecting, so every later join is refused with this text.
  reg->closed = std::string(closing.refusal);
  applog::log_info(textfmt::format("host disconnects all viewers and admits no more ({})", closing.why));
  disconnect_all(*reg);
}

void broadcast(Guarded<ViewerRegistry>& hub, Message message) {
  auto reg = hub.lock();
  // Each viewer gets its own copy of message.
  for (const ViewerEntry& entry : reg->viewers) send(entry, message);
}

void send_to(Guarded<ViewerRegistry>& hub, std::uint32_t id, Message message) {
  auto reg = hub.lock();
  if (const ViewerEntry* entry = find(*reg, id)) send(*entry, std::move(message));
}

void relay_audio(Guarded<ViewerRegistry>& hub, std::uint32_t sender, std::span<const std::uint8_t> packet,
                 Clock::time_point now) {
  auto reg = hub.lock();
  // The host's own microphone has no entry: its device sets its pace.
  if (ViewerEntry* talker = find(*reg, sender); talker && !talker->audio_relay.allow(now)) {
    reg->lines->log_formatted(applog::DEBUG, "viewer #{}: audio faster than a voice, a packet not relayed",
                              sender);
    return;
  }
  for (const ViewerEntry& entry : reg->viewers) {
    // Every viewer but the sender gets its own copy, tagged with the sender's id.
    if (entry.id != sender) send(entry, Message{Message::Audio{sender, {packet.begin(), packet.end()}}});
  }
}

void relay_chat(Guarded<ViewerRegistry>& hub, std::uint32_t author, std::string_view from,
                std::string_view text, Clock::time_point now) {
  auto reg = hub.lock();
  // The person at the computer has no entry: nobody types that fast.
  if (ViewerEntry* writer = find(*reg, author); writer && !writer->chat_relay.allow(now)) {
    reg->lines->log_formatted(applog::DEBUG, "viewer #{}: chat faster than anyone types, a line not relayed",
                              author);
    return;
  }
  for (const ViewerEntry& entry : reg->viewers) {
    // from is the display name the caller gives, not looked up here; the author never receives its
    // own line back.
    if (entry.id != author) send(entry, Message{Message::Chat{std::string(from), std::string(text)}});
  }
}

void notify_ai_users(Guarded<ViewerRegistry>& hub, std::string_view reason) {
  auto reg = hub.lock();
  for (ViewerEntry& entry : reg->viewers) {
    if (!entry.ai) continue;
    // Each AI user is told through a failed AiAnswer carrying reason, and its AI state is cleared,
    // so has_ai turns false and snapshot shows no provider.
    send(entry, Message{Message::AiAnswer{false, std::string(reason)}});
    entry.ai.reset();
    entry.ai_uses.clear();
  }
}

std::string name_of(Guarded<ViewerRegistry>& hub, std::uint32_t id) {
  auto reg = hub.lock();
  const ViewerEntry* entry = find(*reg, id);
  return entry ? entry->name : std::string();
}

std::size_t count(Guarded<ViewerRegistry>& hub) { return hub.lock()->viewers.size(); }

std::vector<ViewerRow> snapshot(Guarded<ViewerRegistry>& hub) {
  auto reg = hub.lock();
  std::vector<ViewerRow> rows;
  rows.reserve(reg->viewers.size());
  for (const ViewerEntry& e : reg->viewers) {
    // A copy made under the lock, so views can be built from it without holding the registry.
    rows.push_back(
        ViewerRow{e.id, e.name, e.addr, e.id == reg->controller, e.ai, e.ai_uses, e.joined_at, e.recording});
  }
  return rows;
}

ViewerView to_viewer_view(const ViewerRow& row, Clock::time_point now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - row.joined_at).count();
  // Negative elapsed time, a joined_at after now, counts as 0; duration_cast truncates, so 90.7 s
  // shows as 90.
  const auto since_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0));
  return ViewerView{row.id,          row.name, row.addr,    since_secs,
                    row.controlling, row.ai,   row.ai_uses, row.recording};
}

void disconnect(ViewerEntry& entry, std::string_view reason) {
  // The Disconnect is queued before any cut, giving it CLOSE_DELAY to go out before shutdown ends
  // the connection.
  send(entry, Message{Message::Disconnect{std::string(reason)}});
  if (!entry.socket) return;
  // The delayed thread works on a duplicate, not on the entry's own socket, which leaves the
  // registry with its entry.
  auto duplicate = entry.socket->duplicate();
  // Without a duplicate nothing forces the close; the Disconnect is queued all the same.
  if (!duplicate) return;
  // threads::spawn takes a copyable function: the duplicate travels in a shared box.
  auto owned = std::make_shared<std::unique_ptr<Stream>>(std::move(*duplicate));
  auto thread = threads::spawn("", [owned] { close_later(std::move(*owned)); });
  // Without the thread the cut comes at once (the Disconnect may be lost), never a broken registry.
  if (!thread) {
    (*owned)->shutdown_both();
    return;
  }
  thread->detach();
}

void close_later(std::unique_ptr<Stream> socket) {
  // Runs on its own detached thread, so the caller, still holding the registry lock, is not held
  // up by the sleep.
  std::this_thread::sleep_for(CLOSE_DELAY);
  socket->shutdown_both();
}

}  // namespace hub

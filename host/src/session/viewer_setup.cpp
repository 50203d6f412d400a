// A session from the rendezvous server's announcement to the first turn of its message loop: the
// join, the proof of the secret, the hello and the admission, with every refusal on the way.
#include <utility>

#include "logging/applog.h"
#include "connection/server_msg.h"
#include "hub/hub.h"
#include "main/main.h"
#include "platform/threads.h"
#include "state/operations.h"
#include "session/viewer.h"
#include "session/viewer_session.h"
#include "text/textfmt.h"
#include "text/textutil.h"
#include "base/version.h"
#include "video/capture.h"
#include "video/encoder_thread.h"

namespace session {
namespace {

using connection::ServerMsg;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The secret the viewer must prove, with the login's place among those under test.
struct Proof {
  std::string secret;
  LoginAttempt attempt;
};

// The proof to ask for, or none when the login is refused before any handshake.
std::optional<Proof> choose_secret(HostState& state, bool with_password, const std::string& viewer_addr) {
  auto attempt = begin_login(state, with_password);
  if (!attempt && attempt.error().blocked_for) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(*attempt.error().blocked_for);
    state.peer_lines->log_formatted(applog::INFO,
                                    "password login from {} refused: blocked for {} more seconds",
                                    textutil::log_safe(viewer_addr), left.count());
    return std::nullopt;
  }
  if (!attempt) {
    const std::string_view kind = with_password ? "password" : "access code";
    state.peer_lines->log_formatted(applog::INFO, "{} login from {} refused: too many {} logins at once",
                                    kind, textutil::log_safe(viewer_addr), kind);
    return std::nullopt;
  }
  if (!with_password) return Proof{*state.access_code.lock(), std::move(*attempt)};
  std::optional<std::string> key = *state.password_key.lock();
  if (!key) {
    state.peer_lines->log_formatted(applog::INFO, "password login from {} refused: no password is set",
                                    textutil::log_safe(viewer_addr));
    return std::nullopt;
  }
  return Proof{std::move(*key), std::move(*attempt)};
}

void note_wrong_secret(HostState& state, LoginAttempt attempt, bool with_password,
                       const std::string& viewer_addr) {
  state.peer_lines->log_formatted(
      applog::INFO,
      with_password ? "viewer from {} used a wrong password" : "viewer from {} used a wrong access code",
      textutil::log_safe(viewer_addr));
  std::move(attempt).wrong();
}

void log_refusal(HostState& state, const std::string& viewer_addr, std::string_view reason) {
  state.peer_lines->log_formatted(applog::INFO, "viewer from {} refused: {}", textutil::log_safe(viewer_addr),
                                  reason);
}

Result<void> fail(IoError error) { return std::unexpected(std::move(error)); }

// Starts "encode-{id}" on its own duplicate of the socket.
Result<std::thread> start_encoder(ViewerSession& s) {
  auto duplicate = s.own->duplicate();
  if (!duplicate) return std::unexpected(duplicate.error());
  // threads::spawn takes a copyable function: the move-only job travels in a shared box.
  auto job = std::make_shared<video::EncoderJob>(video::EncoderJob{.capture = s.state->capture,
                                                                   .outbox = *s.outbox,
                                                                   .keyframe_request = s.keyframe,
                                                                   .input_blocked = s.state->input_blocked,
                                                                   .stop = s.stop,
                                                                   .viewer = s.id,
                                                                   .socket = std::move(*duplicate),
                                                                   .state = s.state});
  return threads::spawn(textfmt::format("encode-{}", s.id),
                        [job] { video::encoder_thread(std::move(*job)); });
}

// The second half: the viewer proved its secret and was told it is welcome.
Result<void> admit(std::shared_ptr<HostState> state, net::TcpSocket socket, secure::SendHalf send_half,
                   secure::RecvHalf recv_half, std::string name, const std::string& viewer_addr,
                   bool with_password, const SessionTools& tools) {
  HostState& st = *state;
  applog::log_debug("session connection established; no receive timeout");
  if (with_password) {
    st.password_lock.lock()->wrong_passwords = 0;
  } else {
    st.wrong_codes.lock()->wrong = 0;
  }
  st.last_error.lock()->reset();
  if (hub::count(st.viewer_hub) == 0) video::select_monitor(*st.capture, video::primary_monitor(*st.capture));
  const std::optional<video::Rect> rect = video::capture_rect(*st.capture);
  if (!rect) return fail({ErrorKind::Other, "no monitor found"});

  Outbox outbox = conn::start_sender(std::move(send_half));
  auto own = socket.duplicate();
  if (!own) return fail(own.error());
  if (hub::count(st.viewer_hub) == 0) st.activity.lock()->clear();
  auto for_registry = (*own)->duplicate();
  if (!for_registry) return fail(for_registry.error());
  // Taken before the join: a registered viewer's session always counts among the live ones.
  LiveSessions::Place live = st.live_sessions.enter();
  auto joined = hub::join(st.viewer_hub, outbox, name, viewer_addr, std::move(*for_registry));
  if (!joined) {
    // Another session joined, or the process ended its sessions, since the welcome: the registry
    // is the last gate.
    log_refusal(st, viewer_addr, joined.error());
    conn::send(outbox, Message{Message::Disconnect{std::move(joined.error())}});
    return {};
  }
  const std::uint32_t id = *joined;
  repaint(st);
  auto clipboard = clipboard::start_watcher(
      outbox, [state, id] { return viewer_in_control(*state, id); }, tools.clipboard());
  if (!clipboard) {
    hub::leave(st.viewer_hub, id);
    return fail(clipboard.error());
  }

  ViewerSession s{
      .state = state,
      .live = std::move(live),
      .id = id,
      .privacy = tools.privacy,
      .socket = std::move(socket),
      .own = std::move(*own),
      .recv = std::move(recv_half),
      .outbox = outbox,
      .clipboard = std::move(*clipboard),
      .keyframe = nullptr,
      .stop = nullptr,
      .encoder = {},
      .injector = nullptr,
      .transfers = {},
      .downloads = {},
      .applied = 0,
      .input_stats = {},
      .streak = {},
      .admitted_rect = *rect,
  };
  applog::log_info(textfmt::format("viewer #{} '{}' ({}): session started, sharing {}x{} at {},{}", id,
                                   textutil::log_safe(name), textutil::log_safe(viewer_addr), rect->width,
                                   rect->height, rect->x, rect->y));
  conn::send(outbox, Message{Message::HostInfo{IS_WORKER, "windows"}});
  conn::send(outbox, Message{Message::Monitors{video::monitor_infos(*st.capture),
                                               static_cast<std::uint8_t>(st.capture->monitor.load())}});
  s.keyframe = std::make_shared<std::atomic<bool>>(false);
  s.stop = std::make_shared<std::atomic<bool>>(false);
  auto encoder = start_encoder(s);
  if (!encoder) {
    hub::leave(st.viewer_hub, id);
    return fail(encoder.error());
  }
  s.encoder = std::move(*encoder);
  if (auto injector = tools.make_injector()) {
    s.injector = std::move(*injector);
  } else {
    applog::log_warn("mouse/keyboard control is unavailable on this computer");
  }
  s.input_stats = metrics::make("input", INPUT_STATS_PERIOD);
  IoError ended = run_session(s);
  // The cut of a viewer that stopped reading ends the session as a broken connection does; the
  // log says why.
  if (conn::over_budget(outbox))
    ended = {ErrorKind::ConnectionAborted,
             textfmt::format("viewer #{} stopped reading: more than {} MiB waited to be sent", id,
                             conn::MAIN_QUEUE_BUDGET >> 20)};
  return fail(std::move(ended));
}

}  // namespace

std::string clean_name(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < text.size() && kept < n;) {
    const auto c = textutil::decode_utf8(text, at);
    if (!is_control(c.code)) {
      out.append(text.substr(at, c.length));
      ++kept;
    }
    at += c.length;
  }
  return out;
}

bool viewer_in_control(HostState& state, std::uint32_t id) {
  return hub::is_controller(state.viewer_hub, id);
}

Result<void> serve_viewer(std::string token, std::string viewer_addr, bool with_password,
                          net::SocketAddr server, std::shared_ptr<HostState> state, const SessionTools& tools,
                          std::shared_ptr<HandshakePlace> place) {
  HostState& st = *state;
  st.peer_lines->log(applog::DEBUG, "opening session connection to server");
  auto socket = net::TcpSocket::connect(server, CONNECT_TIMEOUT);
  if (!socket) return fail(socket.error());
  if (auto done = socket->set_nodelay(true); !done) return fail(done.error());
  conn::enable_keepalive(*socket);
  // Armed before the join, so a server that never reads it cannot hold the session (and its
  // handshake place) in a blocked write. Dropped on every way out before the welcome, which
  // disarms it.
  Watchdog watchdog = conn::start_watchdog(*socket, tools.handshake_wait, "viewer handshake");
  if (auto sent = connection::send_server_msg(*socket, ServerMsg{ServerMsg::JoinSession{std::move(token)}});
      !sent)
    return fail(sent.error());
  st.peer_lines->log(applog::DEBUG, "joined session, starting encrypted handshake");

  // A refused login starts no handshake: the viewer sees its own fail when the connection closes.
  std::optional<Proof> proof = choose_secret(st, with_password, viewer_addr);
  if (!proof) return {};
  auto halves = secure::handshake(*socket, true, proof->secret, st.device_id);
  if (!halves) return fail(halves.error());
  auto& [send_half, recv_half] = *halves;

  auto first = secure::recv(recv_half);
  if (!first) {
    // A wrong secret shows only here, as a frame that does not decrypt (or decode).
    const ErrorKind kind = first.error().kind;
    if (kind != ErrorKind::PermissionDenied && kind != ErrorKind::InvalidData) return fail(first.error());
    note_wrong_secret(st, std::move(proof->attempt), with_password, viewer_addr);
    return {};
  }
  // The secret proved right: the place goes back (the count is reset only at admission).
  proof.reset();
  const auto* hello = std::get_if<Message::Hello>(&first->value);
  if (!hello) return {};
  if (hello->version != PROTOCOL_VERSION) {
    st.peer_lines->log_formatted(applog::WARN, "viewer has protocol {}, host has {} — refused",
                                 hello->version, PROTOCOL_VERSION);
    return secure::send(send_half, Message{Message::HelloReply{false, std::string(INCOMPATIBLE_VERSION)}});
  }
  applog::log_info(textfmt::format("handshake OK: {} correct, versions match",
                                   with_password ? "permanent password" : "access code"));
  std::string name = clean_name(hello->name, VIEWER_NAME_MAX);
  if (textutil::trim(name).empty()) name = DEFAULT_VIEWER_NAME;
  if (auto refused = hub::refusal(st.viewer_hub)) {
    log_refusal(st, viewer_addr, *refused);
    return secure::send(send_half, Message{Message::HelloReply{false, std::move(*refused)}});
  }
  if (auto sent = secure::send(send_half, Message{Message::HelloReply{true, ""}}); !sent)
    return fail(sent.error());
  conn::disarm_watchdog(std::move(watchdog));
  place.reset();

  return admit(std::move(state), std::move(*socket), std::move(send_half), std::move(recv_half),
               std::move(name), viewer_addr, with_password, tools);
}

void run_viewer(std::string token, std::string viewer_addr, bool with_password, net::SocketAddr server,
                std::shared_ptr<HostState> state, const SessionTools& tools,
                std::shared_ptr<HandshakePlace> place) {
  HostState& st = *state;
  auto served = serve_viewer(std::move(token), std::move(viewer_addr), with_password, server, state, tools,
                             std::move(place));
  if (served) return;
  const IoError& error = served.error();
  st.peer_lines->log_formatted(applog::INFO, "session connection error: {} (kind {})", error.text,
                               kind_name(error.kind));
  switch (error.kind) {
    case ErrorKind::ConnectionReset:
    case ErrorKind::ConnectionAborted:
    case ErrorKind::NotConnected:
    case ErrorKind::UnexpectedEof:
      return;  // the viewer went away: nothing for the window
    default:
      set_error(st, textfmt::format("Session ended: {}", conn::describe_error(error)));
  }
}

void viewer_thread(Announcement announcement, net::SocketAddr server, std::shared_ptr<HostState> state) {
  run_viewer(std::move(announcement.token), std::move(announcement.viewer_addr), announcement.with_password,
             server, std::move(state), {}, std::move(announcement.place));
}

}  // namespace session
